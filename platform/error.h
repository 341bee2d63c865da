#pragma once

#include <stdexcept>
#include <string>

namespace orvalis {

// The one exception the programs raise: its text is meant for the operator
// (Russian, UTF-8) and is shown as it stands in a message box or journal line.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    ~Error() override;
};

}  // namespace orvalis
