// Serial settings texts as project files store a modem's port. Invariants:
// reading any text either succeeds or raises the library's error; the text
// written back reads into the same settings and the same text again; a
// failed read keeps the parameters before the bad item.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/error.h"
#include "server/engine/com_port_settings.h"

using orvalis::TRS485Info;

namespace {

std::string Params(const TRS485Info& info) {
    std::string all;
    for (int i = 0; i < 8; ++i) all += std::to_string(info.GetParam(i)) + " ";
    return all + (info.Selected() ? "selected" : "-");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(orvalis::fuzz::AsText(data, size));
    TRS485Info info;
    try {
        info.SetAsText(text);
    } catch (const orvalis::Error&) {
    }

    const std::string written = info.AsText();
    TRS485Info again;
    again.SetSelected(!info.Selected());  // the ninth item must set it
    again.SetAsText(written);
    FUZZ_CHECK(Params(again) == Params(info), text + " -> " + written);
    FUZZ_CHECK(again.AsText() == written, text + " -> " + written);
    const orvalis::SerialDcb a = info.DCB(), b = again.DCB();
    FUZZ_CHECK(a.BaudRate == b.BaudRate && a.Flags == b.Flags && a.Parity == b.Parity && a.StopBits == b.StopBits,
               written);
    return 0;
}
