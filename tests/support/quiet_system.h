#pragma once

#include <string>
#include <vector>

#include "platform/process_launcher.h"

namespace orvalis::test {

// For walking the installer without touching the machine: a launcher that
// starts and opens nothing yet answers that it did, and a restart that does
// nothing.
class QuietLauncher : public ProcessLauncher {
public:
    bool Open(const std::string&, const std::string&, int) override { return true; }
    bool Start(const std::vector<std::string>&, const std::string&, int, bool) override { return true; }
};

class NoRestart : public SystemRestart {
public:
    void Restart() override {}
};

}  // namespace orvalis::test
