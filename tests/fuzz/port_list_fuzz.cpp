// Port-list texts. The input is cut at the first NUL into a list text and a
// second text for AddText and RemoveText. Invariants: a list read from a
// text holds only valid ports; AsText read again gives the same set of ports
// and the same text; a text that cannot be read leaves the list as it was
// under AddText and RemoveText; RemoveText takes out every occurrence of
// exactly its ports and keeps the order of the rest; read with each port
// once, a text gives the same ports at their first places, or the same
// refusal.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/error.h"
#include "server/engine/port_list.h"

using orvalis::TIntList;

namespace {

std::set<std::int32_t> Ports(const TIntList& list) { return {list.Items().begin(), list.Items().end()}; }

// Reads a text as SetAsText does; false when it raises.
bool Read(std::string_view text, TIntList& list) {
    try {
        list.SetAsText(text);
        return true;
    } catch (const orvalis::Error&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = orvalis::fuzz::AsText(data, size);
    const auto [text, other] = orvalis::fuzz::SplitAtNul(input);
    const std::string detail(input);

    TIntList list;
    Read(text, list);  // a failing text keeps the values read before the bad item
    for (std::int32_t port : list.Items()) {
        FUZZ_CHECK(port > TIntList::LowBound && port < TIntList::HighBound, detail);
    }

    // Read with each port once: the ports read with repeats kept, each at
    // its first place, and the same text; the same error or none.
    TIntList once;
    bool onceRead = true;
    try {
        once.SetAsTextOnce(text);
    } catch (const orvalis::Error&) {
        onceRead = false;
    }
    TIntList kept;
    FUZZ_CHECK(onceRead == Read(text, kept), detail);
    std::vector<std::int32_t> firsts;
    std::set<std::int32_t> seen;
    for (std::int32_t port : list.Items())
        if (seen.insert(port).second) firsts.push_back(port);
    FUZZ_CHECK(once.Items() == firsts, detail);
    FUZZ_CHECK(once.AsText() == list.AsText(), detail);

    // Round trip of the text form.
    const std::string written = list.AsText();
    TIntList again;
    FUZZ_CHECK(Read(written, again), written);
    FUZZ_CHECK(Ports(again) == Ports(list), written);
    FUZZ_CHECK(again.AsText() == written, written + " | " + again.AsText());

    TIntList operand;
    const bool readable = other.empty() || Read(other, operand);

    // AddText appends the other text's values in order, or changes nothing.
    TIntList added = list;
    try {
        added.AddText(other);
    } catch (const orvalis::Error&) {
    }
    if (readable) {
        std::vector<std::int32_t> expected = list.Items();
        expected.insert(expected.end(), operand.Items().begin(), operand.Items().end());
        FUZZ_CHECK(added.Items() == expected, detail);
    } else {
        FUZZ_CHECK(added == list, detail);
    }

    // RemoveText takes out exactly the other text's ports, or changes nothing.
    TIntList removed = list;
    try {
        removed.RemoveText(other);
    } catch (const orvalis::Error&) {
    }
    if (readable) {
        const std::set<std::int32_t> gone = Ports(operand);
        std::vector<std::int32_t> expected;
        for (std::int32_t port : list.Items()) {
            if (gone.count(port) == 0) expected.push_back(port);
        }
        FUZZ_CHECK(removed.Items() == expected, detail);
    } else {
        FUZZ_CHECK(removed == list, detail);
    }

    // Adding the same text and removing it again leaves none of its ports.
    if (readable && !other.empty()) {
        added.RemoveText(other);
        const std::set<std::int32_t> gone = Ports(operand);
        for (std::int32_t port : added.Items()) FUZZ_CHECK(gone.count(port) == 0, detail);
    }
    return 0;
}
