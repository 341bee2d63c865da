#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/engine/object_links.h"
#include "server/engine/traffic_info.h"

namespace orvalis {

class TTreeNode;

// The identifier of an object that is not identified yet.
inline constexpr const char* NoIdentifier = "4200000000";
// The name of a new object.
inline constexpr const char* DefaultObjectName = "Нет имени";
// Raised for a name that is empty after trimming or holds a backslash.
inline constexpr const char* InvalidObjectNameMessage = "Недопустимые символы в строке имени объекта";
// The most groups a group path may nest. The console's tree widget sorts,
// lays out and deletes its items recursively, a few hundred bytes of stack a
// level; this many levels take well under a megabyte, any real project
// stays far below it, and it is about what the 2047-character values of
// older readers allowed.
inline constexpr int MaxGroupDepth = 1000;
// Raised for a group path or a new group deeper than MaxGroupDepth.
std::string GroupDepthMessage(std::size_t Depth);
// The number of groups a backslash-separated path names (its non-empty items).
std::size_t GroupPathDepth(std::string_view Path);

// The two telephone numbers of an object, free text; the modem controller
// matches dialled digits against them. Written in the main thread, read by
// modem threads: every read and write takes the registry lock.
class TPhoneBook {
public:
    explicit TPhoneBook(TTreeNodeData* Owner);
    TPhoneBook(const TPhoneBook&) = delete;
    TPhoneBook& operator=(const TPhoneBook&) = delete;

    TTreeNodeData* Owner() const { return owner_; }
    // The number, or its first MaxBytes bytes: what a view shows of one that
    // may be millions of characters long, without a copy of the rest.
    std::string Phone1(std::size_t MaxBytes = std::string::npos) const;
    std::string Phone2(std::size_t MaxBytes = std::string::npos) const;
    void SetPhone1(const std::string& Number);
    void SetPhone2(const std::string& Number);

    // Both numbers empty.
    void Clear();
    // Phone1 "," Phone2.
    std::string AsText() const;
    // The empty text clears both numbers; otherwise the first two pieces
    // cut at "," become the numbers, trimmed, a missing piece keeping its
    // number and further pieces ignored.
    void SetAsText(const std::string& Text);

private:
    TTreeNodeData* const owner_;
    std::string phone1_;
    std::string phone2_;
};

// One object of the project: a communicator site with its identifier, the
// password of its channel, its internal port, telephone numbers, comment,
// traffic and links, placed in a group of the project tree.
//
// Ownership: an object enters ObjectRegistry (object_registry.h) when it is
// constructed and leaves it when it is destroyed; the registry owns it, so it
// is created with new and ends by being removed from the registry (or by
// delete, which removes it). Group lists only refer to it; whoever removes it
// from its group list does so before freeing it.
//
// Threads: objects are created, placed, renamed and destroyed in the main
// thread. Id, Password, Port, Active, Unknown, the links, the name and the
// comment are written under the registry lock and may be read from any
// thread (the accessors take the lock).
class TTreeNodeData {
    // First, before the links and the traffic counters: the console's status
    // bar reads these of every object at each refresh.
    std::atomic<bool> unknown_{false};

public:
    // Create: registered, default values, no group.
    TTreeNodeData();
    // CreateInGroup: as above, with Node stored as its group node directly
    // (Unknown is not recomputed, no statistics are read).
    explicit TTreeNodeData(TTreeNode* Node);
    // Destroy: leaves the registry (every context and modem that refers to
    // it lets go), returns its port to FreePorts. Not removed from its group
    // list here. Counts not yet written to the statistics file are dropped.
    ~TTreeNodeData();
    TTreeNodeData(const TTreeNodeData&) = delete;
    TTreeNodeData& operator=(const TTreeNodeData&) = delete;

    TInfoConnection Links;
    TTrafficInfo Traffic;
    TPhoneBook PhoneBook;

    // The name, or its first MaxBytes bytes (as Comments gives them).
    std::string Name(std::size_t MaxBytes = std::string::npos) const;
    // The name as the journal and the views show it (Utf8Shown), without a
    // copy of a long name whole.
    std::string ShownName() const;
    std::string Id() const;
    std::string Password() const;
    std::int32_t Port() const { return port_.load(); }
    TTreeNode* GroupNode() const { return group_node_; }
    bool Active() const { return active_.load(); }
    void SetActive(bool Value) { active_.store(Value); }
    bool Monitored() const { return monitored_.load(); }
    void SetMonitored(bool Value) { monitored_.store(Value); }
    bool Unknown() const { return unknown_.load(); }
    bool Destroying() const { return destroying_.load(); }
    // The comment in its stored one-line form (line feed as the character
    // 11, carriage return as 12), as the project file holds it; or its first
    // MaxBytes bytes, as Phone1 gives them.
    std::string Comments(std::size_t MaxBytes = std::string::npos) const;

    // Name "Нет имени", the default password, port 0, NoIdentifier, links
    // cleared (no connection closed), traffic reset, numbers cleared.
    void SetDefaults();
    // Trims blanks and control characters; raises
    // Error(InvalidObjectNameMessage) for an empty result or one holding
    // "\" and keeps the old name. A new name reloads the statistics.
    void SetName(const std::string& Text);
    // The last 10 characters, padded on the left with "0".
    void SetId(const std::string& Text);
    // The first 6 characters, padded on the right with "0".
    void SetPassword(const std::string& Text);
    // Port := ExchangePort(Port, NewPort).
    void SetPort(std::int32_t NewPort);
    // Returns OldPort to FreePorts (unless it is there, is an external or
    // unknown-object port, or another object still holds it) and takes
    // NewPort out of it; the port the object gets: 0 for NewPort <= 0,
    // OldPort while FreePorts is empty, else NewPort (also one that was not
    // free; the callers check). The result must become the object's port:
    // the holders of every port are counted here.
    std::int32_t ExchangePort(std::int32_t OldPort, std::int32_t NewPort);

    // The comment with the characters 11 and 12 turned back into line feed
    // and carriage return; SetComment stores the one-line form.
    std::string GetComment() const;
    void SetComment(std::string Text);

    // "\\Area\Block" for an object in group Block under the top-level group
    // Area; empty without a group. The full name adds "\" and the name.
    std::string GetPath() const;
    std::string GetFullName() const;
    // GroupNode := Node, Unknown := whether the path is the project's
    // UnknownObjectPath, and with a node the statistics are reloaded.
    void SetGroupNode(TTreeNode* Node);
    // Places the object in the group that the path names, creating missing
    // group nodes below the project root; the empty path (or one of
    // backslashes only) puts it in no group. Not added to the group's list:
    // the caller does that.
    void SetPath(const std::string& PathText);
    // The first child of Node whose text is Name exactly, or nullptr.
    static TTreeNode* FindChildNode(const TTreeNode* Node, const std::string& Name);

    // The Expanded flag of the group's list; false without one.
    bool GetGroupExpanded() const;
    void SetGroupExpanded(bool Value);

    // Whether the object shows in the table's view: in an expanded group,
    // for the views from vfInternal up, as soon as any object of the group
    // has a link; otherwise by its own links.
    bool InView(TViewFilter Filter) const;

private:
    // CreateUnknown marks an object unknown that has no group to make it so.
    friend class TTreeNodeDataList;

    void Register();

    std::string name_;
    std::string id_;
    std::string password_;
    std::atomic<std::int32_t> port_{0};
    TTreeNode* group_node_ = nullptr;
    std::atomic<bool> active_{false};
    std::string comments_;
    std::atomic<bool> monitored_{false};
    std::atomic<bool> destroying_{false};
};

// True when two backslash-separated paths name the same groups: the same
// non-empty items in the same order, compared exactly.
bool SamePath(const std::string& A, const std::string& B);

// What the tree's deletion handler does for a node that is deleted: a group
// node frees every object of its list (each leaves the registry and returns
// its port) and the list; the root node frees only its list of top-level
// groups. Main thread.
void ReleaseNodeData(TTreeNode* Node);

}  // namespace orvalis
