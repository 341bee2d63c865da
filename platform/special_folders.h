#pragma once

#include <string>

#include "platform/files.h"

namespace orvalis {

// The shell's special folders (CSIDL numbers) as this host's freedesktop
// folders. One table decides every mapping; a folder without a counterpart on
// this host gives the empty text.
enum SpecialFolderId : int {
    kFolderDesktop = 0x00,
    kFolderPrograms = 0x02,
    kFolderFavorites = 0x06,
    kFolderStartup = 0x07,
    kFolderRecent = 0x08,
    kFolderSendTo = 0x09,
    kFolderStartMenu = 0x0B,
    kFolderDocuments = 0x0C,
    kFolderFonts = 0x14,
    kFolderTemplates = 0x15,
    kFolderCommonStartMenu = 0x16,
    kFolderCommonPrograms = 0x17,
    kFolderCommonStartup = 0x18,
    kFolderCommonDesktop = 0x19,
    kFolderAppData = 0x1A,
    kFolderWindows = 0x24,
    kFolderSystem = 0x25,
    kFolderProgramFiles = 0x26,
    kFolderProfile = 0x28,
    kFolderProgramFilesCommon = 0x2B,
};

class SpecialFolders {
public:
    // Roots the whole table hangs from. Production takes the home folder from
    // the password database and "/" as the system root; tests point both at
    // a temporary folder.
    struct Roots {
        std::string home;         // the user's home folder, no trailing "/"
        std::string systemRoot;   // "/" in production
        std::string tempFolder;   // the system's temporary folder
    };

    // `fs` answers whether the machine's program folder may be written to.
    explicit SpecialFolders(Roots roots, FileSystem& fs = FileSystem::Default());
    SpecialFolders(const SpecialFolders&) = delete;
    SpecialFolders& operator=(const SpecialFolders&) = delete;

    // The table for the user running this process. Never throws; a user
    // without a password entry gets "/" as home.
    static Roots CurrentUserRoots();

    // Path of a special folder, without a trailing "/"; empty when this host
    // has no counterpart or the number is unknown. Looked up anew at every
    // call (the user's folder settings may change between calls). Any thread.
    std::string Path(int csidl) const;

    // The system's temporary folder, without a trailing "/".
    std::string TempFolder() const;

    // Where the installer keeps its own state: the user's folder
    // (~/.local/state/tarvos) or the machine's (/var/lib/tarvos).
    std::string UserStateFolder() const;
    std::string SystemStateFolder() const;

    const Roots& roots() const { return roots_; }

private:
    // An XDG user folder (XDG_DESKTOP_DIR and the like) from
    // ~/.config/user-dirs.dirs, or home + "/" + fallback when not set there.
    std::string UserDir(const char* key, const char* fallback) const;
    std::string System(const char* relative) const;

    Roots roots_;
    FileSystem& fs_;
};

}  // namespace orvalis
