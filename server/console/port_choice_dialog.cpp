/*
 * Offers the free ports as a modal list, one number per line, and hands back the one
 * double-clicked. Execute refills the list through FormShow before it enters the modal loop; the
 * event filter then turns a double click into ListBox1DblClick, which stores SelectedPort and
 * accepts.
 */
#include "server/console/port_choice_dialog.h"

#include "server/console/dialog_helpers.h"
#include "server/engine/program_port_lists.h"

#include <QBoxLayout>
#include <QEvent>
#include <QListWidget>
#include <QStringList>

#include <mutex>
#include <vector>

namespace orvalis {

TfrmPortListForm::TfrmPortListForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmPortListForm"));
    setWindowTitle(QStringLiteral("Список свободных TCP/IP портов"));
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setUniformItemSizes(true);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setMinimumWidth(260);
    ListBox1->setFixedHeight(320);
    main->addWidget(ListBox1);
    MakeFixedDialog(*this);
    // A double click anywhere in the list, also on an empty one, chooses.
    ListBox1->viewport()->installEventFilter(this);
}

int TfrmPortListForm::Execute() {
    FormShow();
    CenterDialog(*this, parentWidget());
    return exec();
}

void TfrmPortListForm::FormShow() {
    SelectedPort = 0;
    std::vector<std::int32_t> ports;
    {
        // The lock covers only the copy, so building the lines does not hold up other users of the
        // port list. A null FreePorts shows an empty list.
        std::lock_guard<std::mutex> guard(PortListLock());
        if (FreePorts != nullptr) ports = FreePorts->Items();
    }
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(ports.size()));
    for (std::int32_t port : ports) lines << QString::number(port);
    ListBox1->clear();
    ListBox1->addItems(lines);
    if (ListBox1->count() > 0) ListBox1->setCurrentRow(0);
}

void TfrmPortListForm::ListBox1DblClick() {
    QListWidgetItem* line = ListBox1->currentItem();
    SelectedPort = 0;
    // An item can be current without being selected, so both are checked; otherwise the port stays
    // 0 although the dialog is accepted.
    if (line != nullptr && line->isSelected()) SelectedPort = NumberOr(line->text(), 0);
    accept();
}

bool TfrmPortListForm::eventFilter(QObject* watched, QEvent* event) {
    // Mouse events of a list widget arrive at its viewport, not at the widget itself. Returning
    // true keeps the list from handling the double click as well.
    if (watched == ListBox1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        Guarded(this, [this] { ListBox1DblClick(); });
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Accepting and rejecting both end here. The list may be emptied because ListBox1DblClick has read
// its line before it calls accept().
void TfrmPortListForm::done(int result) {
    ListBox1->clear();
    QDialog::done(result);
}

}  // namespace orvalis
