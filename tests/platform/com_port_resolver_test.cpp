/*
 * Checks how a COM port number becomes a device path and a source of modem status lines. A mapping
 * wins over the default /dev/ttyS name, and the lines are the terminal's own unless the mapping
 * brought others. Mappings are made by direct calls or from the key and value text of a settings
 * section.
 */
#include "platform/com_port_resolver.h"

#include <gtest/gtest.h>

#include "tests/support/test_modem_lines.h"

namespace orvalis {
namespace {

TEST(ComPortResolver, NamesTheSerialDeviceUnlessMapped) {
    ComPortResolver resolver;
    // COM ports count from 1 and ttyS devices from 0, so port 1 gives ttyS0; port 0 has no device
    // and gives an empty path.
    EXPECT_EQ(resolver.DevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(resolver.DevicePath(12), "/dev/ttyS11");
    EXPECT_EQ(resolver.DevicePath(0), "");
    resolver.Map(12, "/dev/pts/7");
    EXPECT_EQ(resolver.DevicePath(12), "/dev/pts/7");
    resolver.Map(12, "/dev/ttyACM0");
    EXPECT_EQ(resolver.DevicePath(12), "/dev/ttyACM0");
    resolver.Unmap(12);
    EXPECT_EQ(resolver.DevicePath(12), "/dev/ttyS11");
}

TEST(ComPortResolver, StatusLinesAreTheTerminalsUnlessATestGivesItsOwn) {
    ComPortResolver resolver;
    auto lines = std::make_shared<test::TestModemLines>();
    resolver.Map(3, "/dev/pts/1", lines);
    resolver.Map(4, "/dev/ttyUSB0");
    EXPECT_EQ(resolver.Lines(3), lines);
    EXPECT_EQ(resolver.Lines(4), TerminalModemLines());
    EXPECT_EQ(resolver.Lines(5), TerminalModemLines());
    resolver.Clear();
    EXPECT_EQ(resolver.Lines(3), TerminalModemLines());
    EXPECT_EQ(resolver.DevicePath(3), "/dev/ttyS2");
}

TEST(ComPortResolver, TakesTheLinesOfTheComPortsSection) {
    struct Case {
        const char* key;
        const char* path;
        bool taken;
        std::uint32_t port;
    };
    const Case cases[] = {
        {"COM5", "/dev/ttyUSB0", true, 5},  {"com7", "/dev/ttyACM1", true, 7},
        {"Com256", "/dev/pts/3", true, 256}, {"COM0", "/dev/ttyS0", false, 0},
        {"COM", "/dev/ttyS0", false, 0},     {"COM5x", "/dev/ttyS0", false, 0},
        {"LPT1", "/dev/lp0", false, 0},      {"COM9", "", false, 9},
        {"COM-1", "/dev/ttyS0", false, 0},
    };
    for (const Case& c : cases) {
        ComPortResolver resolver;
        EXPECT_EQ(resolver.MapSetting(c.key, c.path), c.taken) << c.key;
        if (c.taken) {
            EXPECT_EQ(resolver.DevicePath(c.port), c.path) << c.key;
        } else if (c.port != 0) {
            // Only COM9 with its empty path gets here: the key is valid but the setting is
            // refused, so port 9 keeps /dev/ttyS8.
            EXPECT_EQ(resolver.DevicePath(c.port), "/dev/ttyS" + std::to_string(c.port - 1)) << c.key;
        }
    }
}

}  // namespace
}  // namespace orvalis
