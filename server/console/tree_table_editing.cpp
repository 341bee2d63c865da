#include "server/console/tree_table_editing.h"

#include "server/console/main_window.h"

#include "platform/error.h"
#include "platform/files.h"
#include "server/console/dialog_helpers.h"
#include "server/console/console_common.h"
#include "server/console/group_name_dialog.h"
#include "server/console/object_params_dialog.h"
#include "server/console/in_place_edit_delegate.h"
#include "server/console/object_table_model.h"
#include "server/console/program_engine.h"
#include "server/console/project_tree_widget.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"

#include <QAction>
#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QTableView>
#include <QTreeWidget>
#include <QWindow>

#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvalis {
namespace {

// Puts `object` at `index` of a group list (at the end for an index outside
// it). Registry lock held.
void InsertAt(TTreeNodeDataList* list, int index, TTreeNodeData* object) {
    if (index < 0 || index >= list->Count()) {
        list->Add(object);
        return;
    }
    std::vector<TTreeNodeData*> tail(list->Items().begin() + index, list->Items().end());
    while (list->Count() > index) list->Delete(list->Count() - 1);
    list->Add(object);
    for (TTreeNodeData* item : tail) list->Add(item);
}

}  // namespace

TreeTableEditing::TreeTableEditing(TSDIAppForm& form, ProgramEngine& engine)
    : form_(form), engine_(engine) {}

bool TreeTableEditing::RenameGroup(TTreeNode* node, const QString& text) {
    const QString name = GroupName(text);
    if (name.isEmpty() || FromUtf8(node->Text()) == name) return false;
    TfrmNewDirectory::CheckSiblingName(node->Parent(), node, name);
    form_.ProjectTree().SetText(node, ToUtf8(name));
    engine_.SetModified(true);
    return true;
}

std::string TreeTableEditing::NodePath(const TTreeNode* node) const {
    if (node == nullptr || node->StateIndex() == siProject) return {};
    std::string path = node->Text();
    for (const TTreeNode* p = node->Parent(); p != nullptr && p->StateIndex() != siProject; p = p->Parent())
        path = p->Text() + "\\" + path;
    return "\\\\" + path;
}

bool TreeTableEditing::IsUnknownGroup(const TTreeNode* node) const {
    return node != nullptr && SamePath(NodePath(node), engine_.UnknownObjectPath());
}

void TreeTableEditing::TreeView1Deletion(TreeWidgetNode* node) {
    if (node->StateIndex() == siProject) {
        // The whole tree goes; each group below comes here on its own.
        form_.ForgetAllRows();
    } else {
        form_.ForgetItem(static_cast<const TTreeNode*>(node));
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        if (TTreeNodeDataList* list = node->Data())
            for (TTreeNodeData* object : list->Items()) form_.ForgetItem(object);
    }
    ReleaseNodeData(node);
}

void TreeTableEditing::RemoveIdleUnknownObjects() {
    // A dialog holds an object it edits; the pass after it closes frees it.
    if (ObjectRegistry == nullptr || editing_object_ > 0) return;
    std::vector<TTreeNodeData*> unknown;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        for (TTreeNodeData* object : ObjectRegistry->Items())
            if (object->Unknown()) unknown.push_back(object);
    }
    if (unknown.empty()) return;
    ObjectRegistry->RemoveIdleUnknownObjects();
    std::unordered_set<const TTreeNodeData*> left;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        left.insert(ObjectRegistry->Items().begin(), ObjectRegistry->Items().end());
    }
    // No row and no monitor may keep a freed object.
    for (TTreeNodeData* object : unknown) {
        if (left.count(object) != 0) continue;
        form_.ForgetItem(object);
    }
}

void TreeTableEditing::RemoveSelectActionExecute() {
    // Every change needs administrator mode; a key press between two rule
    // runs is refused without a message.
    if (!engine_.AdminMode()) return;
    TTreeNode* root = engine_.RootNode();
    // A group may go only while no connection can use its objects, an
    // object only while it is not active.
    const bool stopped = engine_.ServerState() == ssStopped;
    auto removeGroup = [&](TTreeNode* node) {
        if (node == nullptr || node == root || !stopped) return false;
        {
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            if (node->Parent() == root && root != nullptr && root->Data() != nullptr)
                root->Data()->RemoveNode(node);
        }
        // The tree deletes the nodes below it too, each through the
        // deletion handler.
        delete TreeWidgetProjectTree::Cast(node);
        return true;
    };
    // Only what the operator sees chosen in the focused control goes: the
    // enabled state may be a refresh old, and a tree node in an in-place
    // edit leaves the focus in its editor.
    if (form_.TreeFocused()) {
        if (!removeGroup(form_.ProjectTree().Selected())) return;
    } else if (form_.TableFocused()) {
        int row = form_.SelectedRow();
        switch (form_.TableModel()->KindAt(row)) {
        case siGroup:
            if (!removeGroup(form_.TableModel()->NodeAt(row))) return;
            break;
        case siObject: {
            TTreeNodeData* object = form_.TableModel()->ObjectAt(row);
            if (object->Active()) return;
            form_.ForgetItem(object);
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            if (object->GroupNode() != nullptr && object->GroupNode()->Data() != nullptr)
                object->GroupNode()->Data()->Remove(object);
            ObjectRegistry->Remove(object);  // frees it
            break;
        }
        default:
            break;  // the parent row or no row: nothing is removed
        }
    } else {
        return;
    }
    engine_.SetModified(true);
}

TTreeNode* TreeTableEditing::FocusedGroup() const {
    if (form_.TreeFocused()) return form_.ProjectTree().Selected();
    if (!form_.TableFocused()) return nullptr;
    const int row = form_.SelectedRow();
    switch (form_.TableModel()->KindAt(row)) {
        case siGroup:
            // The selected view shows a group's child groups: their parent
            // is the group in view.
            return form_.ViewStyle() == vfSelected ? form_.TableModel()->NodeAt(row)->Parent()
                                                  : form_.TableModel()->NodeAt(row);
        case siObject:
            return form_.TableModel()->ObjectAt(row)->GroupNode();
        case siParentRow:
            return form_.ProjectTree().Selected();
        default:
            return nullptr;
    }
}

TTreeNode* TreeTableEditing::NewGroupParent() const {
    TTreeNode* group = FocusedGroup();
    return group != nullptr ? group : engine_.RootNode();
}

TTreeNode* TreeTableEditing::NewObjectGroup() const {
    // Objects never sit directly under the project root.
    TTreeNode* group = FocusedGroup();
    return group == engine_.RootNode() ? nullptr : group;
}

TTreeNode* TreeTableEditing::AddGroup(TTreeNode* parent, const QString& text) {
    QString name = GroupName(text);
    if (parent == nullptr || name.isEmpty()) return nullptr;
    // A group path deeper than the bound would be refused when the project is loaded.
    std::size_t depth = 1;
    for (const TTreeNode* p = parent; p != nullptr && p->StateIndex() != siProject; p = p->Parent()) ++depth;
    if (depth > static_cast<std::size_t>(MaxGroupDepth)) throw Error(GroupDepthMessage(depth));
    TfrmNewDirectory::CheckSiblingName(parent, nullptr, name);
    TTreeNode* root = engine_.RootNode();
    form_.ProjectTree().Expand(parent);
    TTreeNode* node = form_.ProjectTree().AddChild(parent, ToUtf8(name));
    form_.ProjectTree().SetData(node, new TTreeNodeDataList(false));
    form_.ProjectTree().SetStateIndex(node, siGroup);
    form_.ProjectTree().SetImages(node, NoImage, NoImage);
    if (parent == root) {
        {
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            root->Data()->AddNode(node);
        }
        form_.ProjectTree().Expand(root);
    }
    form_.ProjectTree().Select(node);
    form_.ProjectTree().Sort();
    // An empty group is not stored: the project is not modified yet.
    return node;
}

QString TreeTableEditing::RenameProjectFile(const QString& name) {
    QString current = FromUtf8(engine_.FileName());
    QString folder = QFileInfo(current.isEmpty() ? form_.DefaultProjectFileName() : current).path();
    if (name.contains(QLatin1Char('/')))
        throw Error("Недопустимое имя файла проекта: " + ToUtf8(name));
    // The settings file names the project in code page 1251.
    CheckCp1251(name);
    QString path = folder + QLatin1Char('/') + (name.isEmpty() ? QStringLiteral("noname.orv") : name);
    if (QFileInfo(path).suffix().toUpper() != QStringLiteral("ORV")) path += QStringLiteral(".orv");
    if (path == current) return QFileInfo(path).fileName();
    FileSystem& files = FileSystem::Default();
    const std::string target = ToUtf8(path);
    // The next save would write over another file.
    if (files.FileExists(target) || files.FolderExists(target))
        throw Error("Файл " + target + " уже существует");
    // A project that was never saved has no file to move; it takes the name
    // all the same and the next save writes the file.
    // No pause follows the move: rename() is complete when it returns, and
    // the window (with every call the engine hands it) would stand still.
    if (!current.isEmpty() && files.FileExists(ToUtf8(current))) files.MoveFile(ToUtf8(current), target);
    engine_.SetFileName(target);
    engine_.SetModified(true);
    return QFileInfo(path).fileName();
}

void TreeTableEditing::RenameTreeNodeNameActionExecute() {
    const QString caption = form_.GroupNameDialog().windowTitle();
    const QString label = form_.GroupNameDialog().LabelText();
    struct Restore {
        TfrmNewDirectory* dialog;
        QString caption, label;
        ~Restore() {
            dialog->setWindowTitle(caption);
            dialog->SetLabelText(label);
            dialog->LabeledEdit1->setPlaceholderText(QString());
        }
    } restore{&form_.GroupNameDialog(), caption, label};
    form_.GroupNameDialog().setWindowTitle(QStringLiteral("Переименовать"));
    form_.GroupNameDialog().SetLabelText(QString());

    TTreeNode* node = nullptr;
    TTreeNodeData* object = nullptr;
    QString present;
    if (form_.TreeFocused() && form_.ProjectTree().Selected() != nullptr) {
        node = form_.ProjectTree().Selected();
        present = FromUtf8(node->Text());
    } else if (form_.TableFocused()) {
        int row = form_.SelectedRow();
        if (form_.TableModel()->KindAt(row) == siGroup) {
            node = form_.TableModel()->NodeAt(row);
            present = FromUtf8(node->Text());
        } else if (form_.TableModel()->KindAt(row) == siObject) {
            object = form_.TableModel()->ObjectAt(row);
            present = FromUtf8(object->Name());
        }
    }
    if (node == nullptr && object == nullptr) return;
    if (!engine_.AdminMode()) return;
    // A name longer than a row shows is not put in the edit line, which
    // would cut it: the line starts empty, the name shown greyed, and only
    // a typed name replaces it (OK does nothing for an empty line).
    if (present.size() > kShownChars) {
        form_.GroupNameDialog().LabeledEdit1->setPlaceholderText(ShownText(present));
        present.clear();
    }
    const bool root = node != nullptr && node == engine_.RootNode();
    // A group's new name is checked against its siblings, as in place.
    int result = QDialog::Rejected;
    {
        const auto held = HoldObjects();
        result = form_.GroupNameDialog().Execute(node != nullptr && !root ? node->Parent() : nullptr, present, node);
    }
    if (result != QDialog::Accepted) return;
    const QString text = form_.GroupNameDialog().LabeledEdit1->text();
    if (root) {
        RenameProjectFile(text);
    } else if (node != nullptr) {
        RenameGroup(node, text);
    } else {
        object->SetName(ToUtf8(text));
        engine_.SetModified(true);
    }
}

bool TreeTableEditing::TreeView1Editing(QTreeWidgetItem* node) const {
    return node != nullptr && engine_.AdminMode();
}

void TreeTableEditing::TreeView1Edited(QTreeWidgetItem* item, const QString& text) {
    if (item == nullptr || !engine_.AdminMode()) return;
    TreeWidgetNode* node = TreeWidgetProjectTree::Cast(item);
    if (static_cast<TTreeNode*>(node) == engine_.RootNode()) {
        // The root shows the file-name part of the project's new name.
        RenameProjectFile(text);
        return;
    }
    RenameGroup(node, text);
}

bool TreeTableEditing::ListView1Editing(int row) const {
    if (!engine_.AdminMode()) return false;
    int kind = form_.TableModel()->KindAt(row);
    if (form_.ViewStyle() == vfSelected) return kind == siGroup || kind == siObject;
    return kind == siObject;
}

void TreeTableEditing::ListView1Edited(int row, const QString& text) {
    if (!ListView1Editing(row)) return;
    if (text.isEmpty() || text.contains(QLatin1Char('\\'))) return;
    if (form_.TableModel()->KindAt(row) == siGroup) {
        TTreeNode* node = form_.TableModel()->NodeAt(row);
        if (RenameGroup(node, text))
            form_.TableModel()->SetCaption(row, ShownText(TreeWidgetProjectTree::Cast(node)->text(0)));
    } else {
        TTreeNodeData* object = form_.TableModel()->ObjectAt(row);
        // A refused name raises its message; nothing changes then.
        CheckCp1251(text);
        object->SetName(ToUtf8(text));
        form_.TableModel()->SetCaption(row, FromUtf8(object->ShownName()));
        engine_.SetModified(true);
    }
}

TTreeNodeData* TreeTableEditing::DraggedObject() const {
    if (!engine_.AdminMode()) return nullptr;
    return form_.TableModel()->ObjectAt(form_.SelectedRow());
}

bool TreeTableEditing::MayReceive(const TTreeNodeData* object, const TTreeNode* group) const {
    if (object == nullptr || group == nullptr || group == engine_.RootNode()) return false;
    // Unknown objects are never saved and leave once they have no link: a
    // known object dropped there would be lost.
    return object->Unknown() || !IsUnknownGroup(group);
}

bool TreeTableEditing::TreeView1DragOver(QTreeWidgetItem* target) const {
    if (target == nullptr) return false;
    return MayReceive(DraggedObject(), TreeWidgetProjectTree::Cast(target));
}

void TreeTableEditing::TreeView1DragDrop(QTreeWidgetItem* target) {
    if (!TreeView1DragOver(target)) return;
    MoveObject(DraggedObject(), TreeWidgetProjectTree::Cast(target), -1);
}

bool TreeTableEditing::ListView1DragOver(int row) const {
    TTreeNodeData* object = DraggedObject();
    if (object == nullptr) return false;
    switch (form_.TableModel()->KindAt(row)) {
        case siGroup:
            return form_.TableModel()->NodeAt(row) != object->GroupNode() &&
                   MayReceive(object, form_.TableModel()->NodeAt(row));
        case siParentRow:
            return MayReceive(object, form_.TableModel()->NodeAt(row));
        case siObject:
            return MayReceive(object, form_.TableModel()->ObjectAt(row)->GroupNode());
        default:
            return false;
    }
}

void TreeTableEditing::ListView1DragDrop(int row) {
    if (!ListView1DragOver(row)) return;
    TTreeNodeData* object = DraggedObject();
    if (form_.TableModel()->KindAt(row) != siObject) {
        MoveObject(object, form_.TableModel()->NodeAt(row), -1);
        return;
    }
    TTreeNodeData* target = form_.TableModel()->ObjectAt(row);
    if (target->GroupNode() != object->GroupNode()) {
        // Into the target's group, just before it.
        MoveObject(object, target->GroupNode(), -1, target);
        return;
    }
    // In its own group the object takes the target's place; the objects
    // between shift by one.
    int index;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        index = target->GroupNode()->Data()->IndexOf(target);
    }
    MoveObject(object, target->GroupNode(), index);
}

void TreeTableEditing::MoveObject(TTreeNodeData* object, TTreeNode* group, int index, TTreeNodeData* before) {
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        TTreeNodeDataList* to = group->Data();
        if (object->GroupNode() != nullptr && object->GroupNode()->Data() != nullptr)
            object->GroupNode()->Data()->Remove(object);
        if (object->GroupNode() != group) object->SetGroupNode(group);
        if (before != nullptr) index = to->IndexOf(before);
        InsertAt(to, index, object);
    }
    engine_.SetModified(true);
}

void TreeTableEditing::TreeView1Click() {
    if (form_.ViewStyle() == vfSelected) return;
    TreeWidgetNode* selected = form_.ProjectTree().Selected();
    if (selected == nullptr) return;
    int row = form_.TableModel()->Find(static_cast<const TTreeNode*>(selected));
    if (row < 0) return;
    form_.SelectRow(row);
    form_.TableView()->scrollTo(form_.TableModel()->index(row, 0), QAbstractItemView::EnsureVisible);
}

void TreeTableEditing::TreeView1DblClick() { form_.SetViewStyle(vfSelected); }

void TreeTableEditing::TreeView1MouseDown(const QPoint& position) {
    QTreeWidgetItem* item = form_.TreeView()->itemAt(position);
    if (item == nullptr) return;
    form_.TreeView()->setCurrentItem(item);
    form_.TreeView()->setFocus(Qt::MouseFocusReason);
}

void TreeTableEditing::ListView1DblClick() {
    int row = form_.SelectedRow();
    switch (form_.TableModel()->KindAt(row)) {
    case siGroup: {
        TTreeNode* node = form_.TableModel()->NodeAt(row);
        form_.ProjectTree().Select(node);
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        if (TTreeNodeDataList* list = node->Data()) list->SetExpanded(!list->Expanded());
        break;
    }
    case siObject:
        ParamsObjectActionExecute();
        break;
    case siParentRow:
        form_.ProjectTree().Select(form_.TableModel()->NodeAt(row));
        break;
    default:
        break;
    }
}

void TreeTableEditing::ConnectEditing() {
    form_.TreeView()->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    tree_delegate_ = new InPlaceEditDelegate(
        [this](const QModelIndex& index) { return TreeView1Editing(form_.TreeView()->itemFromIndex(index)); },
        [this](const QModelIndex& index, const QString& text) {
            QTreeWidgetItem* item = form_.TreeView()->itemFromIndex(index);
            if (!Guarded(&form_, [this, item, &text] { TreeView1Edited(item, text); })) refused_ = true;
        },
        form_.TreeView());
    form_.TreeView()->setItemDelegate(tree_delegate_);
    form_.TableView()->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    auto* tableDelegate = new InPlaceEditDelegate(
        [this](const QModelIndex& index) { return ListView1Editing(index.row()); },
        [this](const QModelIndex& index, const QString& text) {
            int row = index.row();
            if (!Guarded(&form_, [this, row, &text] { ListView1Edited(row, text); })) refused_ = true;
        },
        form_.TableView(), ObjectTableModel::kIndentRole);
    // The refresh moves the edited row with its object, never replaces it.
    QPointer<ObjectTableModel> model = form_.TableModel();
    tableDelegate->SetEditorHooks(
        [model](const QModelIndex& index) {
            if (model) model->Keep(model->DataAt(index.row()));
        },
        [model] {
            if (model) model->Keep(nullptr);
        });
    form_.TableView()->setItemDelegateForColumn(0, tableDelegate);
    table_delegate_ = tableDelegate;

    // Table rows are dragged by the view; the drops are the window's.
    form_.TableView()->setDragEnabled(true);
    form_.TableView()->setDragDropMode(QAbstractItemView::DragDrop);
    form_.TableView()->viewport()->setAcceptDrops(true);
    form_.TableView()->viewport()->installEventFilter(this);
    form_.TreeView()->viewport()->setAcceptDrops(true);
    form_.TreeView()->viewport()->installEventFilter(this);
    form_.TableView()->installEventFilter(this);

    connect(form_.TreeView(), &QAbstractItemView::clicked, this,
            [this] { Guarded(&form_, [this] { TreeView1Click(); }); });
    connect(form_.TreeView(), &QAbstractItemView::doubleClicked, this,
            [this] { Guarded(&form_, [this] { TreeView1DblClick(); }); });
    connect(form_.TableView(), &QAbstractItemView::doubleClicked, this,
            [this] { Guarded(&form_, [this] { ListView1DblClick(); }); });
}

bool TreeTableEditing::EndInPlaceEdits() {
    refused_ = false;
    if (tree_delegate_ != nullptr) tree_delegate_->EndEdit();
    if (table_delegate_ != nullptr) table_delegate_->EndEdit();
    return !std::exchange(refused_, false);
}

bool TreeTableEditing::EndTableEdit() {
    refused_ = false;
    if (table_delegate_ != nullptr) table_delegate_->EndEdit();
    return !std::exchange(refused_, false);
}

bool TreeTableEditing::eventFilter(QObject* watched, QEvent* event) {
    const bool tree = watched == form_.TreeView()->viewport();
    const bool table = watched == form_.TableView()->viewport();
    if (tree || table) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (!drag->mimeData()->hasFormat(QString::fromLatin1(ObjectTableModel::kDragFormat))) {
                drag->ignore();
                return true;
            }
            QPoint position = drag->position().toPoint();
            QTreeWidgetItem* node = tree ? form_.TreeView()->itemAt(position) : nullptr;
            int row = table ? form_.TableView()->rowAt(position.y()) : -1;
            if (event->type() == QEvent::DragEnter) {
                // Whether a drop is possible is decided as the mouse moves.
                drag_object_ = DraggedObject();
                drag->acceptProposedAction();
            } else if (event->type() == QEvent::DragMove) {
                bool accepted = false;
                // The drag carries the row selected when it began; a row
                // that has gone meanwhile is dropped nowhere.
                if (drag_object_ != nullptr && DraggedObject() == drag_object_)
                    Guarded(&form_, [&] { accepted = tree ? TreeView1DragOver(node) : ListView1DragOver(row); });
                if (accepted) {
                    drag->acceptProposedAction();
                } else {
                    drag->ignore();
                }
            } else if (drag_object_ != nullptr && DraggedObject() == drag_object_) {
                Guarded(&form_, [&] {
                    if (tree)
                        TreeView1DragDrop(node);
                    else
                        ListView1DragDrop(row);
                });
                drag->acceptProposedAction();
            } else {
                drag->ignore();
            }
            return true;
        }
        default:
            break;
        }
    }
    if (watched == form_.TableView() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // An in-place editor's Enter, passed on to the table, is not ours.
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && QApplication::focusWidget() == form_.TableView()) {
            Guarded(&form_, [this] { ListView1DblClick(); });
            return true;
        }
        // The edit key edits the row's name whichever cell is current.
        const QModelIndex current = form_.TableView()->currentIndex();
        if (key->key() == Qt::Key_F2 && current.isValid() && current.column() != 0)
            form_.TableView()->selectionModel()->setCurrentIndex(current.siblingAtColumn(0),
                                                               QItemSelectionModel::NoUpdate);
    }
    return QObject::eventFilter(watched, event);
}

void TreeTableEditing::AddNewGroupActionExecute() {
    if (!form_.CheckAdmin()) return;
    // The receiving group comes from the focus and selection at the command.
    TTreeNode* parent = NewGroupParent();
    TTreeNode* selected = form_.ProjectTree().Selected();
    if (form_.GroupNameDialog().Execute(selected, QString()) != QDialog::Accepted) return;
    // Without a node the dialog leaves the name in its edit only.
    QString name =
        selected != nullptr ? form_.GroupNameDialog().FGroupName : form_.GroupNameDialog().LabeledEdit1->text();
    AddGroup(parent, name);
}

void TreeTableEditing::AddNewObjectActionExecute() {
    if (!form_.CheckAdmin()) return;
    TTreeNode* group = NewObjectGroup();
    if (group == nullptr || group->Data() == nullptr) return;
    auto* object = new TTreeNodeData(group);
    int result = QDialog::Rejected;
    try {
        const auto held = HoldObjects();
        result = form_.ObjectDialog().Execute(object);
    } catch (...) {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        ObjectRegistry->Remove(object);
        throw;
    }
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    if (result == QDialog::Accepted) {
        // The dialog has set the project modified already.
        group->Data()->Add(object);
        group->Data()->Sort(CompareObjectNames);
    } else {
        ObjectRegistry->Remove(object);  // frees it
    }
}

void TreeTableEditing::ParamsObjectActionExecute() {
    if (!form_.CheckAdmin()) return;
    // The object row the operator chose, not one left selected in a table
    // that lost the focus.
    if (!form_.TableFocused()) return;
    TTreeNodeData* object = form_.TableModel()->ObjectAt(form_.SelectedRow());
    if (object == nullptr) return;
    const auto held = HoldObjects();
    form_.ObjectDialog().Execute(object);
}

}  // namespace orvalis
