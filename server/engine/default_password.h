#pragma once

#include <string>

namespace orvalis {

// The default password used where none is configured: "582613".
inline constexpr const char* FactoryDefaultPassword = "582613";

// The system's default password: the setting DefaultPassword that the
// console reads from its window settings file at start. It is every object's
// password until one is set, the administrator password of a project that
// stores none, the device password and the password of every service packet.
// Every use reads it anew. Any thread.
std::string DefaultPassword();

// Makes Password the default password when it is exactly six characters
// long and returns true; any other text is refused (false) and the previous
// value stays. Any thread.
bool SetDefaultPassword(const std::string& Password);

}  // namespace orvalis
