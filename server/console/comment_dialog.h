#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace orvalis {

class TORVProjectFile;
class TTreeNodeData;

// Edits the multi-line comment of one object. Closing it, however it is
// closed, stores the text in administrator mode and drops it otherwise; the
// comment takes effect at once.
//
// Created once with the program; main thread only.
class TfrmComments : public QDialog {
    Q_OBJECT
public:
    // The project must outlive the dialog.
    explicit TfrmComments(TORVProjectFile& project, QWidget* parent = nullptr);

    // Fills the edit with the object's comment and shows it modally. The
    // object must live while the dialog is open.
    int Execute(TTreeNodeData* object);

    QPlainTextEdit* Memo1 = nullptr;
    TTreeNodeData* FObject = nullptr;

protected:
    void done(int result) override;

private:
    void FormClose();

    TORVProjectFile& project_;
};

}  // namespace orvalis
