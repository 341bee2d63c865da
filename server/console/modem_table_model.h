#pragma once

#include <QAbstractListModel>
#include <QString>

#include <memory>
#include <vector>

namespace orvalis {

class TModemController;

// The rows of the modem table: one modem controller per row, in table
// order. A row owns its controller; a controller that a running command
// still uses lives on until that command returns (the command holds its
// own reference). Rows are inserted and removed one by one, never by a
// model reset, so the selection of the other rows survives.
class ModemTableModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ModemTableModel(QObject* parent = nullptr);
    ~ModemTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int Count() const { return static_cast<int>(rows_.size()); }
    TModemController* Controller(int row) const;
    const std::shared_ptr<TModemController>& Shared(int row) const;
    // The row of `controller`, or -1.
    int RowOf(const TModemController* controller) const;

    // Appends a row for `controller`; returns its index.
    int Append(std::shared_ptr<TModemController> controller);
    // Takes row `row` out and hands its controller back (the caller frees it
    // by dropping it).
    std::shared_ptr<TModemController> Take(int row);
    // Row `row` shows `controller`, with the caption of its present port.
    void Bind(int row, std::shared_ptr<TModemController> controller);

    // "COM" and the port number of the controller's settings.
    static QString Caption(const TModemController& controller);

private:
    struct Row {
        std::shared_ptr<TModemController> controller;
        QString caption;
    };
    std::vector<Row> rows_;
};

}  // namespace orvalis
