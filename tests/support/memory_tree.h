#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/engine/project_tree.h"

namespace orvalis::test {

// The project tree in memory, behaving for the engine as the console's tree
// widget (TreeWidgetProjectTree) does:
// - AddFirst puts the node before the other top-level nodes, AddChild after
//   the other children (a null parent makes a top-level node);
// - SetText sorts the children of the node's parent again (a top-level node
//   is not moved), Sort sorts every level, the top one too; sorting is
//   stable, by the texts' bytes (the console's order in the C locale);
// - deleting a node runs the deletion handler for it while it still hangs
//   in the tree, then for its children, each already cut from its parent;
//   Clear deletes the top-level nodes first to last, each taken out of the
//   tree before its handler runs;
// - a deleted selected node passes the selection to the sibling above it,
//   else the one below, else its parent; a selection below a deleted node
//   is dropped.
// The deletion handler is ReleaseNodeData unless one is given. A node's text
// and children change only through the tree.
class TMemoryTree final : public TProjectTree {
public:
    class Node final : public TTreeNode {
    public:
        std::string Text() const override { return text; }
        int StateIndex() const override { return state_index; }
        TTreeNode* Parent() const override { return parent; }
        TTreeNodeDataList* Data() const override { return data; }

        std::string text;
        int state_index = NoImage;
        int image = NoImage;
        int selected_image = NoImage;
        bool expanded = false;
        Node* parent = nullptr;
        TTreeNodeDataList* data = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        // The children by their text, kept by the tree as the console's tree
        // keeps its own: loading many sibling groups finds each by name
        // without a walk through the others.
        std::unordered_multimap<std::string, Node*> by_name;
    };
    using DeletionHandler = std::function<void(TTreeNode*)>;

    TMemoryTree();
    explicit TMemoryTree(DeletionHandler OnDeletion);
    ~TMemoryTree() override;

    void Clear() override;
    TTreeNode* AddFirst(const std::string& Text) override;
    TTreeNode* AddChild(TTreeNode* Parent, const std::string& Text) override;
    void SetText(TTreeNode* Node, const std::string& Text) override;
    void SetStateIndex(TTreeNode* Node, int StateIndex) override;
    void SetImages(TTreeNode* Node, int Image, int SelectedImage) override;
    void SetData(TTreeNode* Node, TTreeNodeDataList* List) override;
    TTreeNode* FindChild(const TTreeNode* Parent, const std::string& Text) const override;
    void Sort() override;
    void Select(TTreeNode* Node) override;
    void Expand(TTreeNode* Node) override;

    // Deletes Node and everything below it, as deleting a tree widget item does.
    void Delete(TTreeNode* Node);

    // The first top-level node (the project root), or nullptr.
    Node* Root() const { return top_.empty() ? nullptr : top_.front().get(); }
    // The children of a node (the top-level nodes for nullptr).
    std::vector<Node*> Children(const TTreeNode* Parent) const;
    // Every node, depth first in tree order.
    std::vector<Node*> AllNodes() const;
    // The group nodes below the root, depth first, as "\\A\B" paths.
    std::vector<std::string> GroupPaths() const;
    Node* Selected() const { return selected_; }

    static Node* AsNode(TTreeNode* N) { return static_cast<Node*>(N); }
    static const Node* AsNode(const TTreeNode* N) { return static_cast<const Node*>(N); }

private:
    std::vector<std::unique_ptr<Node>>& Siblings(Node* Parent);
    std::unique_ptr<Node> TakeOut(Node* N);
    void Release(Node* N);
    void Destroy(std::unique_ptr<Node> N);

    DeletionHandler on_deletion_;
    std::vector<std::unique_ptr<Node>> top_;
    Node* selected_ = nullptr;
};

}  // namespace orvalis::test
