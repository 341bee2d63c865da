#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace orvalis::test {

// A pseudo-terminal pair: the program under test opens the slave by its path
// as a serial port, the test talks through the master. The helper keeps a
// raw-mode slave descriptor of its own open, so the master stays usable
// while the port under test opens and closes.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    int MasterFd() const { return master_; }
    // The helper's own slave descriptor: reads back the port's terminal settings.
    int SlaveFd() const { return slave_; }

    // Writes every byte to the master side (what the port will read).
    void Write(const std::string& bytes);

    // Closes the master side, as a line that hangs up: the port then reports
    // hang-up on every wait.
    void HangUp();

    // Reads what the port has written, up to `max` bytes, waiting up to
    // `timeout` for the first one. Empty on time-out.
    std::string ReadSome(std::chrono::milliseconds timeout, std::size_t max = 65536);

    // Reads until `done`(everything read so far) holds or `timeout` passes;
    // returns everything read.
    std::string ReadUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout);

    // Reads until exactly `count` bytes have come or `timeout` passes.
    std::string ReadCount(std::size_t count, std::chrono::milliseconds timeout);

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace orvalis::test
