/*
 * Keeps one process-wide password string behind a mutex; readers get a copy, and only
 * six-character text replaces it.
 */
#include "server/engine/default_password.h"

#include <mutex>

#include "server/engine/utf8_chars.h"

namespace orvalis {

namespace {

std::mutex& PasswordLock() {
    // Never deleted, so code running during program exit can still lock it.
    static auto* lock = new std::mutex;
    return *lock;
}

std::string& PasswordValue() {
    static auto* value = new std::string(FactoryDefaultPassword);
    return *value;
}

}  // namespace

std::string DefaultPassword() {
    std::lock_guard<std::mutex> guard(PasswordLock());
    return PasswordValue();
}

bool SetDefaultPassword(const std::string& Password) {
    if (Utf8Length(Password) != 6) return false;
    std::lock_guard<std::mutex> guard(PasswordLock());
    PasswordValue() = Password;
    return true;
}

}  // namespace orvalis
