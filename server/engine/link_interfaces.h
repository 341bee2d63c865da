#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// What the object registry needs of the connection contexts and the modem
// controllers that refer to its objects. The registry is built before them:
// a context (TContextInfo) implements TLinkContext, a modem controller
// (TModemController) implements TModemUser, and each enters its program-wide
// list (ContextList, ModemList) when it is created and leaves it when it is
// destroyed.

namespace orvalis {

class TTreeNodeData;
// The serial device of a modem; an object's Modem link names the device that
// carries a data call for it. The registry only stores and clears it.
class TCustomModBusDevice;

// State of a connection context. 1, 2 and 3 are the living states; every
// other value closes the connection (9 and 11 by asking the peer to close).
enum TContextState : std::uint8_t {
    cxNone = 0,
    cxIdentifying = 1,
    cxOpenChannel = 2,
    cxLinked = 3,
    cxClientClosed = 4,
    cxServerClosed = 5,
    cxTimeout = 6,
    cxBadIdent = 7,
    cxOperatorClosed = 8,
    cxUnknownId = 9,
    cxAccessDenied = 10,
    cxOperatorClientClose = 11,
    cxUnmappedPort = 12,
};

// A connection context as the object registry sees it: what an object's
// Internal, External and pending links point at.
//
// Threads and locks: the registry calls every method with the registry lock
// (RegistryLock) held, from whatever thread changes the links (connection
// threads, the main thread, the server controller's thread), and SetObject
// additionally with the lock of ContextList held. An implementation must
// therefore never wait for the main thread or for a lock that comes before
// the registry lock; it may take its own lock and a connection's write lock,
// which come after.
class TLinkContext {
public:
    // Enters NewState (sends or closes on entry, then reports the change).
    // The registry uses it with cxLinked (the connection has become a link
    // of an object, or was promoted from a pending slot) and cxClientClosed
    // (a newer connection replaced it). A failure to send or close is raised
    // after the state is stored; the registry lets it through after its own
    // link fields are set.
    virtual void SetState(TContextState NewState) = 0;
    // The object the context belongs to (its NodeData), or nullptr.
    virtual TTreeNodeData* GetObject() const = 0;
    // NodeData := Object. The registry calls it with nullptr when the object
    // is freed; the connection stays open.
    virtual void SetObject(TTreeNodeData* Object) = 0;

    // Where the context's connection stands in the order in which the
    // listener accepted connections (a later one is larger); 0 when not
    // known. Set once before the context is first linked, read under the
    // registry lock: a newer connection replaces an older one by this
    // order, not by the order in which their threads reach the registry.
    std::uint64_t AcceptOrder() const noexcept { return accept_order_; }
    void SetAcceptOrder(std::uint64_t Order) noexcept { accept_order_ = Order; }

protected:
    ~TLinkContext() = default;

private:
    std::uint64_t accept_order_ = 0;
};

// A modem controller as the object registry sees it.
//
// The registry calls both methods in the main thread with the registry lock
// and the lock of ModemList held.
class TModemUser {
public:
    // The object chosen for the modem, or the object of its data call.
    virtual TTreeNodeData* GetObject() const = 0;
    // Chooses Object for the modem. With nullptr (the object is being freed)
    // the controller must let go of it unconditionally, also during a call.
    virtual void SetObject(TTreeNodeData* Object) = 0;

protected:
    ~TModemUser() = default;
};

// A list of items that do not belong to it, with a lock held for every
// addition, removal and walk.
template <class T>
class TLockedList {
public:
    TLockedList() = default;
    TLockedList(const TLockedList&) = delete;
    TLockedList& operator=(const TLockedList&) = delete;

    void Add(T* Item) {
        std::lock_guard<std::mutex> guard(mutex_);
        items_.push_back(Item);
    }
    // Removes Item when it is listed.
    void Remove(T* Item) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = std::find(items_.begin(), items_.end(), Item);
        if (it != items_.end()) items_.erase(it);
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return items_.size();
    }
    // Calls Visit(T*) for every item in list order with the lock held;
    // Visit must not add to or remove from this list.
    template <class F>
    void ForEach(F&& Visit) const {
        std::lock_guard<std::mutex> guard(mutex_);
        for (T* item : items_) Visit(item);
    }

private:
    mutable std::mutex mutex_;
    std::vector<T*> items_;
};

// Every connection context that exists, and every modem controller.
using TContextList = TLockedList<TLinkContext>;
using TModemList = TLockedList<TModemUser>;

}  // namespace orvalis
