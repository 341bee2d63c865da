#pragma once

#include <atomic>

namespace orvalis {

// Whether the program has been asked to stop (a stop signal). Noted by a
// signal handler, so lock-free; read by long work of the main thread (a
// project load), which ends early instead of holding the stop up.
inline std::atomic<bool> stop_request_noted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

inline void NoteStopRequest() noexcept { stop_request_noted.store(true); }
inline bool StopRequested() noexcept { return stop_request_noted.load(); }
inline void ClearStopRequest() noexcept { stop_request_noted.store(false); }

}  // namespace orvalis
