#pragma once

#include <QDialog>

#include <cstdint>

class QListWidget;

namespace orvalis {

// Lets the operator pick one port of the free-port list FreePorts by a
// double click; the port is in SelectedPort after Accepted (0 when no line
// was picked). The close box gives Rejected.
//
// Created once with the program; main thread only.
class TfrmPortListForm : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPortListForm(QWidget* parent = nullptr);

    // Fills the list from FreePorts in list order and shows it modally.
    int Execute();

    void FormShow();
    void ListBox1DblClick();

    QListWidget* ListBox1 = nullptr;
    std::int32_t SelectedPort = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;
};

}  // namespace orvalis
