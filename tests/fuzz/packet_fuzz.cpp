// The service packet as a communicator's answer: framing, checksum, 7-bit
// unpacking and the cutting of records. Invariants: a packet that Parse
// refuses for its framing or checksum changes nothing, one that passes them
// but holds no record still gives its address and two header bytes and
// (unless appending) an empty record list; an accepted one yields only non-empty records
// no longer than a length byte allows; appending adds the same records
// after those already held; the independent coder's answer built from the
// records found parses back to the same records (exactly when its body
// fills whole groups of seven).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "server/engine/packet_string.h"
#include "tests/support/communicator_simulator.h"

using orvalis::TPacketString;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(orvalis::fuzz::AsText(data, size));

    TPacketString packet("582613");
    packet.Records = {"held"};
    const bool parsed = packet.Parse(bytes, false);
    // STX, ETX and the checksum, by the independent coder.
    const std::size_t n = bytes.size();
    const auto at = [&](std::size_t i) { return static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])); };
    const bool framed = n > 8 && at(0) == 0x02 && at(n - 1) == 0x03 &&
                        orvalis::test::packet::Crc16XModem8080(std::string_view(bytes).substr(3, n - 6)) ==
                            (at(n - 3) | at(n - 2) << 8);
    FUZZ_CHECK(!parsed || framed, bytes);
    if (!parsed && framed) {
        FUZZ_CHECK(packet.Address == (at(1) << 8 | at(2)) && packet.Header1 == at(3) &&
                       packet.Header2 == at(4),
                   bytes);
        FUZZ_CHECK(packet.Records.empty(), bytes);
    } else if (!parsed) {
        FUZZ_CHECK(packet.Address == 0xAAAA && packet.Header1 == 0x86 && packet.Header2 == 0x81, bytes);
        FUZZ_CHECK(packet.Records == std::vector<std::string>{"held"}, bytes);
    }
    for (const std::string& record : packet.Records) {
        FUZZ_CHECK(!record.empty() && record.size() <= 253, bytes);
    }

    TPacketString appended("582613");
    appended.Records = {"held"};
    const bool parsed_appending = appended.Parse(bytes, true);
    FUZZ_CHECK(parsed == parsed_appending, bytes);
    if (!parsed) FUZZ_CHECK(appended.Records == std::vector<std::string>{"held"}, bytes);
    if (parsed) {
        FUZZ_CHECK(appended.Records.size() == packet.Records.size() + 1, bytes);
        FUZZ_CHECK(std::vector<std::string>(appended.Records.begin() + 1, appended.Records.end()) ==
                       packet.Records,
                   bytes);
        // The same records in an answer of the independent coder. The window
        // runs to the checksum's high byte, which then masks bit 7 of a last
        // partial group of seven: only a body of whole groups must come back
        // exactly.
        TPacketString again("582613");
        const std::string answer = orvalis::test::packet::BuildAnswer(packet.Records);
        FUZZ_CHECK(again.Parse(answer, false), answer);
        std::size_t body = 0;
        for (const std::string& record : packet.Records) body += record.size() + 3;
        if (body % 7 == 0) FUZZ_CHECK(again.Records == packet.Records, answer);
    }

    // The unpacking alone, over any window.
    TPacketString window("");
    window.UnpackRecords(bytes);
    for (const std::string& record : window.Records) FUZZ_CHECK(!record.empty(), bytes);

    // 7-bit packing keeps bit 7 of every byte set and one mask per group of
    // seven; the independent decoder gives the body back.
    const std::string packed = TPacketString::Pack7(bytes);
    FUZZ_CHECK(packed.size() == bytes.size() + (bytes.size() + 6) / 7, bytes);
    for (char c : packed) FUZZ_CHECK((static_cast<unsigned char>(c) & 0x80) != 0, bytes);
    FUZZ_CHECK(orvalis::test::packet::Unpack7(packed) == bytes, bytes);
    return 0;
}
