#include "tests/support/memory_tree.h"

#include <algorithm>

#include "server/engine/object.h"

namespace orvalis::test {

namespace {

void SortLevel(std::vector<std::unique_ptr<TMemoryTree::Node>>& Level) {
    std::stable_sort(Level.begin(), Level.end(),
                     [](const auto& a, const auto& b) { return a->text < b->text; });
}

void SortAll(std::vector<std::unique_ptr<TMemoryTree::Node>>& Level) {
    SortLevel(Level);
    for (auto& node : Level) SortAll(node->children);
}

void Collect(const std::vector<std::unique_ptr<TMemoryTree::Node>>& Level,
             std::vector<TMemoryTree::Node*>& Out) {
    for (const auto& node : Level) {
        Out.push_back(node.get());
        Collect(node->children, Out);
    }
}

}  // namespace

TMemoryTree::~TMemoryTree() { Clear(); }

std::vector<std::unique_ptr<TMemoryTree::Node>>& TMemoryTree::Siblings(Node* Parent) {
    return Parent == nullptr ? top_ : Parent->children;
}

void TMemoryTree::ReleaseSubtree(Node* Subtree) {
    for (auto& child : Subtree->children) ReleaseSubtree(child.get());
    if (selected_ == Subtree) selected_ = nullptr;
    ReleaseNodeData(Subtree);
    Subtree->data = nullptr;
}

void TMemoryTree::Clear() {
    while (!top_.empty()) Delete(top_.back().get());
}

TTreeNode* TMemoryTree::AddFirst(const std::string& Text) {
    auto node = std::make_unique<Node>();
    node->text = Text;
    top_.push_back(std::move(node));
    return top_.back().get();
}

TTreeNode* TMemoryTree::AddChild(TTreeNode* Parent, const std::string& Text) {
    Node* parent = AsNode(Parent);
    auto node = std::make_unique<Node>();
    node->text = Text;
    node->parent = parent;
    parent->children.push_back(std::move(node));
    return parent->children.back().get();
}

void TMemoryTree::SetText(TTreeNode* Node, const std::string& Text) {
    TMemoryTree::Node* node = AsNode(Node);
    node->text = Text;
    SortLevel(Siblings(node->parent));
}

void TMemoryTree::SetStateIndex(TTreeNode* Node, int StateIndex) {
    AsNode(Node)->state_index = StateIndex;
}

void TMemoryTree::SetImages(TTreeNode* Node, int Image, int SelectedImage) {
    AsNode(Node)->image = Image;
    AsNode(Node)->selected_image = SelectedImage;
}

void TMemoryTree::SetData(TTreeNode* Node, TTreeNodeDataList* List) { AsNode(Node)->data = List; }

TTreeNode* TMemoryTree::FindChild(const TTreeNode* Parent, const std::string& Text) const {
    for (const auto& child : AsNode(Parent)->children) {
        if (child->text == Text) return child.get();
    }
    return nullptr;
}

void TMemoryTree::Sort() { SortAll(top_); }

void TMemoryTree::Select(TTreeNode* Node) { selected_ = Node; }

void TMemoryTree::Expand(TTreeNode* Node) { AsNode(Node)->expanded = true; }

void TMemoryTree::Delete(TTreeNode* Node) {
    TMemoryTree::Node* node = AsNode(Node);
    ReleaseSubtree(node);
    auto& siblings = Siblings(node->parent);
    siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                                [node](const auto& n) { return n.get() == node; }));
}

std::vector<TMemoryTree::Node*> TMemoryTree::Children(const TTreeNode* Parent) const {
    std::vector<Node*> result;
    const auto& level = Parent == nullptr ? top_ : AsNode(Parent)->children;
    for (const auto& node : level) result.push_back(node.get());
    return result;
}

std::vector<TMemoryTree::Node*> TMemoryTree::AllNodes() const {
    std::vector<Node*> result;
    Collect(top_, result);
    return result;
}

}  // namespace orvalis::test
