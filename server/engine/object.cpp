#include "server/engine/object.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "server/engine/default_password.h"
#include "server/engine/object_project.h"
#include "server/engine/object_registry.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/project_tree.h"
#include "server/engine/text_helpers.h"
#include "server/engine/utf8_chars.h"

namespace orvalis {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The non-empty items of a backslash-separated path.
std::vector<std::string> PathItems(const std::string& Path) {
    std::vector<std::string> items;
    for (std::string& piece : SplitString(Path, '\\')) {
        if (!piece.empty()) items.push_back(std::move(piece));
    }
    return items;
}

constexpr char CommentLineFeed = 11;
constexpr char CommentCarriageReturn = 12;

}  // namespace

std::string GroupDepthMessage(std::size_t Depth) {
    return "Группы вложены слишком глубоко: уровней вложенности " + std::to_string(Depth) +
           ", допускается не более " + std::to_string(MaxGroupDepth);
}

std::size_t GroupPathDepth(std::string_view Path) {
    std::size_t depth = 0;
    for (std::size_t pos = 0; pos <= Path.size();) {
        const std::size_t end = std::min(Path.find('\\', pos), Path.size());
        depth += end > pos;
        pos = end + 1;
    }
    return depth;
}

bool SamePath(const std::string& A, const std::string& B) {
    return PathItems(A) == PathItems(B);
}

// TPhoneBook

TPhoneBook::TPhoneBook(TTreeNodeData* Owner) : owner_(Owner) {}

std::string TPhoneBook::Phone1(std::size_t MaxBytes) const {
    Guard guard(RegistryLock());
    return phone1_.substr(0, MaxBytes);
}

std::string TPhoneBook::Phone2(std::size_t MaxBytes) const {
    Guard guard(RegistryLock());
    return phone2_.substr(0, MaxBytes);
}

void TPhoneBook::SetPhone1(const std::string& Number) {
    Guard guard(RegistryLock());
    phone1_ = Number;
}

void TPhoneBook::SetPhone2(const std::string& Number) {
    Guard guard(RegistryLock());
    phone2_ = Number;
}

void TPhoneBook::Clear() {
    Guard guard(RegistryLock());
    phone1_.clear();
    phone2_.clear();
}

std::string TPhoneBook::AsText() const {
    Guard guard(RegistryLock());
    return phone1_ + "," + phone2_;
}

void TPhoneBook::SetAsText(const std::string& Text) {
    if (Text.empty()) {
        Clear();
        return;
    }
    // Only the first two pieces are kept: a text of millions of commas must
    // not become a list of millions of pieces.
    const std::string_view text(Text);
    const std::size_t first = text.find(',');
    const std::size_t second = first == std::string_view::npos ? first : text.find(',', first + 1);
    // A second piece is one before another comma, or a rest that is not empty.
    const bool two = first != std::string_view::npos && (second != std::string_view::npos || first + 1 < text.size());
    Guard guard(RegistryLock());
    phone1_ = Trim(text.substr(0, first));
    if (two) phone2_ = Trim(text.substr(first + 1, second == std::string_view::npos ? second : second - first - 1));
}

// TTreeNodeData

TTreeNodeData::TTreeNodeData() : Links(this), Traffic(this), PhoneBook(this) {
    SetDefaults();
    Register();
}

TTreeNodeData::TTreeNodeData(TTreeNode* Node) : TTreeNodeData() { group_node_ = Node; }

void TTreeNodeData::Register() {
    Guard guard(RegistryLock());
    if (ObjectRegistry != nullptr) ObjectRegistry->Add(this);
}

TTreeNodeData::~TTreeNodeData() {
    Guard guard(RegistryLock());
    // Out of the registry first, so that no thread finds the object while it
    // is taken apart; the registry makes contexts and modems let go of it.
    // When the registry is what frees it, that is done already.
    if (!destroying_.exchange(true)) {
        try {
            if (ObjectRegistry != nullptr) ObjectRegistry->Remove(this);
        } catch (...) {
            // A modem or context that fails to let go must not stop the rest.
        }
    }
    try {
        port_.store(ExchangePort(port_.load(), 0));
    } catch (...) {
    }
    Links.Clear();
}

std::string TTreeNodeData::Name(std::size_t MaxBytes) const {
    Guard guard(RegistryLock());
    return name_.substr(0, MaxBytes);
}

std::string TTreeNodeData::ShownName() const {
    Guard guard(RegistryLock());
    return Utf8Shown(name_);
}

std::string TTreeNodeData::Id() const {
    Guard guard(RegistryLock());
    return id_;
}

std::string TTreeNodeData::Password() const {
    Guard guard(RegistryLock());
    return password_;
}

std::string TTreeNodeData::Comments(std::size_t MaxBytes) const {
    Guard guard(RegistryLock());
    return comments_.substr(0, MaxBytes);
}

void TTreeNodeData::SetDefaults() {
    SetName(DefaultObjectName);
    SetPassword(DefaultPassword());
    SetPort(0);
    SetId(NoIdentifier);
    Links.Clear();
    Traffic.Reset();
    PhoneBook.Clear();
}

void TTreeNodeData::SetName(const std::string& Text) {
    {
        Guard guard(RegistryLock());
        if (Text == name_) return;
    }
    std::string name(Trim(Text));
    if (name.empty() || name.find('\\') != std::string::npos) {
        throw Error(InvalidObjectNameMessage);
    }
    // The counts not yet written belong to the section of the name left.
    if (group_node_ != nullptr) Traffic.HandOver(GetFullName());
    {
        Guard guard(RegistryLock());
        name_ = std::move(name);
    }
    // The name is part of the object's statistics section.
    Traffic.Load();
}

void TTreeNodeData::SetId(const std::string& Text) {
    std::string id = Utf8Justify(Text, 10, '0', true);
    Guard guard(RegistryLock());
    id_ = std::move(id);
}

void TTreeNodeData::SetPassword(const std::string& Text) {
    std::string password = Utf8Justify(Text, 6, '0', false);
    Guard guard(RegistryLock());
    password_ = std::move(password);
}

void TTreeNodeData::SetPort(std::int32_t NewPort) {
    Guard guard(RegistryLock());
    port_.store(ExchangePort(port_.load(), NewPort));
}

std::int32_t TTreeNodeData::ExchangePort(std::int32_t OldPort, std::int32_t NewPort) {
    std::lock_guard<std::mutex> ports_guard(PortListLock());
    const bool last_holder = OldPort <= 0 || PortHolds == nullptr || PortHolds->Release(OldPort);
    std::int32_t result;
    if (FreePorts == nullptr) {
        result = NewPort <= 0 ? 0 : OldPort;
    } else {
        // External and unknown-object ports are never free for objects, even
        // after an object (an unknown one above all) has held one.
        const auto special = [](std::int32_t port) {
            return (ExternalPorts != nullptr && ExternalPorts->IndexOf(port) >= 0) ||
                   (UnknownObjectsPortList != nullptr && UnknownObjectsPortList->IndexOf(port) >= 0);
        };
        if (last_holder && OldPort > TIntList::LowBound && OldPort < TIntList::HighBound &&
            FreePorts->IndexOf(OldPort) < 0 && !special(OldPort)) {
            FreePorts->Add(OldPort);
        }
        if (NewPort <= 0) {
            result = 0;
        } else if (FreePorts->Count() == 0) {
            result = OldPort;
        } else {
            FreePorts->Delete(NewPort, -1);
            result = NewPort;
        }
    }
    if (result > 0 && PortHolds != nullptr) PortHolds->Take(result);
    return result;
}

std::string TTreeNodeData::GetComment() const {
    std::string text = Comments();
    for (char& c : text) {
        if (c == CommentLineFeed) c = '\n';
        else if (c == CommentCarriageReturn) c = '\r';
    }
    return text;
}

void TTreeNodeData::SetComment(std::string Text) {
    // Changed in place: a comment read from a file may be very long.
    for (char& c : Text) {
        if (c == '\n') c = CommentLineFeed;
        else if (c == '\r') c = CommentCarriageReturn;
    }
    Guard guard(RegistryLock());
    comments_ = std::move(Text);
}

std::string TTreeNodeData::GetPath() const {
    if (group_node_ == nullptr) return {};
    // Names gathered upwards and joined once: building the text by putting
    // each parent in front would copy a long path once per level.
    std::vector<std::string> names{group_node_->Text()};
    for (const TTreeNode* parent = group_node_->Parent();
         parent != nullptr && parent->StateIndex() != siProject; parent = parent->Parent()) {
        names.push_back(parent->Text());
    }
    std::string path = "\\\\";
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (name != names.rbegin()) path += '\\';
        path += *name;
    }
    return path;
}

std::string TTreeNodeData::GetFullName() const {
    const std::string path = GetPath();
    if (path.empty()) return {};
    return path + "\\" + Name();
}

void TTreeNodeData::SetGroupNode(TTreeNode* Node) {
    // The counts not yet written belong to the section of the group left.
    if (group_node_ != nullptr) Traffic.HandOver(GetFullName());
    group_node_ = Node;
    const TObjectProject* project = ObjectProject();
    const std::string unknown_path =
        project != nullptr ? project->UnknownObjectPath() : std::string(DefaultUnknownObjectPath);
    {
        Guard guard(RegistryLock());
        unknown_.store(SamePath(GetPath(), unknown_path));
    }
    if (Node != nullptr) Traffic.Load();
}

void TTreeNodeData::SetPath(const std::string& PathText) {
    if (PathText == GetPath()) return;
    const std::vector<std::string> items = PathItems(PathText);
    // Refused before any node is made, so a refused path leaves the tree as it was.
    if (items.size() > static_cast<std::size_t>(MaxGroupDepth)) throw Error(GroupDepthMessage(items.size()));
    const TObjectProject* project = ObjectProject();
    TProjectTree* tree = project != nullptr ? project->TreeView() : nullptr;
    TTreeNode* root = project != nullptr ? project->RootNode() : nullptr;
    if (items.empty() || tree == nullptr || root == nullptr) {
        // Without a project tree there are no groups to be put in.
        SetGroupNode(nullptr);
        return;
    }
    TTreeNode* node = root;
    for (const std::string& item : items) {
        TTreeNode* child = tree->FindChild(node, item);
        if (child == nullptr) {
            child = tree->AddChild(node, item);
            tree->SetStateIndex(child, siGroup);
            tree->SetImages(child, NoImage, NoImage);
            tree->SetData(child, new TTreeNodeDataList(false));
            if (node == root && root->Data() != nullptr) root->Data()->AddNode(child);
        }
        node = child;
    }
    // SetGroupNode loads the statistics for the new place.
    SetGroupNode(node);
}

TTreeNode* TTreeNodeData::FindChildNode(const TTreeNode* Node, const std::string& Name) {
    const TObjectProject* project = ObjectProject();
    TProjectTree* tree = project != nullptr ? project->TreeView() : nullptr;
    if (tree == nullptr || Node == nullptr) return nullptr;
    return tree->FindChild(Node, Name);
}

bool TTreeNodeData::GetGroupExpanded() const {
    if (group_node_ == nullptr || group_node_->Data() == nullptr) return false;
    return group_node_->Data()->Expanded();
}

void TTreeNodeData::SetGroupExpanded(bool Value) {
    if (group_node_ == nullptr || group_node_->Data() == nullptr) return;
    group_node_->Data()->SetExpanded(Value);
}

bool TTreeNodeData::InView(TViewFilter Filter) const {
    if (Filter >= vfInternal && GetGroupExpanded()) {
        // An opened group shows all its objects once one of them is connected.
        return group_node_->Data()->CountInView(vfAny) > 0;
    }
    return Links.InView(Filter);
}

void ReleaseNodeData(TTreeNode* Node) {
    if (Node == nullptr) return;
    TTreeNodeDataList* list = Node->Data();
    if (list == nullptr) return;
    if (Node->StateIndex() != siProject) {
        std::vector<TTreeNodeData*> objects;
        {
            Guard guard(RegistryLock());
            objects = list->Items();
            list->Clear();
            // The registry owns the objects and frees what it loses; once it
            // is gone its objects are gone with it.
            if (ObjectRegistry != nullptr) {
                for (TTreeNodeData* object : objects) ObjectRegistry->Remove(object);
            }
        }
    }
    delete list;
}

}  // namespace orvalis
