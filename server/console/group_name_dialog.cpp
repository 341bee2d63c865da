/*
 * Runs a modal name prompt that is reused from one question to the next. Execute resets the state
 * left by the previous use, and Button1Click then validates the edit's text and closes the dialog
 * only if it passes. A name clash travels as an exception to the guard installed by Bind, which
 * shows it and leaves the dialog open for another try.
 */
#include "server/console/group_name_dialog.h"

#include "platform/error.h"
#include "server/console/dialog_helpers.h"
#include "server/engine/object.h"
#include "server/engine/orv_project_file.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace orvalis {

const QString TfrmNewDirectory::kCaption = QStringLiteral("Создать новую группу объектов");
const QString TfrmNewDirectory::kLabel = QStringLiteral("Введите название новой группы объектов");
const QString TfrmNewDirectory::kGroupExists =
    QStringLiteral("Группа объектов с таким именем уже существует");

TfrmNewDirectory::TfrmNewDirectory(TORVProjectFile& project, QWidget* parent)
    : QDialog(parent), project_(project) {
    setObjectName(QStringLiteral("frmNewDirectory"));
    setWindowTitle(kCaption);
    auto* main = new QVBoxLayout(this);
    LabeledEdit1 = AddLabeledEdit(this, main, "LabeledEdit1", kLabel, &LabeledEdit1Label);
    LabeledEdit1->setMinimumWidth(320);
    AddApplyCancelRow(this, main, Button1, "Button1", Button2, "Button2");
    MakeFixedDialog(*this);

    // Bind rather than a plain connect, because Button1Click can throw and an exception must not
    // escape into Qt's event loop.
    Bind(Button1, &QPushButton::clicked, this, &TfrmNewDirectory::Button1Click);
}

int TfrmNewDirectory::Execute(TTreeNode* parentNode, const QString& initial, const TTreeNode* renamed) {
    FGroupName = initial;
    LabeledEdit1->setText(initial);
    FParentNode = parentNode;
    FRenamedNode = renamed;
    // Asked at each opening, since administrator mode can change between two uses of the same
    // dialog.
    Button1->setEnabled(project_.AdminMode());
    LabeledEdit1->setFocus();
    LabeledEdit1->selectAll();
    CenterDialog(*this, parentWidget());
    return exec();
}

void TfrmNewDirectory::Button1Click() {
    const QString name = GroupName(LabeledEdit1->text());
    // An unusable name is ignored silently and the dialog stays open.
    if (name.isEmpty()) return;
    if (FParentNode != nullptr) {
        // Must precede the assignment: when it throws, FGroupName keeps its earlier value and
        // accept is not reached.
        CheckSiblingName(FParentNode, FRenamedNode, name);
        FGroupName = name;
    }
    accept();
}

void TfrmNewDirectory::CheckSiblingName(const TTreeNode* parent, const TTreeNode* renamed, const QString& name) {
    if (parent == nullptr) return;
    const TTreeNode* holder = TTreeNodeData::FindChildNode(parent, ToUtf8(name));
    // Finding the renamed node itself means the name was left as it was, which is allowed.
    if (holder != nullptr && holder != renamed) throw Error(ToUtf8(kGroupExists));
}

QString TfrmNewDirectory::LabelText() const { return LabeledEdit1Label->text(); }

void TfrmNewDirectory::SetLabelText(const QString& text) {
    LabeledEdit1Label->setText(text);
    LabeledEdit1Label->setVisible(!text.isEmpty());
}

}  // namespace orvalis
