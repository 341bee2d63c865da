#pragma once

#include <string>

namespace orvalis {

class TRS485Info;

// The most modems a project may hold (rows of the table, entries of a
// project file): as many as the COM ports the console's port dialog offers,
// COM1...COM256. Each modem runs a thread of its own; a row past that number
// would share its port with another, and two modems never hold one port
// open at once.
inline constexpr int MaxModemCount = 256;

// The console's modem table as the project file sees it: one row per modem
// controller, in table order, with at most one selected row. The console
// implements it over its modem list view; the engine's tests with a plain
// list. Loading fills it, saving reads it back.
//
// Every method runs in the main thread.
class TModemTable {
public:
    TModemTable() = default;
    TModemTable(const TModemTable&) = delete;
    TModemTable& operator=(const TModemTable&) = delete;

    // Removes every row; each removed row frees its modem controller.
    virtual void Clear() = 0;
    // The number of rows.
    virtual int Count() const = 0;
    // Creates a modem controller, gives its serial settings SettingsText
    // (TRS485Info::SetAsText) and appends a row bound to it. When the text is
    // refused, the controller is freed, no row is added and the settings'
    // error is raised.
    virtual void AppendModem(const std::string& SettingsText) = 0;
    // Selects the row at Index (0 <= Index < Count()).
    virtual void SelectRow(int Index) = 0;
    // The serial settings of the controller of row Index.
    virtual TRS485Info& RowSettings(int Index) = 0;
    // Whether row Index is the selected row.
    virtual bool RowSelected(int Index) const = 0;

protected:
    ~TModemTable() = default;
};

}  // namespace orvalis
