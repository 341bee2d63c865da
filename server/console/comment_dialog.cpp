/*
 * Shows an object's comment in a modal text editor and writes it back on closing. Execute
 * remembers the object and fills the memo with line-feed text; done checks the text, has FormClose
 * store it with CR LF, then drops the object pointer and the text before the dialog closes.
 */
#include "server/console/comment_dialog.h"

#include "server/console/dialog_helpers.h"
#include "server/engine/object.h"
#include "server/engine/orv_project_file.h"

#include <QBoxLayout>
#include <QPlainTextEdit>

namespace orvalis {

TfrmComments::TfrmComments(TORVProjectFile& project, QWidget* parent)
    : QDialog(parent), project_(project) {
    setObjectName(QStringLiteral("frmComments"));
    setWindowTitle(QStringLiteral("Комментарий"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    main->addWidget(Memo1);
    resize(420, 300);
}

// A null object opens an empty editor, and nothing is stored on closing.
int TfrmComments::Execute(TTreeNodeData* object) {
    FObject = object;
    QString text = object != nullptr ? FromUtf8(object->GetComment()) : QString();
    // A stored comment breaks its lines with CR LF, as a Windows edit gave
    // them; the edit here works with line feeds alone.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Only lone CRs are left by now. Run before the pair replacement, this would turn one CR LF
    // into two line breaks.
    text.replace(u'\r', u'\n');
    Memo1->setPlainText(text);
    CenterDialog(*this, parentWidget(), /*fitToContents=*/false);
    return exec();
}

void TfrmComments::FormClose() {
    if (FObject == nullptr || !project_.AdminMode()) return;
    QString text = Memo1->toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    FObject->SetComment(ToUtf8(text));
}

void TfrmComments::done(int result) {
    // A comment the project file cannot hold keeps the editor open.
    if (FObject != nullptr && project_.AdminMode()) {
        // Returning before QDialog::done keeps the dialog open, with FObject and the text intact
        // for correction.
        try {
            CheckCp1251(Memo1->toPlainText());
        } catch (...) {
            ShowException(this, std::current_exception());
            return;
        }
    }
    // FormClose needs both FObject and the memo text, so it must run before they are cleared.
    Guarded(this, [this] { FormClose(); });
    FObject = nullptr;
    Memo1->clear();
    QDialog::done(result);
}

}  // namespace orvalis
