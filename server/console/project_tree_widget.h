#pragma once

#include "server/engine/project_tree.h"

#include <QMetaObject>
#include <QMultiHash>
#include <QString>
#include <QTreeWidgetItem>

#include <functional>

class QTreeWidget;

namespace orvalis {

// A node of the console's project tree: a tree widget item that the engine
// sees as a TTreeNode.
class TreeWidgetNode final : public QTreeWidgetItem, public TTreeNode {
public:
    using DeletionHandler = std::function<void(TreeWidgetNode*)>;

    TreeWidgetNode(const QString& text, const DeletionHandler* onDeletion);
    // Runs the deletion handler before the children go.
    ~TreeWidgetNode() override;

    std::string Text() const override;
    int StateIndex() const override { return state_index_; }
    TTreeNode* Parent() const override;
    TTreeNodeDataList* Data() const override { return data_; }

    void SetStateIndex(int index);
    void SetData(TTreeNodeDataList* list) { data_ = list; }

    // The platform's locale-aware, case-sensitive order of the texts.
    bool operator<(const QTreeWidgetItem& other) const override;

    // A change of the text of column 0, by whatever path, moves the node in
    // its parent's index of children by name.
    void setData(int column, int role, const QVariant& value) override;

    // Children from this many on are found through an index by their text;
    // fewer are walked, so that a node of a few children (every group of a
    // deep chain) costs no index.
    static constexpr int IndexFrom = 16;

    // The first child whose text is text exactly (case counts), or nullptr;
    // found in the index where there is one, not by a walk through the
    // children.
    TreeWidgetNode* FindChild(const QString& text) const;
    // Puts child, just added below this node, into the index (once) where
    // there is one.
    void IndexChild(TreeWidgetNode* child);
    // Takes child, about to leave this node, out of the index.
    void UnindexChild(TreeWidgetNode* child);

private:
    TreeWidgetNode* ParentNode() const;
    // Builds the index anew from the children: for children added or taken
    // away other than through the project tree.
    void RebuildIndex() const;

    int state_index_ = NoImage;
    TTreeNodeDataList* data_ = nullptr;
    const DeletionHandler* on_deletion_;
    // The children by their text, once they are IndexFrom or more (empty
    // before): a project may hold 100,000 sibling groups, and each one
    // loaded looks for its name among them.
    mutable QMultiHash<QString, TreeWidgetNode*> children_by_name_;
};

// The project tree over a QTreeWidget. Deleting a node (here, by the engine
// or through the widget) runs the deletion handler for it and then for the
// nodes below it.
class TreeWidgetProjectTree final : public TProjectTree {
public:
    TreeWidgetProjectTree(QTreeWidget* widget, TreeWidgetNode::DeletionHandler onDeletion);
    ~TreeWidgetProjectTree() override;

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

    // The selected node, or nullptr.
    TreeWidgetNode* Selected() const;
    // Calls visit for every node in tree order (a node before its children).
    void ForEach(const std::function<void(TreeWidgetNode*)>& visit) const;

    static TreeWidgetNode* Cast(TTreeNode* node) { return static_cast<TreeWidgetNode*>(node); }
    static TreeWidgetNode* Cast(QTreeWidgetItem* item) { return static_cast<TreeWidgetNode*>(item); }

private:
    QTreeWidget* widget_;
    TreeWidgetNode::DeletionHandler on_deletion_;
    // Children taken or put in by Qt's own calls (a move inside the widget)
    // keep their parents' indexes whole.
    QMetaObject::Connection on_removing_;
    QMetaObject::Connection on_inserted_;
};

}  // namespace orvalis
