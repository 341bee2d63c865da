// The main window's own commands: its dialogs, About, the server
// parameters, the administrator password and the three connection closes.

#include "server/console/main_window.h"

#include "server/console/admin_password_dialog.h"
#include "server/console/comment_dialog.h"
#include "server/console/console_common.h"
#include "server/console/dialog_helpers.h"
#include "server/console/group_name_dialog.h"
#include "server/console/object_params_dialog.h"
#include "server/console/object_table_model.h"
#include "server/console/port_choice_dialog.h"
#include "server/console/program_engine.h"
#include "server/console/project_tree_widget.h"
#include "server/console/server_params_dialog.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <mutex>
#include <vector>

namespace orvalis {

// Compares by identity: it holds while the tree widget itself has the keyboard focus, not a child
// of it. CloseSelectedConnections uses this and TableFocused to decide whose selection counts.
bool TSDIAppForm::TreeFocused() const { return QApplication::focusWidget() == TreeView1; }

bool TSDIAppForm::TableFocused() const { return QApplication::focusWidget() == ListView1; }

bool TSDIAppForm::CheckAdmin() { return AdminOrDenied(this, engine_.AdminMode()); }

void TSDIAppForm::CreateDialogs() {
    TORVProjectFile& project = engine_.ProjectFile();
    // The port list and the comments form come before the parameter dialogs because those take
    // references to them; created later, the pointers would be dereferenced here before they were
    // set.
    frmPortListForm = new TfrmPortListForm(this);
    frmComments = new TfrmComments(project, this);
    frmParamsServer = new TfrmParamsServer(project, *frmPortListForm, this);
    frmParamsObject = new TfrmParamsObject(project, *frmPortListForm, *frmComments, this);
    frmNewDirectory = new TfrmNewDirectory(project, this);
    frmRegistration = new TfrmRegistration(project, this);

    frmAbout = new QDialog(this);
    frmAbout->setObjectName(QStringLiteral("frmAbout"));
    frmAbout->setWindowTitle(QStringLiteral("О программе.."));
    auto* layout = new QVBoxLayout(frmAbout);
    auto* top = new QHBoxLayout;
    auto* picture = new QLabel(frmAbout);
    picture->setObjectName(QStringLiteral("Image1"));
    // The icon is read once, at this moment; an icon set on the window later does not reach the
    // picture.
    picture->setPixmap(windowIcon().pixmap(48, 48));
    auto* title = new QLabel(QStringLiteral("Сервер идентификации R-4.27 V05.11.09"), frmAbout);
    title->setObjectName(QStringLiteral("Label1"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    top->addWidget(picture);
    top->addWidget(title, 1);
    layout->addLayout(top);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), frmAbout);
    close->setObjectName(QStringLiteral("Button1"));
    close->setDefault(true);
    // accept() ends the exec() in AboutActionExecute and hides the dialog without deleting it, so
    // the same instance can be shown again.
    connect(close, &QPushButton::clicked, frmAbout, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    MakeFixedDialog(*frmAbout);
}

void TSDIAppForm::AboutActionExecute() {
    // Done before each showing: the dialog is built once, while the window may have moved since it
    // was last open.
    CenterDialog(*frmAbout, this);
    frmAbout->exec();
}

void TSDIAppForm::ParamsServerActionExecute() {
    if (!CheckAdmin()) return;
    frmParamsServer->Execute();
}

void TSDIAppForm::AdminActionExecute() { frmRegistration->Execute(); }

// Translates the menu action into the link kind; a sender other than the three close actions does
// nothing.
void TSDIAppForm::CloseConnectionActionExecute(QAction* sender) {
    if (sender == CloseInternAction)
        CloseSelectedConnections(clkInternal);
    else if (sender == CloseByServerAction)
        CloseSelectedConnections(clkExternalServer);
    else if (sender == CloseByClientAction)
        CloseSelectedConnections(clkExternalClient);
}

// Works in two steps: the chosen object pointers are copied under the registry lock, then the
// links are closed after it is released. A group of three objects gives three CloseLink calls, an
// object row gives one, and no focus in either view gives none.
void TSDIAppForm::CloseSelectedConnections(TCloseLinkKind kind) {
    std::vector<TTreeNodeData*> objects;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        // A null node or a node without a data list leaves the vector empty, so nothing is closed.
        auto groupObjects = [&](TTreeNode* node) {
            TTreeNodeDataList* list = node == nullptr ? nullptr : node->Data();
            if (list != nullptr) objects = list->Items();
        };
        // The table and the tree can both have a selection at once; the keyboard focus tells which
        // one the operator means.
        if (TableFocused()) {
            int row = SelectedRow();
            if (table_model_->KindAt(row) == siGroup)
                groupObjects(table_model_->NodeAt(row));
            else if (table_model_->KindAt(row) == siObject)
                objects.push_back(table_model_->ObjectAt(row));
        } else if (TreeFocused()) {
            TreeWidgetNode* selected = tree_->Selected();
            // The root is left out, so a close command given on it does not reach the objects of
            // its list.
            if (selected != nullptr && static_cast<TTreeNode*>(selected) != engine_.RootNode())
                groupObjects(selected);
        }
    }
    // Objects are freed only in this thread, so the copy stays valid.
    for (TTreeNodeData* object : objects) engine_.CloseLink(kind, object);
}

void TSDIAppForm::ForgetMonitoredObject() {
    // The mark is taken off through the pointer before the pointer is dropped, so the object must
    // still be alive here. ForgetItem, in contrast, drops the pointer without touching the object.
    if (FMonitoredObject != nullptr) FMonitoredObject->SetMonitored(false);
    FMonitoredObject = nullptr;
}

// The comparisons need the address alone, which is why one untyped pointer serves for objects and
// nodes alike.
void TSDIAppForm::ForgetItem(const void* item) {
    table_model_->RemoveRowsOf(item);
    if (lost_row_.data == item) lost_row_.data = nullptr;
    if (shown_node_ == item) shown_node_ = nullptr;
    // Freed or about to be: its monitored mark goes with it.
    if (FMonitoredObject == item) FMonitoredObject = nullptr;
}

// FMonitoredObject is left as it is; a caller about to free the objects has to call
// ForgetMonitoredObject as well, while that object still exists.
void TSDIAppForm::ForgetAllRows() {
    table_model_->Clear();
    lost_row_.data = nullptr;
    shown_node_ = nullptr;
}

}  // namespace orvalis
