#pragma once

#include <string>
#include <utility>

#include "platform/error.h"

namespace orvalis::test {

// The message of the Error that `call` raises; "" when it raises none. Any
// other exception goes on and fails the test.
template <class F>
std::string ErrorOf(F&& call) {
    try {
        std::forward<F>(call)();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace orvalis::test
