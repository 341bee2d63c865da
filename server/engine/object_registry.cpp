#include "server/engine/object_registry.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/cp1251.h"
#include "platform/error.h"
#include "server/engine/object.h"
#include "server/engine/object_project.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/project_tree.h"

namespace orvalis {

TTreeNodeDataList* ObjectRegistry = nullptr;
TContextList* ContextList = nullptr;
TModemList* ModemList = nullptr;
std::atomic<std::int32_t> UnknownObjectCounter{0};

std::recursive_mutex& RegistryLock() {
    // Never destroyed: threads that end during exit may still take it.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

int CompareBytes(const std::string& A, const std::string& B) {
    const int result = A.compare(B);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}  // namespace

int CompareObjectNames(const TTreeNodeData* A, const TTreeNodeData* B) {
    if (A == nullptr || B == nullptr) return 0;
    // The order of the names as the project's code page sorts them.
    return CompareBytes(Utf8ToCp1251(A->Name()), Utf8ToCp1251(B->Name()));
}

int CompareNodeTexts(const TTreeNode* A, const TTreeNode* B) {
    if (A == nullptr || B == nullptr) return 0;
    return CompareBytes(Utf8ToCp1251(A->Text()), Utf8ToCp1251(B->Text()));
}

TTreeNodeDataList::TTreeNodeDataList(bool OwnsObjects) : owns_objects_(OwnsObjects) {}

TTreeNodeDataList::~TTreeNodeDataList() {
    // An object freed here must not fail the destruction of the rest.
    try {
        Clear();
    } catch (...) {
    }
}

void TTreeNodeDataList::Compact() const {
    if (holes_ == 0) return;
    std::erase(items_, nullptr);
    holes_ = 0;
    Reindex();
}

void TTreeNodeDataList::Reindex() const {
    if (!owns_objects_) return;
    places_.clear();
    places_.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) places_[items_[i]] = i;
}

bool TTreeNodeDataList::Expanded() const {
    Guard guard(RegistryLock());
    return expanded_;
}

void TTreeNodeDataList::SetExpanded(bool Value) {
    Guard guard(RegistryLock());
    expanded_ = Value;
    if (!owns_objects_) return;
    Compact();
    for (TTreeNodeData* object : items_) {
        TTreeNode* node = object->GroupNode();
        if (node == nullptr || node->Data() == nullptr) continue;
        node->Data()->expanded_ = Value;
    }
}

const std::vector<TTreeNodeData*>& TTreeNodeDataList::Items() const {
    Guard guard(RegistryLock());
    Compact();
    return items_;
}

int TTreeNodeDataList::Count() const {
    Guard guard(RegistryLock());
    return static_cast<int>(items_.size() - holes_);
}

TTreeNodeData* TTreeNodeDataList::Item(int Index) const {
    Guard guard(RegistryLock());
    Compact();
    if (Index < 0 || Index >= static_cast<int>(items_.size())) return nullptr;
    return items_[static_cast<std::size_t>(Index)];
}

int TTreeNodeDataList::IndexOf(const TTreeNodeData* Item) const {
    Guard guard(RegistryLock());
    Compact();
    auto it = std::find(items_.begin(), items_.end(), Item);
    return it == items_.end() ? -1 : static_cast<int>(std::distance(items_.begin(), it));
}

int TTreeNodeDataList::Add(TTreeNodeData* Item) {
    Guard guard(RegistryLock());
    Compact();
    if (owns_objects_) places_[Item] = items_.size();
    items_.push_back(Item);
    return static_cast<int>(items_.size()) - 1;
}

int TTreeNodeDataList::Remove(TTreeNodeData* Item) {
    Guard guard(RegistryLock());
    if (owns_objects_ && Item != nullptr) {
        // The place is looked up, not searched, and the gap it leaves is
        // closed at the next read, so that freeing many objects one after
        // the other stays linear.
        const auto place = places_.find(Item);
        if (place == places_.end()) return -1;
        const std::size_t i = place->second;
        const int index = static_cast<int>(i);
        TakeOut(i);
        Notify(Item, lnDeleted);
        return index;
    }
    const int index = IndexOf(Item);
    if (index >= 0) Delete(index);
    return index;
}

void TTreeNodeDataList::TakeOut(std::size_t I) {
    if (owns_objects_) places_.erase(items_[I]);
    if (I + 1 == items_.size()) {
        items_.pop_back();
        while (holes_ > 0 && !items_.empty() && items_.back() == nullptr) {
            items_.pop_back();
            --holes_;
        }
    } else if (owns_objects_) {
        items_[I] = nullptr;
        ++holes_;
    } else {
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(I));
    }
}

void TTreeNodeDataList::Delete(int Index) {
    Guard guard(RegistryLock());
    Compact();
    if (Index < 0 || Index >= static_cast<int>(items_.size())) return;
    TTreeNodeData* item = items_[static_cast<std::size_t>(Index)];
    TakeOut(static_cast<std::size_t>(Index));
    Notify(item, lnDeleted);
}

void TTreeNodeDataList::Clear() {
    Guard guard(RegistryLock());
    Compact();
    while (!items_.empty()) {
        TTreeNodeData* item = items_.back();
        TakeOut(items_.size() - 1);
        Notify(item, lnDeleted);
    }
}

void TTreeNodeDataList::Sort(int (*Compare)(const TTreeNodeData*, const TTreeNodeData*)) {
    Guard guard(RegistryLock());
    Compact();
    std::stable_sort(items_.begin(), items_.end(),
                     [Compare](const TTreeNodeData* a, const TTreeNodeData* b) {
                         return Compare(a, b) < 0;
                     });
    Reindex();
}

void TTreeNodeDataList::AddNode(TTreeNode* Node) {
    Guard guard(RegistryLock());
    nodes_.push_back(Node);
}

void TTreeNodeDataList::RemoveNode(TTreeNode* Node) {
    Guard guard(RegistryLock());
    auto it = std::find(nodes_.begin(), nodes_.end(), Node);
    if (it != nodes_.end()) nodes_.erase(it);
}

void TTreeNodeDataList::SortNodes() {
    Guard guard(RegistryLock());
    std::stable_sort(nodes_.begin(), nodes_.end(), [](const TTreeNode* a, const TTreeNode* b) {
        return CompareNodeTexts(a, b) < 0;
    });
}

void TTreeNodeDataList::Notify(TTreeNodeData* Item, TListNotification Action) {
    if (!owns_objects_ || Item == nullptr || Action != lnDeleted) return;
    Guard guard(RegistryLock());
    // No modem controller or context may keep a freed object. The two list
    // locks are taken one after the other, never together.
    if (ModemList != nullptr) {
        ModemList->ForEach([Item](TModemUser* modem) {
            if (modem->GetObject() == Item) modem->SetObject(nullptr);
        });
    }
    if (ContextList != nullptr) {
        ContextList->ForEach([Item](TLinkContext* context) {
            if (context->GetObject() == Item) context->SetObject(nullptr);
        });
    }
    // Marked first, so that its destructor does not look for it again.
    if (!Item->destroying_.exchange(true)) delete Item;
}

TTreeNodeData* TTreeNodeDataList::FindByPort(std::int32_t Port) const {
    Guard guard(RegistryLock());
    Compact();
    for (TTreeNodeData* object : items_) {
        if (object->Port() == Port) return object;
    }
    return nullptr;
}

TTreeNodeData* TTreeNodeDataList::FindById(const std::string& Id, bool ActiveOnly) const {
    Guard guard(RegistryLock());
    Compact();
    for (TTreeNodeData* object : items_) {
        if (object->Id() == Id && (!ActiveOnly || object->Active())) return object;
    }
    return nullptr;
}

TTreeNodeData* TTreeNodeDataList::CreateUnknown() {
    Guard guard(RegistryLock());
    // The port-list lock comes after the registry lock and is held alone:
    // the list is copied under it and searched after.
    std::vector<std::int32_t> ports;
    {
        std::lock_guard<std::mutex> ports_guard(PortListLock());
        if (UnknownObjectsPortList != nullptr) ports = UnknownObjectsPortList->Items();
    }
    std::int32_t chosen = 0;
    for (std::int32_t port : ports) {
        if (FindByPort(port) == nullptr) {
            chosen = port;
            break;
        }
    }
    if (chosen == 0) return nullptr;

    auto* object = new TTreeNodeData();
    const TObjectProject* project = ObjectProject();
    try {
        object->SetPath(project != nullptr ? project->UnknownObjectPath()
                                           : std::string(DefaultUnknownObjectPath));
    } catch (const Error&) {
        // A path that cannot be made (too deep) leaves no object behind; the
        // caller treats it as no object for the communicator.
        if (ObjectRegistry == nullptr || ObjectRegistry->Remove(object) < 0) delete object;
        return nullptr;
    }
    if (TTreeNode* node = object->GroupNode(); node != nullptr && node->Data() != nullptr) {
        node->Data()->Add(object);
    } else {
        // Without a project tree there is no group to put it in; it stays
        // unknown all the same, so that it is never saved and goes away
        // with its last link.
        object->unknown_.store(true);
    }
    const std::int32_t number = UnknownObjectCounter.fetch_add(1) + 1;
    char name[128];
    std::snprintf(name, sizeof name, UnknownObjectNameFormat, static_cast<int>(number));
    object->SetName(name);
    object->SetPort(chosen);
    object->SetActive(true);
    return object;
}

TTreeNodeDataList::TFigures TTreeNodeDataList::Figures() const {
    TFigures figures;
    // Summed wide: the total of several counters is not itself a counter
    // and should not wrap.
    std::uint64_t int_rx = 0, int_tx = 0, ext_rx = 0, ext_tx = 0;
    {
        Guard guard(RegistryLock());
        Compact();
        figures.Count = static_cast<int>(items_.size());
        // The objects lie apart in memory and the walk reads a few bytes of
        // each: ask for the next ones' lines while this one is read.
        constexpr std::size_t kAhead = 8;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (i + kAhead < items_.size()) {
                const TTreeNodeData* next = items_[i + kAhead];
                __builtin_prefetch(&next->Links);
                __builtin_prefetch(&next->Traffic);
                __builtin_prefetch(&next->unknown_);
            }
            const TTreeNodeData* object = items_[i];
            if (object->Links.InViewLocked(vfAny)) ++figures.Linked;
            if (object->Unknown()) ++figures.Unknown;
            std::uint64_t counts[4];
            object->Traffic.ReadCounters(counts[0], counts[1], counts[2], counts[3]);
            int_rx += counts[0];
            int_tx += counts[1];
            ext_rx += counts[2];
            ext_tx += counts[3];
        }
    }
    figures.InternalText = std::to_string(int_rx) + " / " + std::to_string(int_tx);
    figures.ExternalText = std::to_string(ext_rx) + " / " + std::to_string(ext_tx);
    return figures;
}

int TTreeNodeDataList::CountInView(TViewFilter Filter) const {
    Guard guard(RegistryLock());
    Compact();
    int count = 0;
    for (const TTreeNodeData* object : items_) {
        if (object->Links.InViewLocked(Filter)) ++count;
    }
    return count;
}

void TTreeNodeDataList::RemoveIdleUnknownObjects() {
    Guard guard(RegistryLock());
    Compact();
    std::vector<TTreeNodeData*> idle;
    for (TTreeNodeData* object : items_) {
        // A pending slot is never filled while its current slot is empty,
        // so the current links and the modem decide.
        if (object->Unknown() && object->Links.Internal == nullptr &&
            object->Links.External == nullptr && object->Links.Modem == nullptr) {
            idle.push_back(object);
        }
    }
    for (TTreeNodeData* object : idle) {
        if (TTreeNode* node = object->GroupNode(); node != nullptr && node->Data() != nullptr) {
            node->Data()->Remove(object);
        }
        Remove(object);
    }
}

}  // namespace orvalis
