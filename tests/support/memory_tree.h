#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/engine/project_tree.h"

namespace orvalis::test {

// The project tree in memory, as the console's tree widget would hold it:
// nodes with text, state image, images, data and children, kept in the
// order of their texts (byte order) whenever a text changes or Sort runs.
// Deleting a node runs the engine's deletion handling (ReleaseNodeData) for
// it and every node below it, as the console's deletion handler does.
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
    };

    TMemoryTree() = default;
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

    // Deletes Node and everything below it (the deepest nodes first).
    void Delete(TTreeNode* Node);

    const std::vector<std::unique_ptr<Node>>& TopNodes() const { return top_; }
    // The children of a node (of the top level for nullptr).
    std::vector<Node*> Children(const TTreeNode* Parent) const;
    // Every node, depth first in tree order.
    std::vector<Node*> AllNodes() const;
    TTreeNode* Selected() const { return selected_; }
    static Node* AsNode(TTreeNode* Node) { return static_cast<TMemoryTree::Node*>(Node); }
    static const Node* AsNode(const TTreeNode* Node) {
        return static_cast<const TMemoryTree::Node*>(Node);
    }

private:
    std::vector<std::unique_ptr<Node>>& Siblings(Node* Parent);
    void ReleaseSubtree(Node* Subtree);

    std::vector<std::unique_ptr<Node>> top_;
    TTreeNode* selected_ = nullptr;
};

}  // namespace orvalis::test
