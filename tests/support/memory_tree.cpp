/*
 * Holds the nodes in levels of unique_ptr, one for the top and one inside each node, with plain
 * parent pointers leading back up. A node that has a parent is also entered in that parent's
 * by_name under its current text, so adding, renaming and taking out keep both in step. Deletion
 * is split in three: Release runs the handler and drops the data pointer, TakeOut unlinks the node
 * and moves the selection, and Destroy works down through the children. Sorting moves the owning
 * pointers and not the nodes, so the index and the selection stay valid.
 */
#include "tests/support/memory_tree.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "server/engine/object.h"

namespace orvalis::test {

namespace {

using Level = std::vector<std::unique_ptr<TMemoryTree::Node>>;

void SortLevel(Level& L) {
    std::stable_sort(L.begin(), L.end(), [](const auto& a, const auto& b) { return a->text < b->text; });
}

void SortAll(Level& L) {
    SortLevel(L);
    for (auto& node : L) SortAll(node->children);
}

void Collect(const Level& L, std::vector<TMemoryTree::Node*>& Out) {
    for (const auto& node : L) {
        Out.push_back(node.get());
        Collect(node->children, Out);
    }
}

// Looks the node up by its present text, so it has to run before that text changes. Siblings may
// share a text, hence the comparison by address among the equal entries.
void Unindex(TMemoryTree::Node* N) {
    if (N->parent == nullptr) return;
    auto& index = N->parent->by_name;
    for (auto [it, end] = index.equal_range(N->text); it != end; ++it) {
        if (it->second == N) {
            // Erasing invalidates the iterator, so the loop must end here and not step on.
            index.erase(it);
            return;
        }
    }
}

void Index(TMemoryTree::Node* N) {
    if (N->parent != nullptr) N->parent->by_name.emplace(N->text, N);
}

// The walk starts at N itself, so a node counts as below itself.
bool Below(const TMemoryTree::Node* N, const TMemoryTree::Node* Ancestor) {
    for (const TMemoryTree::Node* p = N; p != nullptr; p = p->parent)
        if (p == Ancestor) return true;
    return false;
}

}  // namespace

TMemoryTree::TMemoryTree() : TMemoryTree(ReleaseNodeData) {}

TMemoryTree::TMemoryTree(DeletionHandler OnDeletion) : on_deletion_(std::move(OnDeletion)) {}

TMemoryTree::~TMemoryTree() { Clear(); }

Level& TMemoryTree::Siblings(Node* Parent) { return Parent == nullptr ? top_ : Parent->children; }

// N must be in the level its parent pointer names. The selection moves first, while the neighbours
// can still be reached through the iterator: of A, B and C, taking out a selected B selects A, and
// taking out a selected A selects B. N keeps its parent pointer and its children.
std::unique_ptr<TMemoryTree::Node> TMemoryTree::TakeOut(Node* N) {
    Level& siblings = Siblings(N->parent);
    const auto at = std::find_if(siblings.begin(), siblings.end(),
                                 [N](const auto& n) { return n.get() == N; });
    if (selected_ == N) {
        // As a tree view moves its current item off a removed row.
        if (at != siblings.begin())
            selected_ = std::prev(at)->get();
        else if (std::next(at) != siblings.end())
            selected_ = std::next(at)->get();
        else
            selected_ = N->parent;
    } else if (selected_ != nullptr && Below(selected_, N)) {
        selected_ = nullptr;
    }
    Unindex(N);
    // Ownership leaves the slot before the erase, which would otherwise free the node.
    std::unique_ptr<Node> owned = std::move(*at);
    siblings.erase(at);
    return owned;
}

// The data pointer is cleared only after the handler, which can still read it. An empty handler is
// skipped.
void TMemoryTree::Release(Node* N) {
    if (on_deletion_) on_deletion_(N);
    N->data = nullptr;
}

// Expects N to have been released by the caller. Each child's handler runs before those of its own
// children, and N is freed on return.
void TMemoryTree::Destroy(std::unique_ptr<Node> N) {
    for (auto& child : N->children) {
        child->parent = nullptr;
        Release(child.get());
        Destroy(std::move(child));
    }
}

// Takes the front afresh each round, as TakeOut shortens the level. With two top-level nodes and
// the first selected, the selection goes to the second and then to its null parent, so none is
// left at the end.
void TMemoryTree::Clear() {
    while (!top_.empty()) {
        std::unique_ptr<Node> node = TakeOut(top_.front().get());
        Release(node.get());
        Destroy(std::move(node));
    }
}

void TMemoryTree::Delete(TTreeNode* N) {
    // Release has to come first: Destroy frees the node, so nothing may touch it afterwards.
    Release(AsNode(N));
    Destroy(TakeOut(AsNode(N)));
}

TTreeNode* TMemoryTree::AddFirst(const std::string& Text) {
    auto node = std::make_unique<Node>();
    node->text = Text;
    top_.insert(top_.begin(), std::move(node));
    return top_.front().get();
}

TTreeNode* TMemoryTree::AddChild(TTreeNode* Parent, const std::string& Text) {
    auto node = std::make_unique<Node>();
    node->text = Text;
    node->parent = AsNode(Parent);
    // Index reads both text and parent, so it follows their assignment. For a top-level node it
    // does nothing.
    Index(node.get());
    Level& siblings = Siblings(node->parent);
    // The child is not sorted in here; it stays last until SetText on a child of this parent, or
    // Sort, orders the level.
    siblings.push_back(std::move(node));
    return siblings.back().get();
}

void TMemoryTree::SetText(TTreeNode* N, const std::string& Text) {
    Node* node = AsNode(N);
    Unindex(node);
    node->text = Text;
    Index(node);
    if (node->parent != nullptr) SortLevel(node->parent->children);
}

void TMemoryTree::SetStateIndex(TTreeNode* N, int StateIndex) { AsNode(N)->state_index = StateIndex; }

void TMemoryTree::SetImages(TTreeNode* N, int Image, int SelectedImage) {
    AsNode(N)->image = Image;
    AsNode(N)->selected_image = SelectedImage;
}

void TMemoryTree::SetData(TTreeNode* N, TTreeNodeDataList* List) { AsNode(N)->data = List; }

TTreeNode* TMemoryTree::FindChild(const TTreeNode* Parent, const std::string& Text) const {
    // Top-level nodes are in no by_name, so a null parent finds nothing.
    if (Parent == nullptr) return nullptr;
    const Node* parent = AsNode(Parent);
    auto [it, end] = parent->by_name.equal_range(Text);
    if (it == end) return nullptr;
    Node* first = it->second;
    // A single match needs no walk. The order of equal entries in the multimap says nothing about
    // their order among the children, so duplicates do.
    if (std::next(it) == end) return first;
    // Two children of one name: the one nearer the top, as a walk finds it.
    for (const auto& child : parent->children) {
        if (child->text == Text) return child.get();
    }
    return first;
}

void TMemoryTree::Sort() { SortAll(top_); }

void TMemoryTree::Select(TTreeNode* N) { selected_ = AsNode(N); }

void TMemoryTree::Expand(TTreeNode* N) {
    if (N != nullptr) AsNode(N)->expanded = true;
}

std::vector<TMemoryTree::Node*> TMemoryTree::Children(const TTreeNode* Parent) const {
    std::vector<Node*> result;
    for (const auto& node : Parent == nullptr ? top_ : AsNode(Parent)->children) result.push_back(node.get());
    return result;
}

std::vector<TMemoryTree::Node*> TMemoryTree::AllNodes() const {
    std::vector<Node*> result;
    Collect(top_, result);
    return result;
}

std::vector<std::string> TMemoryTree::GroupPaths() const {
    std::vector<std::string> paths;
    // The walk starts with one backslash and each step adds another before the text: child A of
    // the root gives \\A, and its child B gives \\A\B. The root's own text is left out.
    std::function<void(const Node*, const std::string&)> walk = [&](const Node* node,
                                                                    const std::string& prefix) {
        for (const auto& child : node->children) {
            const std::string path = prefix + "\\" + child->text;
            paths.push_back(path);
            walk(child.get(), path);
        }
    };
    if (Root() != nullptr) walk(Root(), "\\");
    return paths;
}

}  // namespace orvalis::test
