#include "server/engine/port_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tests/support/error_of.h"

namespace orvalis {
namespace {

using test::ErrorOf;
using Values = std::vector<std::int32_t>;

const char kIndexError[] = "Недопустимое значения индекса массива целых чисел";

std::string RangeError(long long value) {
    return "Величина " + std::to_string(value) + " вне области допустимых значений [1...65535]";
}

TIntList ListOf(const Values& values) {
    TIntList list;
    for (std::int32_t v : values) list.Add(v);
    return list;
}

TEST(PortListTest, TextsRangesAndErrors) {
    struct Case {
        std::string text;
        Values held;
        std::string written;
        std::string error;  // "" when reading succeeds
    };
    const Case cases[] = {
        {"1,2,3", {1, 2, 3}, "1...3", ""},
        {"3,1,2", {3, 1, 2}, "3,1,2", ""},
        {"1,3,2", {1, 3, 2}, "1...3", ""},
        {"1,1,2,3", {1, 1, 2, 3}, "1...3", ""},
        {"10..12, 20...22,30", {10, 11, 12, 20, 21, 22, 30}, "10...12,20...22,30", ""},
        {"100,101,103,104,105", {100, 101, 103, 104, 105}, "100,101,103...105", ""},
        {"7..5", {}, "", ""},
        {"5..5", {5}, "5", ""},
        {"1,2,", {1, 2}, "1,2", ""},
        {"5..x", {}, "", ""},
        {"", {}, "", ""},
        {" 8 ,\t9 .. 11 ", {8, 9, 10, 11}, "8...11", ""},
        {"65535,1", {65535, 1}, "65535,1", ""},
        {"65534..65535", {65534, 65535}, "65534,65535", ""},
        // A run takes every higher value left, wherever it stands.
        {"5,9,6,7,9,8", {5, 9, 6, 7, 9, 8}, "5...9", ""},
        {"4,2,3,1", {4, 2, 3, 1}, "4,2,3,1", ""},
        {"2,1,3", {2, 1, 3}, "2,3,1", ""},
        // Refused values name the value read; an unreadable item reads as 0.
        {"0", {}, "", RangeError(0)},
        {"-1", {}, "", RangeError(-1)},
        {"70000", {}, "", RangeError(70000)},
        {"x", {}, "", RangeError(0)},
        {" ", {}, "", RangeError(0)},
        {",1", {}, "", RangeError(0)},
        {"1,,2", {1}, "1", RangeError(0)},
        {"3,x..5,6", {3}, "3", RangeError(0)},
        {"99999999999", {}, "", RangeError(0)},
        // A range that runs past the bounds keeps what it appended so far.
        {"7,65534..65537,9", {7, 65534, 65535}, "7,65534,65535", RangeError(65536)},
        {"0..3", {}, "", RangeError(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        TIntList list = ListOf({42});  // reading replaces what was there
        EXPECT_EQ(ErrorOf([&] { list.SetAsText(c.text); }), c.error);
        EXPECT_EQ(list.Items(), c.held);
        EXPECT_EQ(list.AsText(), c.written);
        if (c.error.empty()) {
            // The written text reads back as the same set of ports.
            TIntList again = TIntList::CreateFromText(c.written);
            EXPECT_EQ(again.AsText(), c.written);
        }
        // Read with each port once: the same ports in the order of their
        // first values, the same text and the same error.
        Values first_seen;
        for (std::int32_t v : c.held)
            if (std::find(first_seen.begin(), first_seen.end(), v) == first_seen.end()) first_seen.push_back(v);
        TIntList once = ListOf({42});
        EXPECT_EQ(ErrorOf([&] { once.SetAsTextOnce(c.text); }), c.error);
        EXPECT_EQ(once.Items(), first_seen);
        EXPECT_EQ(once.AsText(), c.written);
    }
}

// Ranges that cover each other, read with each port once: every port where
// the text first names it, the ranges after adding only what they add.
TEST(PortListTest, OverlappingRangesReadOnce) {
    struct Case {
        std::string text;
        Values held;
        std::string written;
        std::string error;
    };
    const Case cases[] = {
        {"1..5,3..8,2,9..7,4", {1, 2, 3, 4, 5, 6, 7, 8}, "1...8", ""},
        {"5..9,1..6", {5, 6, 7, 8, 9, 1, 2, 3, 4}, "5...9,1...4", ""},
        {"3,1..4,6...7,5..7", {3, 1, 2, 4, 6, 7, 5}, "3...7,1,2", ""},
        {"20,10..30,15..25,30", {20, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
         "20...30,10...19", ""},
        {"65535,65530..65535", {65535, 65530, 65531, 65532, 65533, 65534}, "65535,65530...65534", ""},
        // A range past the bounds still stops the reading with its error,
        // what came before it kept.
        {"10..12,11..13,65534..65537,9", {10, 11, 12, 13, 65534, 65535}, "10...13,65534,65535", RangeError(65536)},
        {"1..3,2..x,0", {1, 2, 3}, "1...3", RangeError(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        TIntList list = ListOf({42});
        EXPECT_EQ(ErrorOf([&] { list.SetAsTextOnce(c.text); }), c.error);
        EXPECT_EQ(list.Items(), c.held);
        EXPECT_EQ(list.AsText(), c.written);
        if (c.error.empty()) {
            EXPECT_EQ(TIntList::CreateFromTextOnce(c.text).Items(), c.held);
        }
    }

    // A thousand times the widest range holds each port once.
    std::string text;
    for (int i = 0; i < 1000; ++i) text += i == 0 ? "1..65534" : ",1..65534";
    const TIntList wide = TIntList::CreateFromTextOnce(text);
    ASSERT_EQ(wide.Count(), 65534);
    EXPECT_EQ(wide.GetItem(0), 1);
    EXPECT_EQ(wide.GetItem(65533), 65534);
    EXPECT_EQ(wide.AsText(), "1...65534");

    // A typed text names its refused value as typed.
    EXPECT_EQ(ErrorOf([&] { TIntList::CreateFromTypedTextOnce("1..3, 2..4 ,abc"); }),
              "Величина abc вне области допустимых значений [1...65535]");
    EXPECT_EQ(TIntList::CreateFromTypedTextOnce("4, 1..4,2").Items(), (Values{4, 1, 2, 3}));
}

TEST(PortListTest, BuiltInFreePortsRoundTrip) {
    const TIntList free_ports = TIntList::CreateFromText(DefaultFreePorts);
    ASSERT_EQ(free_ports.Count(), 48361);
    EXPECT_EQ(free_ports.GetItem(0), 717);
    EXPECT_EQ(free_ports.GetItem(free_ports.Count() - 1), 49151);

    const std::string written = free_ports.AsText();
    EXPECT_EQ(written,
              "717...728,732...740,743,745,746,755,756,766,768,778,779,781...799,"
              "802...809,811...827,834...846,849...859,862...872,874...885,889...899,"
              "904...909,914...988,1000...1009,1011...1020,1024...49151");
    EXPECT_EQ(TIntList::CreateFromText(written), free_ports);

    // Every value written one by one reads back to the same list.
    std::string singles;
    for (std::int32_t v : free_ports.Items()) singles += (singles.empty() ? "" : ",") + std::to_string(v);
    EXPECT_EQ(TIntList::CreateFromText(singles), free_ports);

    // Reversed order: every value is a run of its own start, one each.
    TIntList reversed;
    for (auto it = free_ports.Items().rbegin(); it != free_ports.Items().rend(); ++it) reversed.Add(*it);
    EXPECT_EQ(TIntList::CreateFromText(reversed.AsText()).Count(), 48361);

    TIntList taken = free_ports;
    taken.RemoveText("717...49151");
    EXPECT_EQ(taken.Count(), 0);
    taken = free_ports;
    taken.RemoveText("1024..49150");
    EXPECT_EQ(taken.AsText(),
              "717...728,732...740,743,745,746,755,756,766,768,778,779,781...799,"
              "802...809,811...827,834...846,849...859,862...872,874...885,889...899,"
              "904...909,914...988,1000...1009,1011...1020,49151");
}

TEST(PortListTest, ItemAccessAndIndexErrors) {
    TIntList list = ListOf({5, 7});
    EXPECT_EQ(ErrorOf([&] { list.GetItem(-1); }), kIndexError);
    EXPECT_EQ(ErrorOf([&] { list.GetItem(2); }), kIndexError);
    EXPECT_EQ(ErrorOf([&] { list.SetItem(-1, 8); }), kIndexError);
    EXPECT_EQ(ErrorOf([&] { list.SetItem(3, 8); }), kIndexError);
    // The value is tested before the index.
    EXPECT_EQ(ErrorOf([&] { list.SetItem(3, 0); }), RangeError(0));
    EXPECT_EQ(ErrorOf([&] { list.Add(65536); }), RangeError(65536));
    EXPECT_EQ(list.Items(), (Values{5, 7}));

    list.SetItem(2, 8080);  // Count appends
    list.SetItem(0, 6);
    list.Add(7);
    EXPECT_EQ(list.Items(), (Values{6, 7, 8080, 7}));
    EXPECT_EQ(list.IndexOf(7), 1);
    EXPECT_EQ(list.IndexOf(5), -1);
}

TEST(PortListTest, DeleteRemoveAndRemoveText) {
    TIntList list = ListOf({5, 7, 5});
    list.Delete(5, -1);
    EXPECT_EQ(list.Items(), (Values{7, 5}));
    list.Delete(9, -1);  // absent: nothing
    EXPECT_EQ(list.Items(), (Values{7, 5}));
    list.Delete(0, 1);  // by position, the value is not looked at
    EXPECT_EQ(list.Items(), (Values{7}));
    EXPECT_EQ(ErrorOf([&] { list.Delete(7, 1); }), kIndexError);

    list = ListOf({5, 7, 5});
    list.Remove(5);
    EXPECT_EQ(list.Items(), (Values{7}));

    list = ListOf({3, 4, 1, 1});
    list.RemoveText("1...3");
    EXPECT_EQ(list.Items(), (Values{4}));
    list.RemoveText("");
    EXPECT_EQ(list.Items(), (Values{4}));

    // A text that cannot be read changes nothing, even when its first part
    // could be.
    list = ListOf({1, 2, 3});
    EXPECT_EQ(ErrorOf([&] { list.RemoveText("1,0"); }), RangeError(0));
    EXPECT_EQ(list.Items(), (Values{1, 2, 3}));
}

TEST(PortListTest, AddListAndAddText) {
    TIntList list = ListOf({9});
    const TIntList other = ListOf({1, 9});
    list.AddList(&other);
    list.AddList(nullptr);
    EXPECT_EQ(list.Items(), (Values{9, 1, 9}));
    list.AddList(&list);  // itself: appended once
    EXPECT_EQ(list.Items(), (Values{9, 1, 9, 9, 1, 9}));

    list = ListOf({9});
    list.AddText("1..3");
    EXPECT_EQ(list.Items(), (Values{9, 1, 2, 3}));
    EXPECT_EQ(ErrorOf([&] { list.AddText("4,5,x"); }), RangeError(0));
    EXPECT_EQ(list.Items(), (Values{9, 1, 2, 3}));

    TIntList copy(list);  // a copy holds the same values, and is separate
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0);
    EXPECT_EQ(list.Count(), 4);
}

}  // namespace
}  // namespace orvalis
