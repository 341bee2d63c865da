#pragma once

namespace orvalis {

class ProgramEngine;
class TSDIAppForm;

// The commands on the project as a whole: a new project, open, save, save
// as; a project with unsaved changes is offered for saving before it is
// replaced. A failure ends in its message box.
class ProjectCommands {
public:
    ProjectCommands(TSDIAppForm& form, ProgramEngine& engine);

    void CreateNewFileActionExecute();
    void OpenFileActionExecute();
    void SaveActionExecute();
    void SaveAsActionExecute();
    // Saves under the present name, or under one the save dialog asks for;
    // a failure ends in its message. True when the project was written.
    bool WriteProject(bool chooseName);
    // Asks whether to save a changed project before it is replaced or the
    // program ends, and saves as "Сохранить" does; false when the save
    // failed or was cancelled (the command then stops).
    bool SaveChangesFirst();

private:
    // Saves under the present name; a project without one, or under the
    // default project's name, asks for a name.
    bool Save();

    TSDIAppForm& form_;
    ProgramEngine& engine_;
};

}  // namespace orvalis
