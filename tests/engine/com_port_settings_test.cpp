/*
 * Checks TRS485Info, which holds one port's serial settings and gives them out as a DCB, as
 * timeouts and as a line of nine comma-separated items. The first eight items are the parameters
 * with indexes 0 to 7, and the last is the selection. The cases cover defaults, access by index,
 * lenient and failing text input, and a full round trip, which matters because stored projects
 * depend on this text.
 */
#include "server/engine/com_port_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace orvalis {
namespace {

TEST(RS485Info, DefaultsAndTheirText) {
    TRS485Info info;
    EXPECT_EQ(info.AsText(), "1,9600,0,17,0,150,30,0,0");
    const SerialDcb dcb = info.DCB();
    EXPECT_EQ(dcb.DCBlength, 28u);
    EXPECT_EQ(dcb.XonLim, 2048);
    EXPECT_EQ(dcb.XoffLim, 512);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.XonChar, 17);
    EXPECT_EQ(dcb.XoffChar, 19);
    EXPECT_EQ(dcb.ErrorChar, 63);
    EXPECT_EQ(dcb.EofChar, 26);
    const SerialTimeouts t = info.Timeouts();
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
    EXPECT_FALSE(info.Selected());

    // Field 12 starts at bit 12 of parameter 3, so setting it to 1 adds 4096 to the default 17 and
    // gives 4113. Setting it back to 0 below must leave the other bits alone and return 17.
    info.SetDcbField(12, 1);  // what every modem gets: RTS control "enable"
    EXPECT_EQ(info.AsText(), "1,9600,0,4113,0,150,30,0,0");
    info.SetSelected(true);
    // The selection is written as -1 for true and 0 for false.
    EXPECT_EQ(info.AsText(), "1,9600,0,4113,0,150,30,0,-1");
    info.SetDcbField(12, 0);
    EXPECT_EQ(info.GetParam(3), 17u);
}

TEST(RS485Info, ParametersByIndex) {
    TRS485Info info;
    info.SetParam(2, 258);  // 8-bit member keeps the low byte
    EXPECT_EQ(info.GetParam(2), 2u);
    info.SetParam(4, 0x102);
    EXPECT_EQ(info.GetParam(4), 2u);
    info.SetParam(0, 0xFFFFFFFFu);
    EXPECT_EQ(info.GetParam(0), 0xFFFFFFFFu);
    // An index outside 0 to 7 is ignored when writing and gives 0 when reading; it raises no
    // error.
    info.SetParam(8, 5);
    info.SetParam(-1, 5);
    EXPECT_EQ(info.GetParam(8), 0u);
    EXPECT_EQ(info.GetParam(-1), 0u);
    info.SetParam(5, 0);
    info.SetParam(6, 45);
    info.SetParam(7, 3);
    EXPECT_EQ(info.Timeouts().ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(info.Timeouts().ReadIntervalTimeout, 45u);
    EXPECT_EQ(info.Timeouts().WriteTotalTimeoutMultiplier, 3u);
    EXPECT_EQ(info.Timeouts().ReadTotalTimeoutMultiplier, 1u);  // no index, stays
}

TEST(RS485Info, ReadsItsTextForm) {
    struct Case {
        const char* name;
        const char* text;
        bool selectedBefore;
        const char* after;  // AsText afterwards
    };
    // Eight items are the least that is accepted; with fewer, the old values stay, except that an
    // empty text restores the defaults. Negative numbers wrap to the member's width: -1 becomes
    // 4294967295 in 32 bits, and -2 becomes 254 in 8 bits.
    const Case cases[] = {
        {"nine items, blanks around one", "2, 19200 ,1,4113,0,0,30,0,-1", false, "2,19200,1,4113,0,0,30,0,-1"},
        {"defaults", "1,9600,0,17,0,150,30,0,0", true, "1,9600,0,17,0,150,30,0,0"},
        {"eight items keep the selection", "3,4800,0,17,0,100,20,5", true, "3,4800,0,17,0,100,20,5,-1"},
        {"a comma at the end adds no item", "3,4800,0,17,0,100,20,5,", false, "3,4800,0,17,0,100,20,5,0"},
        {"seven items change nothing", "3,4800,0,17,0,100,20", true, "5,1200,2,17,0,150,30,0,-1"},
        {"the empty text restores the defaults", "", true, "1,9600,0,17,0,150,30,0,0"},
        {"selection true in any case", "1,9600,0,17,0,150,30,0,TRUE", false, "1,9600,0,17,0,150,30,0,-1"},
        {"selection false", "1,9600,0,17,0,150,30,0,False", true, "1,9600,0,17,0,150,30,0,0"},
        {"any number but 0 selects", "1,9600,0,17,0,150,30,0,7", false, "1,9600,0,17,0,150,30,0,-1"},
        {"any other word does not", "1,9600,0,17,0,150,30,0,yes", true, "1,9600,0,17,0,150,30,0,0"},
        {"items past the ninth are ignored", "4,9600,0,17,0,150,30,0,-1,x,y", false, "4,9600,0,17,0,150,30,0,-1"},
        {"negative numbers wrap", "-1,9600,-2,17,0,150,30,0,0", false, "4294967295,9600,254,17,0,150,30,0,0"},
        {"numbers above 2147483647 as written", "2147483648,4294967295,0,17,0,4294967295,3000000000,0,0", false,
         "2147483648,4294967295,0,17,0,4294967295,3000000000,0,0"},
    };
    for (const Case& c : cases) {
        TRS485Info info;
        // Starting from 5, 1200 and 2 rather than the defaults lets a case tell values left
        // untouched from values reset.
        info.SetParam(0, 5);
        info.SetParam(1, 1200);
        info.SetParam(2, 2);
        info.SetSelected(c.selectedBefore);
        info.SetAsText(c.text);
        EXPECT_EQ(info.AsText(), c.after) << c.name;
    }
}

TEST(RS485Info, ABadNumberStopsTheReadingAtItsItem) {
    struct Case {
        const char* text;
        const char* item;
        const char* after;  // the items before the bad one are stored
    };
    // Items are stored one at a time, so those before the bad one remain and the rest keep their
    // old values. The limits are just passed here: 4294967296 is one above the largest accepted
    // number, and -2147483649 is one below the smallest. Hexadecimal, an empty item and a blank
    // between digits are refused as well.
    const Case cases[] = {
        {"4,19200,2,x,1,0,10,0,0", "x", "4,19200,2,17,0,150,30,0,0"},
        {"2147483648,4294967296,0,17,0,150,30,0,0", "4294967296", "2147483648,9600,0,17,0,150,30,0,0"},
        {"3,-2147483649,0,17,0,150,30,0,0", "-2147483649", "3,9600,0,17,0,150,30,0,0"},
        {"3,0x2580,0,17,0,150,30,0,0", "0x2580", "3,9600,0,17,0,150,30,0,0"},
        {"3,9600,0,17,0,150,,0,0", "", "3,9600,0,17,0,150,30,0,0"},
        {"3,9600,0,17,0,1 5,30,0,0", "1 5", "3,9600,0,17,0,150,30,0,0"},
    };
    for (const Case& c : cases) {
        TRS485Info info;
        try {
            info.SetAsText(c.text);
            // ADD_FAILURE does not end the test, so the stored values are still compared below.
            ADD_FAILURE() << "no failure for " << c.text;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("'") + c.item + "' не является допустимым целым числом");
        }
        EXPECT_EQ(info.AsText(), c.after) << c.text;
    }
}

TEST(RS485Info, EveryTextItWritesReadsBack) {
    // Whatever a setting holds, the project that stores it must open again.
    const std::uint32_t values[] = {0u, 1u, 255u, 256u, 2147483647u, 2147483648u, 4294967294u, 4294967295u};
    for (int index = 0; index < 8; ++index) {
        for (std::uint32_t value : values) {
            for (bool selected : {false, true}) {
                TRS485Info written;
                written.SetParam(index, value);
                written.SetSelected(selected);
                const std::string text = written.AsText();
                TRS485Info read;
                // An exception is caught and reported for its own text, so the remaining
                // combinations still run.
                try {
                    read.SetAsText(text);
                } catch (const Error& e) {
                    ADD_FAILURE() << text << ": " << e.what();
                }
                EXPECT_EQ(read.AsText(), text);
                // Compared with what the first object holds, not with value, because an 8-bit
                // member has already narrowed it: 256 becomes 0.
                EXPECT_EQ(read.GetParam(index), written.GetParam(index)) << text;
            }
        }
    }
}

}  // namespace
}  // namespace orvalis
