/*
 * Fills the main window's status bar from the object registry's figures and turns queued text
 * lines into rows of the journal or the frame monitor. ShowServerLog drains the engine's queue
 * into ShowLogLine, which picks the list, icon and row limit. The copy, select-all and clear
 * commands find their list through the keyboard focus. The class keeps no rows or panels itself
 * but works on those reached through the form, and CreateStatusBar must run before the first
 * UpdateStatusBar, which indexes the panels without a check.
 */
#include "server/console/status_and_journal.h"

#include "server/console/dialog_helpers.h"
#include "server/console/images.h"
#include "server/console/log_list.h"
#include "server/console/main_window.h"
#include "server/console/modem_console.h"
#include "server/console/object_table_model.h"
#include "server/console/program_engine.h"
#include "server/engine/object_registry.h"
#include "server/engine/text_helpers.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QLabel>
#include <QStatusBar>
#include <QTableView>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace orvalis {
namespace {

// Starting widths in pixels. SetStatusPanel replaces a panel's width with its first text; the
// sixth panel gets no text here and stays at 50.
constexpr int kStatusWidths[] = {150, 250, 200, 50, 50, 50};

// The width rule gives a panel 0.71 points per character, less its frame;
// a face of usual width needs about 0.75. A condensed face fits, and where
// none is installed the letters move closer together.
QFont StatusBarFont(QFont font) {
    // Measured as one long line, so the result reflects the average letter width of typical panel
    // texts.
    const QString sample =
        QStringLiteral("Всего объектов - 300 Неизвестных - 3000 RX/TX внеш. портов: 1234567 / 7654321");
    // The divisor is the one SetStatusPanel uses, so the two must change together; the factor 0.92
    // leaves 8% of the panel width for the frame.
    auto fits = [&sample](const QFont& f) {
        return QFontMetricsF(f).horizontalAdvance(sample) <= 0.92 * sample.size() * f.pointSizeF() / 1.41421356;
    };
    if (fits(font)) return font;
    for (int stretch : {QFont::SemiCondensed, QFont::Condensed}) {
        font.setStretch(stretch);
        if (fits(font)) return font;
    }
    // Tightens in steps of 2% and stops at the first spacing that fits. If none does, the font
    // keeps 80% and is returned all the same.
    for (int spacing = 98; spacing >= 80 && !fits(font); spacing -= 2)
        font.setLetterSpacing(QFont::PercentageSpacing, spacing);
    return font;
}

// Caption "A" with cells "B" and "C" gives "A", tab, space, "B", tab, space, "C" and a CR LF line
// end.
QString RowText(const QString& caption, const std::vector<QString>& cells) {
    QString text = caption;
    for (const QString& cell : cells) text += QStringLiteral("\t ") + cell;
    return text + QStringLiteral("\r\n");
}

}  // namespace

StatusAndJournal::StatusAndJournal(TSDIAppForm& form, ProgramEngine& engine) : form_(form), engine_(engine) {}

void StatusAndJournal::CreateStatusBar() {
    // Set before the panels exist; SetStatusPanel later takes the point size from this same font.
    form_.statusBar()->setFont(StatusBarFont(form_.statusBar()->font()));
    for (int width : kStatusWidths) {
        auto* panel = new QLabel(form_.statusBar());
        // The size is read before push_back, so the names run from StatusPanel1 to StatusPanel6
        // while the indexes run from 0 to 5.
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(form_.StatusPanels.size() + 1));
        panel->setFixedWidth(width);
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Sunken);
        form_.statusBar()->addWidget(panel);
        form_.StatusPanels.push_back(panel);
    }
    form_.statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    form_.statusBar()->setSizeGripEnabled(true);
}

void StatusAndJournal::UpdateStatusBar() {
    // Taken once, so all five panels show the same set of figures.
    const TTreeNodeDataList::TFigures figures = ObjectRegistry->Figures();
    SetStatusPanel(0, QStringLiteral("Всего объектов - %1 ").arg(figures.Count));
    SetStatusPanel(1, QStringLiteral("Активных - %1  ").arg(figures.Linked));
    SetStatusPanel(2, QStringLiteral("Неизвестных - %1  ").arg(figures.Unknown));
    SetStatusPanel(3, QStringLiteral("RX/TX внутр. портов: ") + FromUtf8(figures.InternalText));
    SetStatusPanel(4, QStringLiteral("RX/TX внеш. портов: ") + FromUtf8(figures.ExternalText));
}

void StatusAndJournal::SetStatusPanel(int index, const QString& text) {
    QLabel* panel = form_.StatusPanels[static_cast<std::size_t>(index)];
    // An unchanged text leaves the panel alone, which spares a new layout at each refresh.
    if (panel->text() == text) return;
    double points = form_.statusBar()->font().pointSizeF();
    // For example, 21 characters at 10 points give 210 / 1.41421356 = 148.49, so 148 pixels.
    panel->setFixedWidth(static_cast<int>(std::lround(text.size() * points / 1.41421356)));
    panel->setText(text);
}

void StatusAndJournal::ShowServerLog() {
    std::string line;
    while (engine_.TakeLogLine(line)) ShowLogLine(FromUtf8(line));
}

void StatusAndJournal::ShowLogLine(const QString& line) {
    // front() below needs at least one character.
    if (line.isEmpty()) return;
    QChar first = line.front();
    LogListModel* model;
    LogListView* view;
    QString text;
    int image;
    int limit = 0;
    // The marker is cut off the text shown; a journal line without "$" is kept whole.
    if (first == QLatin1Char('>') || first == QLatin1Char('<')) {
        model = form_.frame_model_;
        view = form_.ListView3;
        text = line.mid(1);
        image = first == QLatin1Char('>') ? images::kToObject : images::kFromObject;
        limit = engine_.MaxFrameCount();
    } else {
        model = form_.journal_model_;
        view = form_.ListView2;
        if (first == QLatin1Char('$')) {
            text = line.mid(1);
            image = images::kError;
        } else {
            text = line;
            image = images::kInfo;
        }
        limit = engine_.MaxLogCount();
    }
    // Tested before the append, so a list holds up to limit + 1 rows. With a limit of 1000, the
    // row added at 1000 makes 1001, and the next line empties the list and becomes its only row.
    if (model->Count() > limit) model->Clear();
    // The time is that of showing the line, not of its queueing.
    int row = model->Append(FromUtf8(TimeToStrMs(std::chrono::system_clock::now())), text, image);
    view->scrollTo(model->index(row, 0), QAbstractItemView::EnsureVisible);
}

void StatusAndJournal::Copy2ClipBoardActionExecute() {
    QWidget* focus = FocusedList();
    if (focus == nullptr) return;
    // Valid because FocusedList returns nothing but the four item views.
    auto* view = static_cast<QAbstractItemView*>(focus);
    QString text;
    for (int row = 0;; ++row) {
        // The list may change while messages are processed between rows.
        int count = view->model()->rowCount();
        if (row >= count) break;
        if (!view->selectionModel()->isRowSelected(row, {})) continue;
        if (focus == form_.ListView1) {
            // The row holds long texts cut; the copy takes them whole.
            const ObjectTableModel::Row r = form_.table_model_->WholeRow(row);
            text += RowText(form_.table_model_->index(row, 0).data(Qt::EditRole).toString(), r.cells);
        } else {
            // The reference is used up before events run below, since a line shown then may clear
            // the model.
            const LogListModel::Row& r = static_cast<LogListModel*>(view->model())->At(row);
            text += RowText(r.caption, {r.text});
        }
        // Keeps the window painting during a long copy; without user input, no click or key can
        // change the selection halfway.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    CopyToClipboard(text);
}

// Serves the three log lists; with the focus in the object table nothing happens.
void StatusAndJournal::SelectAllActionExecute() {
    QWidget* focus = QApplication::focusWidget();
    for (LogListView* list : {form_.ListView2, form_.ListView3, form_.modem_console_->ListView5}) {
        if (focus == list) {
            list->selectAll();
            return;
        }
    }
}

// Empties the model behind the focused log list; the object table is left as it is.
void StatusAndJournal::ClearLogActionExecute() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == form_.ListView2)
        form_.journal_model_->Clear();
    else if (focus == form_.ListView3)
        form_.frame_model_->Clear();
    else if (focus == form_.modem_console_->ListView5)
        form_.modem_console_->LogModel()->Clear();
}

void StatusAndJournal::CopyToClipboard(const QString& text) {
    QClipboard* clipboard = QApplication::clipboard();
    if (clipboard != nullptr) clipboard->setText(text);
}

// Compares with the lists themselves, so focus in a child widget such as an in-place editor gives
// null and the copy leaves the clipboard untouched.
QWidget* StatusAndJournal::FocusedList() const {
    QWidget* focus = QApplication::focusWidget();
    for (QWidget* list :
         {static_cast<QWidget*>(form_.ListView1), static_cast<QWidget*>(form_.ListView2),
          static_cast<QWidget*>(form_.ListView3), static_cast<QWidget*>(form_.modem_console_->ListView5)})
        if (focus == list) return list;
    return nullptr;
}

}  // namespace orvalis
