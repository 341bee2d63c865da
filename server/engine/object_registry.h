#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/engine/link_interfaces.h"
#include "server/engine/object_links.h"

namespace orvalis {

class TTreeNode;
class TTreeNodeData;

// The format of an unknown object's name, with its number.
inline constexpr const char* UnknownObjectNameFormat = "Неизвестный объект №%d";

// A list of objects in one of three uses:
//   - ObjectRegistry (OwnsObjects): every object, in order of creation;
//     removing an object from it frees the object;
//   - a group list, hanging on a group node: the objects directly in the
//     group, not owned;
//   - the root list, hanging on the project root: the top-level group nodes
//     (kept in Nodes, not in the object items), not owned.
//
// Threads: every operation takes the registry lock (RegistryLock), which
// also guards every object's links, Active, Id, Port and Unknown. Code that
// walks Items() holds the lock itself. Operations that touch tree nodes
// (CreateUnknown, RemoveIdleUnknownObjects, SetExpanded, the node list) run
// in the main thread.
class TTreeNodeDataList {
public:
    explicit TTreeNodeDataList(bool OwnsObjects);
    // Clears the list (an owning list frees its objects).
    virtual ~TTreeNodeDataList();
    TTreeNodeDataList(const TTreeNodeDataList&) = delete;
    TTreeNodeDataList& operator=(const TTreeNodeDataList&) = delete;

    bool OwnsObjects() const { return owns_objects_; }
    bool Expanded() const;
    // Expanded := Value; on an owning list also every object's group list.
    void SetExpanded(bool Value);

    // The items; hold RegistryLock while using the vector.
    const std::vector<TTreeNodeData*>& Items() const;
    int Count() const;
    TTreeNodeData* Item(int Index) const;
    int IndexOf(const TTreeNodeData* Item) const;
    // Appends Item; returns its index.
    int Add(TTreeNodeData* Item);
    // Removes the first occurrence of Item (an owning list frees it);
    // returns its former index, or -1 when it was not listed. On an owning
    // list it costs the same however long the list is (the former index
    // then counts the places of objects removed since the list was last
    // read).
    int Remove(TTreeNodeData* Item);
    // Removes the item at Index (an owning list frees it).
    void Delete(int Index);
    // Removes every item, the last first (an owning list frees them).
    void Clear();
    // Sorts the items with Compare (a stable sort).
    void Sort(int (*Compare)(const TTreeNodeData*, const TTreeNodeData*));

    // Root list: the top-level group nodes.
    const std::vector<TTreeNode*>& Nodes() const { return nodes_; }
    void AddNode(TTreeNode* Node);
    void RemoveNode(TTreeNode* Node);
    // Sorts Nodes with CompareNodeTexts.
    void SortNodes();

    // The first object in list order whose Port equals Port, or nullptr.
    TTreeNodeData* FindByPort(std::int32_t Port) const;
    // The first object in list order whose Id equals Id exactly and, with
    // ActiveOnly, that is Active; or nullptr.
    TTreeNodeData* FindById(const std::string& Id, bool ActiveOnly) const;
    // On ObjectRegistry: a new, active unknown object on the first port of
    // UnknownObjectsPortList that no object holds, in the project's group
    // for unknown objects and named "Неизвестный объект №N" (N the new value
    // of UnknownObjectCounter); nullptr when no such port is free or the
    // group cannot be made (a path too deep), and then no object is left
    // and the counter is unchanged. Main thread.
    TTreeNodeData* CreateUnknown();
    // The figures of the console's status bar, in one walk (it runs at every
    // refresh): the number of objects, of those with any link, of unknown
    // ones, and the sums of the four counters of the objects.
    struct TFigures {
        int Count = 0;
        int Linked = 0;
        int Unknown = 0;
        std::string InternalText;  // "IntRx / IntTx"
        std::string ExternalText;  // "ExtRx / ExtTx"
    };
    TFigures Figures() const;
    // The number of objects whose links pass Filter.
    int CountInView(TViewFilter Filter) const;
    // On ObjectRegistry: frees every unknown object that has no internal,
    // external or modem link left, after taking it out of its group list.
    // Main thread (the console's housekeeping timer, once a second).
    void RemoveIdleUnknownObjects();

protected:
    enum TListNotification { lnAdded, lnExtracted, lnDeleted };
    // Called after Item has left the list. An owning list makes every modem
    // controller and connection context that refers to Item let go of it,
    // then frees Item unless it is being destroyed already.
    virtual void Notify(TTreeNodeData* Item, TListNotification Action);

private:
    // Closes the gaps that removals from an owning list leave.
    void Compact() const;
    // Notes the place of every object of an owning list.
    void Reindex() const;
    // Takes the item at I out: the last one at once, another one of an
    // owning list as a gap, another one of any other list by moving the
    // rest down.
    void TakeOut(std::size_t I);

    // An owning list's removed objects leave null gaps (holes_ of them)
    // until the next read compacts it; places_ knows where each object is.
    mutable std::vector<TTreeNodeData*> items_;
    mutable std::size_t holes_ = 0;
    mutable std::unordered_map<const TTreeNodeData*, std::size_t> places_;
    std::vector<TTreeNode*> nodes_;
    bool expanded_ = false;
    const bool owns_objects_;
};

// Byte-wise comparison of the objects' names (code page 1251 order, case
// counts, a prefix first); 0 when either is missing.
int CompareObjectNames(const TTreeNodeData* A, const TTreeNodeData* B);
// The same on the texts of two tree nodes.
int CompareNodeTexts(const TTreeNode* A, const TTreeNode* B);

// The registry lock: guards ObjectRegistry, the group and root lists, every
// object's links, Active, Id, Port and Unknown, and every context's state
// and object. Recursive, since link setters change states of contexts that
// read the registry again. Comes before the locks of ContextList and
// ModemList, the port-list lock, a context's own lock and a connection's
// write lock. Lives for the whole program.
std::recursive_mutex& RegistryLock();

// Program-wide objects of the object model, created and freed by the
// engine's start and exit in their order (tests create their own). The
// registry looks for contexts and modem controllers only in lists that
// exist.
extern TTreeNodeDataList* ObjectRegistry;  // owns every object
extern TContextList* ContextList;          // every connection context
extern TModemList* ModemList;              // every modem controller
// Unknown objects created since program start; never reset.
extern std::atomic<std::int32_t> UnknownObjectCounter;

}  // namespace orvalis
