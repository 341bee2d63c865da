#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvalis {

class TORVProjectFile;
class TTreeNode;

// Asks for the name of a new object group, or, with the caption and label
// its caller sets, a new name for a group, an object or the project. The
// dialog only checks the name: never empty, never with "\", and under a
// parent node not the name of one of its children (but the group being
// renamed); the caller creates or renames.
//
// Created once with the program; main thread only.
class TfrmNewDirectory : public QDialog {
    Q_OBJECT
public:
    static const QString kCaption;
    static const QString kLabel;
    static const QString kGroupExists;

    // The project must outlive the dialog.
    explicit TfrmNewDirectory(TORVProjectFile& project, QWidget* parent = nullptr);

    // Shows the dialog modally with Initial in the edit; ParentNode (or
    // none) is the node whose children the name must not repeat, Renamed
    // (or none) the child being renamed, which may keep its own name. After
    // Accepted the caller reads FGroupName, or the edit's text when it gave
    // no node.
    int Execute(TTreeNode* parentNode, const QString& initial, const TTreeNode* renamed = nullptr);

    // The one rule for a group's name among its siblings, wherever a group
    // is made or renamed (this dialog, in place, a new group): raises
    // kGroupExists when a child of `parent` other than `renamed` carries
    // `name` exactly. Without a parent there is nothing to check. Two
    // sibling groups of one name would share one group path.
    static void CheckSiblingName(const TTreeNode* parent, const TTreeNode* renamed, const QString& name);

    // "Применить".
    void Button1Click();

    // The caption above the edit; the renaming sets an empty one.
    QString LabelText() const;
    void SetLabelText(const QString& text);

    QLabel* LabeledEdit1Label = nullptr;
    QLineEdit* LabeledEdit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

    TTreeNode* FParentNode = nullptr;
    const TTreeNode* FRenamedNode = nullptr;
    // The accepted name, trimmed; the initial text until a name is accepted
    // with a parent node.
    QString FGroupName;

private:
    TORVProjectFile& project_;
};

}  // namespace orvalis
