#pragma once

#include <QAbstractListModel>
#include <QString>

#include <memory>
#include <vector>

namespace orvalis {

class TModemController;

// The rows of the modem table, one per modem controller, in the order of
// the project file's modem entries. Each row owns its controller: removing
// the row frees it (its port closes, its thread ends, it leaves the modem
// list).
class ModemTableModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ModemTableModel(QObject* parent = nullptr);
    ~ModemTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int Count() const { return static_cast<int>(rows_.size()); }
    TModemController* Controller(int row) const;
    // The row of `controller`, or -1.
    int Find(const TModemController* controller) const;
    // Appends a row that owns `controller`; returns its index.
    int Append(std::unique_ptr<TModemController> controller);
    // Removes row `row`, freeing its controller.
    void Remove(int row);
    // Removes every row, the last first.
    void Clear();
    void SetCaption(int row, const QString& caption);

private:
    struct Row {
        std::unique_ptr<TModemController> controller;
        QString caption;
    };
    std::vector<Row> rows_;
};

}  // namespace orvalis
