#pragma once

#include <cstdint>
#include <string>

namespace orvalis {

class TProjectTree;
class TTreeNode;

// The group path of unknown objects that a project has unless it names
// another: two backslashes, the group "Неизвестные подключения", a backslash.
inline constexpr const char* DefaultUnknownObjectPath = "\\\\Неизвестные подключения\\";
// The refresh period of a project that names none, in milliseconds.
inline constexpr std::int32_t DefaultRefreshTime = 100;

// What the object model reads of the open project: its settings, its file
// (the statistics file lies beside it) and its tree. The project file object
// implements it and registers itself with SetObjectProject; the engine's
// tests use a plain version.
//
// Every method runs in the main thread, where the project changes.
class TObjectProject {
public:
    TObjectProject() = default;
    TObjectProject(const TObjectProject&) = delete;
    TObjectProject& operator=(const TObjectProject&) = delete;

    // Keep the statistics file Traffics.dat (setting TrafficEnabled).
    virtual bool TrafficEnabled() const = 0;
    // The group path whose objects are unknown (setting UnknownObjectPath).
    virtual std::string UnknownObjectPath() const = 0;
    // The console's refresh period in milliseconds (setting RefreshTime).
    virtual std::int32_t RefreshTime() const = 0;
    // Full path of the project file; empty while the project has none.
    virtual std::string FileName() const = 0;
    // The project tree and its root node; nullptr while there is none.
    virtual TProjectTree* TreeView() const = 0;
    virtual TTreeNode* RootNode() const = 0;
    // Puts a line into the journal (a port refused while the project is
    // read, a statistics file set aside).
    virtual void Journal(const std::string& Line) = 0;

protected:
    ~TObjectProject() = default;
};

// The registered project, or nullptr. Without one the object model behaves
// as for a project with default settings, no file and no tree: no
// statistics, no groups. Main thread only.
TObjectProject* ObjectProject();
// Registers Project (nullptr to unregister); it must outlive its
// registration.
void SetObjectProject(TObjectProject* Project);

}  // namespace orvalis
