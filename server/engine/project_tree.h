#pragma once

#include <string>

namespace orvalis {

class TTreeNodeDataList;

// State images that tell tree nodes and table rows apart.
inline constexpr int siGroup = 5;        // a closed group node; a group row of the table
inline constexpr int siObject = 6;       // an object row of the table
inline constexpr int siParentRow = 7;    // the "[..]" row of the table
inline constexpr int siProject = 11;     // the project root node
inline constexpr int siGroupOpen = 12;   // an open group node
inline constexpr int NoImage = -1;       // a node without image or selected image

// One node of the project tree as the engine sees it. Nodes belong to their
// tree (TProjectTree) and live until the tree deletes them; the engine keeps
// plain pointers to them (an object's group node) and never frees one.
// Main thread only, like the tree.
class TTreeNode {
public:
    virtual std::string Text() const = 0;
    virtual int StateIndex() const = 0;
    // nullptr for a top-level node (the project root).
    virtual TTreeNode* Parent() const = 0;
    // The list that hangs on the node: the root list of the project root, the
    // group list of a group node; nullptr before one is set.
    virtual TTreeNodeDataList* Data() const = 0;

protected:
    ~TTreeNode() = default;
};

// The project tree: the console implements it over its tree widget, the
// engine's tests with a plain in-memory tree. The engine builds the project
// root (the project file) and the group nodes (objects placing themselves by
// their group paths) through it.
//
// Every method runs in the main thread only.
class TProjectTree {
public:
    TProjectTree() = default;
    TProjectTree(const TProjectTree&) = delete;
    TProjectTree& operator=(const TProjectTree&) = delete;
    virtual ~TProjectTree() = default;

    // Deletes every node. Each deleted node goes through the tree's deletion
    // handler, which must call ReleaseNodeData (object.h) so that a
    // group's objects and list, and the root list, are freed with the node.
    virtual void Clear() = 0;
    // Adds a top-level node (the project root) with Text; no image, no data.
    virtual TTreeNode* AddFirst(const std::string& Text) = 0;
    // Adds a child of Parent with Text; no image, no data.
    virtual TTreeNode* AddChild(TTreeNode* Parent, const std::string& Text) = 0;
    // Changes the text of Node; the children of its parent are sorted again.
    virtual void SetText(TTreeNode* Node, const std::string& Text) = 0;
    virtual void SetStateIndex(TTreeNode* Node, int StateIndex) = 0;
    // Image and selected image; NoImage for none.
    virtual void SetImages(TTreeNode* Node, int Image, int SelectedImage) = 0;
    // Hangs List on Node; the tree does not own it (the deletion handler
    // frees it).
    virtual void SetData(TTreeNode* Node, TTreeNodeDataList* List) = 0;
    // The first child of Parent whose text equals Text exactly (case
    // counts), or nullptr.
    virtual TTreeNode* FindChild(const TTreeNode* Parent, const std::string& Text) const = 0;
    // Sorts the children of every node by text.
    virtual void Sort() = 0;
    virtual void Select(TTreeNode* Node) = 0;
    virtual void Expand(TTreeNode* Node) = 0;
};

}  // namespace orvalis
