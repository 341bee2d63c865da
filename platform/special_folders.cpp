#include "platform/special_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace orvalis {

namespace {

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Joins root and a relative part without doubling the separator ("/" + "opt").
std::string Join(const std::string& root, const char* relative) {
    if (root.empty() || root.back() == '/') return root + relative;
    return root + "/" + relative;
}

}  // namespace

SpecialFolders::SpecialFolders(Roots roots, FileSystem& fs) : roots_(std::move(roots)), fs_(fs) {
    roots_.home = WithoutTrailingSlash(roots_.home);
    roots_.tempFolder = WithoutTrailingSlash(roots_.tempFolder);
    if (roots_.systemRoot.empty()) roots_.systemRoot = "/";
}

SpecialFolders::Roots SpecialFolders::CurrentUserRoots() {
    Roots roots;
    roots.systemRoot = "/";
    // The programs read no environment variables: the temporary folder is
    // the system's own, and the home folder comes from the password database.
    roots.tempFolder = "/tmp";
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        roots.home = found->pw_dir;
    } else {
        roots.home = "/";
    }
    return roots;
}

std::string SpecialFolders::System(const char* relative) const {
    return Join(roots_.systemRoot, relative);
}

std::string SpecialFolders::UserDir(const char* key, const char* fallback) const {
    const std::string& home = roots_.home;
    std::ifstream in(Join(home, ".config/user-dirs.dirs"));
    std::string line;
    const std::string prefix = std::string(key) + "=";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.rfind("$HOME", 0) == 0) {
            value = home + value.substr(5);
        } else if (value.empty() || value.front() != '/') {
            continue;  // only "$HOME/..." and absolute paths are valid there
        }
        return WithoutTrailingSlash(value);
    }
    return Join(home, fallback);
}

std::string SpecialFolders::Path(int csidl) const {
    const std::string& home = roots_.home;
    switch (csidl) {
        case kFolderProgramFiles: {
            const std::string opt = System("opt");
            // A user who cannot install for the whole machine installs for
            // himself, the way pip or flatpak do.
            if (fs_.CanWriteIn(opt)) return opt;
            return Join(home, ".local/opt");
        }
        case kFolderDesktop: return UserDir("XDG_DESKTOP_DIR", "Desktop");
        case kFolderPrograms:
        case kFolderStartMenu: return Join(home, ".local/share/applications");
        case kFolderStartup: return Join(home, ".config/autostart");
        case kFolderAppData: return Join(home, ".local/share");
        case kFolderDocuments: return UserDir("XDG_DOCUMENTS_DIR", "Documents");
        case kFolderTemplates: return UserDir("XDG_TEMPLATES_DIR", "Templates");
        case kFolderFonts: return Join(home, ".local/share/fonts");
        case kFolderProfile: return home;
        case kFolderCommonStartMenu:
        case kFolderCommonPrograms: return System("usr/local/share/applications");
        case kFolderCommonStartup: return System("etc/xdg/autostart");
        // No freedesktop counterpart: the Windows and system folders, the
        // shared program files, favourites, recent documents, "Send to" and
        // a desktop shared by all users.
        case kFolderWindows:
        case kFolderSystem:
        case kFolderProgramFilesCommon:
        case kFolderFavorites:
        case kFolderRecent:
        case kFolderSendTo:
        case kFolderCommonDesktop:
        default: return {};
    }
}

std::string SpecialFolders::TempFolder() const { return roots_.tempFolder; }

std::string SpecialFolders::UserStateFolder() const {
    return Join(roots_.home, ".local/state/tarvos");
}

std::string SpecialFolders::SystemStateFolder() const { return System("var/lib/tarvos"); }

}  // namespace orvalis
