#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace orvalis {

// An event slot that an owner assigns while other threads may be firing it:
// assignment and reading are guarded, and the handler runs from a copy taken
// under the guard, so no lock is held while it runs.
template <class... Args>
class TEvent {
public:
    using Handler = std::function<void(Args...)>;

    TEvent() = default;
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    TEvent& operator=(Handler handler) {
        std::lock_guard<std::mutex> guard(mutex_);
        handler_ = std::move(handler);
        return *this;
    }

    Handler Get() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return handler_;
    }

    explicit operator bool() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<bool>(handler_);
    }

    // Runs the handler when one is set; its failure goes to the caller.
    void operator()(Args... args) const {
        if (Handler handler = Get()) handler(std::forward<Args>(args)...);
    }

private:
    mutable std::mutex mutex_;
    Handler handler_;
};

// An event without arguments: OnStateChange, OnError, OnTimer.
using TNotifyEvent = TEvent<>;

}  // namespace orvalis
