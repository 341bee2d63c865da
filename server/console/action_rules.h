#pragma once

namespace orvalis {

class ProgramEngine;
class TSDIAppForm;

// The enabled rules of the main window's actions: from the server state,
// the administrator mode, the focus and the selection. They run at the end
// of every refresh and when the tree's, the table's or the tray's menu
// opens; every enabled state is written only when it changes. They also
// give the refresh timer the project's RefreshTime.
class ActionRules {
public:
    ActionRules(TSDIAppForm& form, ProgramEngine& engine);

    void PopupMenu1Popup();

private:
    TSDIAppForm& form_;
    ProgramEngine& engine_;
};

}  // namespace orvalis
