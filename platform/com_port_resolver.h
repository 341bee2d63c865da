#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orvalis {

// Reads the modem status lines of an open port. A pseudo-terminal has no
// such lines, so tests put their own reader in place of the terminal's.
class ModemLines {
public:
    ModemLines() = default;
    ModemLines(const ModemLines&) = delete;
    ModemLines& operator=(const ModemLines&) = delete;
    virtual ~ModemLines();

    // Stores the lines that are on as kMs* bits (serial_settings.h) in status.
    // Returns false when the lines of `fd` cannot be read. Any thread; the
    // caller keeps `fd` open for the duration of the call.
    virtual bool Status(int fd, std::uint32_t& status) = 0;
};

// The terminal's own lines (TIOCMGET). Shared, stateless.
std::shared_ptr<ModemLines> TerminalModemLines();

// Names the device of COM port n: /dev/ttyS(n-1) unless a mapping names
// another one (the console fills the mapping from the [ComPorts] section of
// its settings file, tests map their ports to pseudo-terminals). All methods
// are thread-safe.
class ComPortResolver {
public:
    ComPortResolver() = default;
    ComPortResolver(const ComPortResolver&) = delete;
    ComPortResolver& operator=(const ComPortResolver&) = delete;

    // The program-wide resolver that serial ports use unless given another.
    static ComPortResolver& Instance();

    // The device path of COM `port`; empty for port 0 (no such port).
    std::string DevicePath(std::uint32_t port) const;

    // The status-line reader of COM `port`: the mapped one, else the terminal's.
    std::shared_ptr<ModemLines> Lines(std::uint32_t port) const;

    // Maps COM `port` to `path`; `lines` replaces the terminal's status lines
    // when given. A later mapping of the same port replaces the earlier one.
    void Map(std::uint32_t port, std::string path, std::shared_ptr<ModemLines> lines = nullptr);
    void Unmap(std::uint32_t port);
    void Clear();

    // Takes one line of a [ComPorts] section: key "COMn" (any letter case,
    // n from 1) and a device path. Returns false, mapping nothing, for any
    // other key or an empty path.
    bool MapSetting(const std::string& key, const std::string& path);

private:
    struct Entry {
        std::string Path;
        std::shared_ptr<ModemLines> Lines;
    };
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Entry> map_;
};

}  // namespace orvalis
