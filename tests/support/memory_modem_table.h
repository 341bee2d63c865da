/*
 * Keeps rows of serial settings and one selected index; every row is a heap object of its own, so
 * a reference from RowSettings stays good while rows are appended and ends with Clear.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/engine/com_port_settings.h"
#include "server/engine/modem_table.h"

namespace orvalis::test {

// The modem table as a plain list of serial settings.
class MemoryModemTable : public TModemTable {
public:
    void Clear() override {
        rows.clear();
        selected = -1;
    }
    int Count() const override { return static_cast<int>(rows.size()); }
    void AppendModem(const std::string& SettingsText) override {
        auto settings = std::make_unique<TRS485Info>();
        settings->SetAsText(SettingsText);
        rows.push_back(std::move(settings));
    }
    void SelectRow(int Index) override { selected = Index; }
    // at() throws std::out_of_range for an index outside the rows, a negative one included.
    TRS485Info& RowSettings(int Index) override { return *rows.at(Index); }
    bool RowSelected(int Index) const override { return Index == selected; }

    std::vector<std::unique_ptr<TRS485Info>> rows;
    int selected = -1;
};

}  // namespace orvalis::test
