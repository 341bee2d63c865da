#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QTableView>

#include <vector>

namespace orvalis {

// Rows of a two-column report list (time, text) as the journal, the frame
// monitor and the modem log show them. Rows are only appended and the list
// is only emptied as a whole, so other rows never move.
class LogListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        QString caption;     // the time the line was shown
        QString text;        // the one cell, whole (a long one is shown cut)
        int cellImage = -1;  // index of the second image list, -1 none
    };

    LogListModel(const QString& textHeader, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    int Count() const { return static_cast<int>(rows_.size()); }
    const Row& At(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    // Appends a row and returns its index.
    int Append(const QString& caption, const QString& text, int cellImage);
    void Clear();

private:
    QString text_header_;
    std::vector<Row> rows_;
};

// The report-style list that shows a LogListModel.
class LogListView : public QTableView {
    Q_OBJECT
public:
    explicit LogListView(QWidget* parent = nullptr);
};

}  // namespace orvalis
