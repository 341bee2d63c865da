#pragma once

#include "server/engine/object_links.h"

#include <functional>

namespace orvalis {

class ProgramEngine;
class ObjectTableModel;
class TTreeNode;
class TTreeNodeData;
class TreeWidgetProjectTree;

// The rows and cells of the object table, computed from the project tree and
// the objects: a group row per group, a "[..]" row back to the parent, an
// object row with its identifier, ports, phones, traffic and comment.
// Fill() places the rows into the model, which signals only what changed.
class ObjectTableRows {
public:
    ObjectTableRows(ObjectTableModel& model, TreeWidgetProjectTree& tree, ProgramEngine& engine);

    // Fills the table for `view` (registry lock held). The cells of a
    // column that `columnVisible` calls hidden are not computed: they keep
    // their old text until the column is shown again.
    void Fill(TViewFilter view, const std::function<bool(int)>& columnVisible);

private:
    // Every group with objects in view, each followed by those objects.
    void FillListViews();
    // The selected node's groups (the root's groups for the root), or its
    // parent row, child groups and objects.
    void FillSelectedView();
    void FillGroupItem(int row, TTreeNode* node);
    void FillParentItem(int row, TTreeNode* node);
    void FillObjectItem(int row, TTreeNodeData* object);

    ObjectTableModel& model_;
    TreeWidgetProjectTree& tree_;
    ProgramEngine& engine_;
    TViewFilter view_ = vfSelected;
    std::function<bool(int)> column_visible_;
};

}  // namespace orvalis
