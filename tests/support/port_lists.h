/*
 * Wraps single operations on the global port lists, each taking PortListLock for itself, so a
 * caller must not already hold that mutex.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/engine/port_list.h"
#include "server/engine/program_port_lists.h"

namespace orvalis::test {

// The program-wide port lists, read and written under their lock.
inline std::string PortsText(const TIntList* list) {
    std::lock_guard<std::mutex> guard(PortListLock());
    return list->AsText();
}

inline void SetPortsText(TIntList* list, const std::string& text) {
    std::lock_guard<std::mutex> guard(PortListLock());
    list->SetAsText(text);
}

// Returns by value, so the result can be used after the lock is released.
inline std::vector<std::int32_t> PortValues(const TIntList* list) {
    std::lock_guard<std::mutex> guard(PortListLock());
    return list->Items();
}

inline bool IsFreePort(int port) {
    std::lock_guard<std::mutex> guard(PortListLock());
    // Index 0 is a match too.
    return FreePorts->IndexOf(port) >= 0;
}

}  // namespace orvalis::test
