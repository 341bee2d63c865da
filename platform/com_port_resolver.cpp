/*
 * Turns COM port numbers into device paths and status-line readers. A mutex-guarded map holds the
 * overrides, and a port without an entry gets the ttyS name and the shared terminal reader.
 * Settings lines are parsed first and then go through the same Map call as direct mappings.
 */
#include "platform/com_port_resolver.h"

#include <sys/ioctl.h>

#include <cctype>
#include <charconv>

#include "platform/serial_settings.h"

namespace orvalis {

ModemLines::~ModemLines() = default;

namespace {

class TerminalLines final : public ModemLines {
public:
    bool Status(int fd, std::uint32_t& status) override {
        int bits = 0;
        // A failed ioctl leaves the caller's status untouched, since it is cleared only after the
        // read succeeds.
        if (ioctl(fd, TIOCMGET, &bits) != 0) return false;
        status = 0;
        if (bits & TIOCM_CTS) status |= kMsCtsOn;
        if (bits & TIOCM_DSR) status |= kMsDsrOn;
        if (bits & TIOCM_RNG) status |= kMsRingOn;
        if (bits & TIOCM_CAR) status |= kMsRlsdOn;
        return true;
    }
};

}  // namespace

std::shared_ptr<ModemLines> TerminalModemLines() {
    static const std::shared_ptr<ModemLines> lines = std::make_shared<TerminalLines>();
    return lines;
}

ComPortResolver& ComPortResolver::Instance() {
    static ComPortResolver resolver;
    return resolver;
}

std::string ComPortResolver::DevicePath(std::uint32_t port) const {
    {
        std::lock_guard lock(mutex_);
        auto it = map_.find(port);
        if (it != map_.end()) return it->second.Path;
    }
    // The map is consulted first, so port 0 yields an empty path only while nothing is mapped to
    // it; the subtraction below would otherwise wrap.
    if (port == 0) return {};
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::shared_ptr<ModemLines> ComPortResolver::Lines(std::uint32_t port) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(port);
    // An entry mapped with a path alone holds a null reader and still gets the terminal's lines.
    if (it != map_.end() && it->second.Lines) return it->second.Lines;
    return TerminalModemLines();
}

void ComPortResolver::Map(std::uint32_t port, std::string path, std::shared_ptr<ModemLines> lines) {
    std::lock_guard lock(mutex_);
    map_[port] = Entry{std::move(path), std::move(lines)};
}

void ComPortResolver::Unmap(std::uint32_t port) {
    std::lock_guard lock(mutex_);
    map_.erase(port);
}

void ComPortResolver::Clear() {
    std::lock_guard lock(mutex_);
    map_.clear();
}

bool ComPortResolver::MapSetting(const std::string& key, const std::string& path) {
    // The shortest valid key is the three letters and one digit, which also keeps the indexing
    // below in range.
    if (key.size() < 4 || path.empty()) return false;
    for (int i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(key[i])) != "COM"[i]) return false;
    }
    std::uint32_t port = 0;
    const char* first = key.data() + 3;
    const char* last = key.data() + key.size();
    auto [end, ec] = std::from_chars(first, last, port);
    // All of the rest must be digits: "COM3x" stops before the end, "COM 3" fails at once and a
    // number beyond 32 bits sets ec. Leading zeros pass, so "COM03" maps port 3.
    if (ec != std::errc() || end != last || port == 0) return false;
    Map(port, path);
    return true;
}

}  // namespace orvalis
