#pragma once

#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <QString>

#include <string>

class QPoint;
class QTreeWidgetItem;

namespace orvalis {

class InPlaceEditDelegate;
class ProgramEngine;
class TSDIAppForm;
class TTreeNode;
class TTreeNodeData;
class TreeWidgetNode;

// Editing the project in the main window's tree and table: new groups and
// objects, object parameters, removing, renaming (through the group name
// dialog and in place), moving objects by drag and drop, what clicks and
// keys do in the two views, the tree's deletion handler and the removal of
// unknown objects that have lost every link. Every change needs
// administrator mode and ends by setting the project's Modified flag.
class TreeTableEditing : public QObject {
public:
    TreeTableEditing(TSDIAppForm& form, ProgramEngine& engine);

    // Sets up in-place editing, dragging, the drops and the keys of the
    // tree and the table.
    void ConnectEditing();

    // Ends an open in-place editor of the tree or the table as the operator
    // leaving it would, so that the typed name counts. The commands that
    // replace, save or end the project, and the window's close, come here
    // first. False when the name was refused (its message shown).
    bool EndInPlaceEdits();
    // The same for the table alone, whose rows a change of its view replaces.
    bool EndTableEdit();

    // The housekeeping timer's handler: frees unknown objects without links
    // (not while a dialog edits an object) and forgets their rows.
    void RemoveIdleUnknownObjects();
    // The deletion handler of the project tree.
    void TreeView1Deletion(TreeWidgetNode* node);

    // Commands.
    void AddNewGroupActionExecute();
    void AddNewObjectActionExecute();
    void ParamsObjectActionExecute();
    void RemoveSelectActionExecute();
    void RenameTreeNodeNameActionExecute();
    // The group that a new group goes under (nullptr: none), from the focus
    // and the selection.
    TTreeNode* NewGroupParent() const;
    // Adds the group `name` under `parent`, selects it and sorts the tree;
    // returns it (nullptr when the name is not a group name).
    TTreeNode* AddGroup(TTreeNode* parent, const QString& name);

    // A click in the tree selects the node's row in a list view.
    void TreeView1Click();
    // The right button selects and focuses the node under the mouse.
    void TreeView1MouseDown(const QPoint& position);

protected:
    // Drops on the tree and the table; Enter and F2 in the table.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // In-place editing: whether it may start; the text entered. The views'
    // editors come here.
    bool TreeView1Editing(QTreeWidgetItem* node) const;
    void TreeView1Edited(QTreeWidgetItem* node, const QString& text);
    bool ListView1Editing(int row) const;
    void ListView1Edited(int row, const QString& text);
    // Double clicks in the tree and the table (and Enter in the table).
    void TreeView1DblClick();
    void ListView1DblClick();
    // Dragging the table's selected object row over a tree node or a table
    // row: whether it may be dropped there; dropping it. The views' drag
    // events come here.
    bool TreeView1DragOver(QTreeWidgetItem* target) const;
    void TreeView1DragDrop(QTreeWidgetItem* target);
    bool ListView1DragOver(int row) const;
    void ListView1DragDrop(int row);
    // Renames group `node` to the group name in `text` and sets Modified;
    // false when the text is no group name or the name stays as it was.
    bool RenameGroup(TTreeNode* node, const QString& text);
    // The node's group path; whether it is the group of unknown objects.
    std::string NodePath(const TTreeNode* node) const;
    bool IsUnknownGroup(const TTreeNode* node) const;
    // The group that the focused control's chosen item is or lies in
    // (nullptr: none): where a new group or object goes.
    TTreeNode* FocusedGroup() const;
    // The group that a new object goes into (nullptr: none), from the focus
    // and the selection.
    TTreeNode* NewObjectGroup() const;
    // Renames the project file on disk (never over another file) and the
    // project; returns the new file-name part.
    QString RenameProjectFile(const QString& name);
    // The object the table's selected row shows, when it may be dropped.
    TTreeNodeData* DraggedObject() const;
    // Whether `group` may receive a dragged `object`.
    bool MayReceive(const TTreeNodeData* object, const TTreeNode* group) const;
    // Takes `object` out of its group's list and puts it into `group`'s list
    // at `index` (the end for -1) or, with `before`, just before that
    // object; makes `group` its group; sets Modified.
    void MoveObject(TTreeNodeData* object, TTreeNode* group, int index, TTreeNodeData* before = nullptr);

    TSDIAppForm& form_;
    ProgramEngine& engine_;
    // While a dialog edits an object, the housekeeping frees no object:
    // HoldObjects() counts one more such dialog until its result goes.
    auto HoldObjects() {
        ++editing_object_;
        return qScopeGuard([this] { --editing_object_; });
    }
    int editing_object_ = 0;
    // The views' editing delegates.
    QPointer<InPlaceEditDelegate> tree_delegate_;
    QPointer<InPlaceEditDelegate> table_delegate_;
    // Set when an edited name was refused since EndInPlaceEdits began.
    bool refused_ = false;
    // The object a drag in progress carries.
    TTreeNodeData* drag_object_ = nullptr;
};

}  // namespace orvalis
