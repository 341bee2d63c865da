/*
 * Works out which console actions are enabled from the focus, the selection, the server state and
 * the administrator mode. Rules that look into the object tree are settled first, under the
 * registry lock, and kept as plain flags. The lock is released before the actions are written, and
 * the same pass brings the supervisor timer to the project's refresh time.
 */
#include "server/console/action_rules.h"

#include "server/console/console_common.h"
#include "server/console/log_list.h"
#include "server/console/main_window.h"
#include "server/console/modem_console.h"
#include "server/console/object_table_model.h"
#include "server/console/program_engine.h"
#include "server/console/project_tree_widget.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/project_tree.h"

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTreeWidget>

#include <mutex>

namespace orvalis {

ActionRules::ActionRules(TSDIAppForm& form, ProgramEngine& engine) : form_(form), engine_(engine) {}

void ActionRules::PopupMenu1Popup() {
    QWidget* focus = QApplication::focusWidget();
    // The focus decides which selection a command refers to. When neither the tree nor the table
    // has it, closing and removing stay disabled.
    const bool logFocused = focus == form_.ListView2 || focus == form_.ListView3;
    const bool treeFocused = focus == form_.TreeView1;
    const bool tableFocused = focus == form_.ListView1;
    const bool admin = engine_.AdminMode();
    const TServiceState state = engine_.ServerState();
    const bool stopped = state == ssStopped;
    const int row = form_.SelectedRow();
    const int kind = form_.table_model_->KindAt(row);
    // Null when the tree has no selection, so each use below tests it first.
    TreeWidgetNode* selected = form_.tree_->Selected();
    TTreeNode* root = engine_.RootNode();
    const bool rootSelected = selected != nullptr && static_cast<TTreeNode*>(selected) == root;

    bool closable = false;
    bool removable = false;
    bool addObject = false;
    {
        // Covers the reads of nodes, their lists and object activity, so that they are seen in one
        // state. The mutex is recursive, so code called here may lock it again on this thread.
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        // A missing node or list counts as empty, which spares the callers their own null checks.
        auto hasObjects = [](TTreeNode* node) {
            TTreeNodeDataList* list = node == nullptr ? nullptr : node->Data();
            return list != nullptr && list->Count() > 0;
        };
        // The closes: a group row or node with objects, any object row.
        if (tableFocused && row >= 0)
            closable = kind == siObject || (kind == siGroup && hasObjects(form_.table_model_->NodeAt(row)));
        else if (treeFocused && selected != nullptr)
            closable = !rootSelected && hasObjects(selected);
        // Remove: from the tree any group while the server is stopped; from
        // the table a group row likewise, an object row while its object is
        // not active, never the parent row.
        if (treeFocused) {
            removable = selected != nullptr && !rootSelected && stopped;
        } else if (tableFocused && row >= 0) {
            if (kind == siGroup) removable = stopped;
            else if (kind == siObject) removable = !form_.table_model_->ObjectAt(row)->Active();
        }
        // A new object needs a group to go into: never the project root, nor
        // the root behind a top-level group row of the root's own view.
        if (treeFocused) {
            addObject = selected != nullptr && !rootSelected;
        } else {
            // A selected table row counts even when the table lacks the focus. The order of the
            // tests matters: the parent is looked up only for a group row in the vfSelected view.
            addObject = !logFocused && row >= 0 &&
                        (form_.FViewStyle != vfSelected || kind != siGroup ||
                         form_.table_model_->NodeAt(row)->Parent() != root);
        }
    }

    SetEnabled(form_.StartServerAction, stopped);
    // Starting needs ssStopped and stopping needs ssRunning, so in a state that is neither, both
    // are disabled.
    SetEnabled(form_.StopServerAction, state == ssRunning);
    SetEnabled(form_.ParamsObjectAction, kind == siObject && tableFocused && admin);
    SetEnabled(form_.ParamsServerAction, admin);
    // Closing does not ask for administrator mode, unlike adding, removing and renaming.
    SetEnabled(form_.CloseByClientAction, closable);
    SetEnabled(form_.CloseByServerAction, closable);
    SetEnabled(form_.CloseInternAction, closable);
    SetEnabled(form_.CreateNewFileAction, stopped && admin);
    SetEnabled(form_.OpenFileAction, stopped && admin);
    SetEnabled(form_.AddNewObjectAction, addObject && admin);
    SetEnabled(form_.AddNewGroupAction, !logFocused && admin);
    SetEnabled(form_.RemoveSelectAction, removable && admin);
    SetEnabled(form_.ReturnFromTrayIconAction, !form_.WindowShown());
    SetEnabled(form_.SaveAction, admin);
    SetEnabled(form_.SaveAsAction, admin);
    std::int32_t refresh = engine_.RefreshTime();
    TThreadTimer& supervisor = engine_.SupervisorTimer();
    // A refresh time of zero or less leaves the timer alone; the sign test also protects the cast,
    // which would turn -1 into 4294967295. An equal interval is not set again.
    if (refresh > 0 && supervisor.Interval() != static_cast<std::uint32_t>(refresh))
        supervisor.SetInterval(static_cast<std::uint32_t>(refresh));
    // The modem console's list is tested by itself because logFocused covers only the two lists of
    // the main window.
    SetEnabled(form_.ClearLogAction, admin && (logFocused || focus == form_.modem_console_->ListView5));
    // Copy: a list with the focus and a selected row.
    bool copy = false;
    // Only the view that has the focus gets its selection examined; the casts give the list a
    // common element type.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(form_.ListView1),
                                    static_cast<QAbstractItemView*>(form_.ListView2),
                                    static_cast<QAbstractItemView*>(form_.ListView3),
                                    static_cast<QAbstractItemView*>(form_.modem_console_->ListView5)})
        if (focus == view && view->selectionModel()->hasSelection()) copy = true;
    SetEnabled(form_.Copy2ClipBoardAction, copy);
    // Renaming has no test for the root or the row kind, so the project root selected in the tree
    // qualifies too.
    SetEnabled(form_.RenameTreeNodeNameAction,
               admin && ((treeFocused && selected != nullptr) || (tableFocused && row >= 0)));
}

}  // namespace orvalis
