#pragma once

#include "server/console/object_table_model.h"
#include "server/engine/object_links.h"

#include <QString>

#include <array>
#include <functional>
#include <utility>

namespace orvalis {

class ProgramEngine;
class TTreeNode;
class TTreeNodeData;
class TreeWidgetNode;
class TreeWidgetProjectTree;

// The rows and cells of the object table, computed from the project tree and
// the objects: a group row per group, a "[..]" row back to the parent, an
// object row with its identifier, ports, phones, traffic and comment.
// Fill() places the rows into the model, which signals only what changed;
// the model asks here for an object row's content when it needs it.
class ObjectTableRows {
public:
    ObjectTableRows(ObjectTableModel& model, TreeWidgetProjectTree& tree, ProgramEngine& engine);

    // The first and last row on screen, once the rows are placed.
    using ShownRows = std::function<std::pair<int, int>()>;

    // Fills the table for `view` (registry lock held) and brings the object
    // rows that `shownRows` gives (every row without it) up to date; the
    // others are computed when the model is asked for them. The cells of a
    // column that `columnVisible` calls hidden are not computed: they keep
    // their old text until the column is shown again.
    void Fill(TViewFilter view, const std::function<bool(int)>& columnVisible,
              const ShownRows& shownRows = nullptr);

private:
    // Every group with objects in view, each followed by those objects.
    void FillListViews();
    // The selected node's groups (the root's groups for the root), or its
    // parent row, child groups and objects.
    void FillSelectedView();
    // Clears the rows, unless the kept row is among them.
    void ClearUnlessKept();
    // A group node shows the open-group image while it is expanded.
    void ShowExpanded(TreeWidgetNode* node);
    void FillGroupItem(int row, TTreeNode* node);
    // A group row's caption in the list views, from its first object's group;
    // each level cut as shown, or `whole` (for a copy of the row).
    static QString PathCaption(TTreeNode* group, bool whole = false);
    void FillParentItem(int row, TTreeNode* node);
    // An object row's content, from its object.
    void FillObjectItem(TTreeNodeData* object, ObjectTableModel::Row& row) const;
    // Its caption (the name), phone number and comment cells, of each text
    // the first maxBytes.
    void FillTextCells(const TTreeNodeData* object, ObjectTableModel::Row& row, std::size_t maxBytes) const;

    ObjectTableModel& model_;
    TreeWidgetProjectTree& tree_;
    ProgramEngine& engine_;
    TViewFilter view_ = vfSelected;
    // Whether each column was wider than its minimum at the last fill.
    std::array<bool, ObjectTableModel::kColumns> column_visible_{};
};

}  // namespace orvalis
