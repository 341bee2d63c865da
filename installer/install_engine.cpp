#include "installer/install_engine.h"

#include <algorithm>
#include <filesystem>

#include "installer/language_texts.h"
#include "installer/path_text.h"
#include "installer/setup.h"
#include "platform/cp1251.h"
#include "platform/desktop_entry.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/process_launcher.h"
#include "platform/registry_store.h"

namespace tarvos {

namespace fs = std::filesystem;

InstallProgress::~InstallProgress() = default;

TRunMode RunModeOf(const std::string& runType) {
    const std::string upper = UpperAscii(runType);
    if (upper == "NORMAL") return rmNormal;
    if (upper == "MAXIMIZE") return rmMaximize;
    if (upper == "MINIMIZE") return rmMinimize;
    if (upper == "HIDE") return rmHide;
    return rmOther;
}

std::optional<int> ShellShowMode(TRunMode mode) {
    switch (mode) {
        case rmNormal: return 1;    // SW_SHOWNORMAL
        case rmMaximize: return 3;  // SW_SHOWMAXIMIZED
        case rmMinimize: return 6;  // SW_MINIMIZE
        case rmHide: return 0;      // SW_HIDE
        case rmOther: break;
    }
    return std::nullopt;
}

int ProcessShowMode(TRunMode mode) {
    switch (mode) {
        case rmNormal: return 4;  // SW_SHOWNOACTIVATE
        case rmMaximize: return 3;
        case rmMinimize: return 6;
        case rmHide:
        case rmOther: break;
    }
    return 0;
}

std::optional<std::uint32_t> ParseDword(const std::string& text) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    int base = 10;
    if (pos < text.size() && text[pos] == '$') {
        base = 16;
        ++pos;
    } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    if (pos >= text.size()) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (magnitude > 0xFFFFFFFFull) return std::nullopt;
    }
    // Hexadecimal is a bit pattern of up to 32 bits; decimal is a signed number.
    if (base == 10 && magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return std::nullopt;
    const std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    return negative ? static_cast<std::uint32_t>(0u - bits) : bits;
}

std::string UninstallKeyName(const std::string& name) {
    std::string out = name;
    std::replace(out.begin(), out.end(), '.', '_');
    std::replace(out.begin(), out.end(), ' ', '_');
    return out;
}

bool IsAddress(const std::string& target) {
    const size_t colon = target.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(target[0])) return false;
    return std::all_of(target.begin() + 1, target.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

void RebootSystem(orvalis::SystemRestart& restart) { restart.Restart(); }

namespace {

// A shortcut's ".lnk" file is a desktop entry here.
std::string DesktopEntryPath(const std::string& link) {
    const std::string suffix = ".lnk";
    if (link.size() >= suffix.size() && UpperAscii(link.substr(link.size() - suffix.size())) == UpperAscii(suffix)) {
        return link.substr(0, link.size() - suffix.size()) + ".desktop";
    }
    return link;
}

// The root key a `Root` text selects.
orvalis::RegistryStore::Root RootOf(const std::string& root) {
    using Root = orvalis::RegistryStore::Root;
    const std::string upper = UpperAscii(root);
    if (upper == "HKEY_CLASSES_ROOT") return Root::ClassesRoot;
    if (upper == "HKEY_LOCAL_MACHINE") return Root::LocalMachine;
    if (upper == "HKEY_USERS") return Root::Users;
    if (upper == "HKEY_PERFORMANCE_DATA") return Root::PerformanceData;
    if (upper == "HKEY_CURRENT_CONFIG") return Root::CurrentConfig;
    if (upper == "HKEY_DYN_DATA") return Root::DynData;
    return Root::CurrentUser;
}

// "\" inside an argument is a folder separator of the setup description.
std::string HostWord(std::string word) {
    std::replace(word.begin(), word.end(), '\\', '/');
    return word;
}

}  // namespace

TInstaller::TInstaller(TSetup& setup, orvalis::FileSystem& fs, orvalis::ProcessLauncher& launcher,
                       orvalis::RegistryStore& registry)
    : setup_(setup),
      fs_(fs),
      launcher_(launcher),
      registry_(registry),
      record_(std::make_unique<InstallRecord>(fs, [this](const std::string& what) { Fail(what); })) {
    std::error_code ec;
    currentFolder_ = fs::current_path(ec).string();
}

TInstaller::~TInstaller() = default;

std::optional<std::string> TInstaller::Place(const std::string& expanded, bool missingFolder) {
    if (missingFolder) return std::nullopt;
    std::string host = HostPath(expanded);
    if (host.empty() || host[0] != '/') return std::nullopt;
    // A link below the destination would send the write elsewhere, even one
    // of the installing user's own.
    const std::string below = EndsWithSeparator(destHost_) ? destHost_ : destHost_ + "/";
    if (!destHost_.empty() && host.compare(0, below.size(), below) == 0) {
        for (size_t slash = host.find('/', below.size()); slash != std::string::npos;
             slash = host.find('/', slash + 1)) {
            if (fs_.IsLink(host.substr(0, slash))) {
                Fail(host);
                return std::nullopt;
            }
        }
    }
    return host;
}

std::string TInstaller::Source(const std::string& expanded) const {
    std::string host = HostPath(expanded);
    if (!host.empty() && host[0] != '/') host = orvalis::JoinPath(currentFolder_, host);
    return host;
}

std::vector<std::int32_t> TInstaller::Actions(const char* prefix, std::int32_t count) const {
    const std::string upperPrefix = UpperAscii(prefix);
    std::vector<std::int32_t> numbers;
    for (const std::string& name : setup_.SetupIni().Sections()) {
        if (name.size() <= upperPrefix.size() || UpperAscii(name.substr(0, upperPrefix.size())) != upperPrefix) {
            continue;
        }
        // Only the number's own spelling names the section ("Oth01" is not Oth1).
        const std::string digits = name.substr(upperPrefix.size());
        if (digits.size() > 10 || digits[0] == '0' ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const long long n = std::stoll(digits);
        if (n <= count) numbers.push_back(static_cast<std::int32_t>(n));
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

bool TInstaller::Copy(const std::string& from, const std::string& to, bool failIfExists) {
    try {
        fs_.CopyFile(from, to, failIfExists);
        return true;
    } catch (const orvalis::Error&) {
        // The installation goes on with the next step (no failure is shown).
        return false;
    }
}

std::optional<std::vector<std::pair<std::string, bool>>> TInstaller::Entries(const std::string& folder) {
    std::vector<std::pair<std::string, bool>> entries;
    std::vector<orvalis::FileSystem::Entry> listed;
    try {
        listed = fs_.ListFolder(folder);
    } catch (const orvalis::Error&) {
        return std::nullopt;
    }
    for (const orvalis::FileSystem::Entry& entry : listed) {
        const std::string path = orvalis::JoinPath(folder, entry.name);
        if (entry.is_folder) {
            if (!fs_.IsLink(path)) entries.emplace_back(entry.name, true);
        } else if (fs_.FileExists(path)) {
            // Devices, pipes and sockets are no files to install.
            entries.emplace_back(entry.name, false);
        }
    }
    return entries;
}

bool TInstaller::IsDestination(const std::string& folder) const {
    if (!destId_) return false;
    const std::optional<orvalis::FileSystem::Status> status = fs_.StatusOf(folder);
    return status && status->device == destId_->first && status->inode == destId_->second;
}

std::int32_t TInstaller::CountFiles(const std::string& folder, const std::string* target) {
    std::int32_t count = 0;
    const auto entries = Entries(folder);
    if (!entries) return 0;
    for (const auto& [name, isFolder] : *entries) {
        const std::string path = orvalis::JoinPath(folder, name);
        const std::string to = target ? orvalis::JoinPath(*target, name) : std::string();
        if (!isFolder) {
            ++count;
            // Only what is not there yet goes into the first save: what is
            // there is listed once it is replaced, or never when it is kept.
            if (target && Vacant(to)) record_->Plan("files", to);
        } else if (!IsDestination(path)) {
            // Nothing goes through a link planted in the destination.
            const bool follow = target && !fs_.IsLink(to);
            if (follow && Vacant(to)) record_->Plan("folders", to);
            count += CountFiles(path, follow ? &to : nullptr);
        }
    }
    return count;
}

bool TInstaller::Vacant(const std::string& path) { return !fs_.IsLink(path) && !fs_.StatusOf(path); }

void TInstaller::SweepTemporaries(const std::string& folder) {
    if (folder.empty() || !swept_.insert(folder).second) return;
    orvalis::RemoveStaleTemporariesIn(fs_, folder);
}

void TInstaller::CopyTree(const std::string& folder, const std::string& target) {
    const auto entries = Entries(folder);
    if (!entries) {
        // Its files cannot be known, let alone copied.
        Fail(folder);
        return;
    }
    CopyEntries(folder, *entries, target);
}

void TInstaller::CopyEntries(const std::string& folder, const std::vector<std::pair<std::string, bool>>& entries,
                             const std::string& target) {
    bool swept = false;
    for (const auto& [name, isFolder] : entries) {
        const std::string from = orvalis::JoinPath(folder, name);
        const std::string to = orvalis::JoinPath(target, name);
        if (isFolder) {
            // A destination inside the source would be copied into itself
            // without end.
            if (IsDestination(from)) continue;
            // A folder whose files cannot be known is not made either.
            const auto inside = Entries(from);
            if (!inside) {
                Fail(from);
                continue;
            }
            // A link planted in the destination would send the files
            // elsewhere: neither it nor they are installed or recorded.
            const bool link = fs_.IsLink(to);
            if (!link && fs_.FolderExists(to)) {
                // The user's: listed once the run is through, never while
                // nothing of it may be there yet.
                record_->Enter(to);
                CopyEntries(from, *inside, to);
                continue;
            }
            // A link planted there or a file of the user's is neither gone
            // through nor named.
            const bool vacant = Vacant(to);
            if (!vacant) Fail(to);
            const bool made = vacant && record_->Make("folders", to, [&](const std::string& at, bool) {
                try {
                    fs_.CreateFolder(at);
                    // A link made there by somebody else in between is no folder of the tree.
                    if (!fs_.IsLink(at)) return true;
                } catch (const orvalis::Error&) {
                }
                Fail(at);
                return false;
            });
            if (!made) {
                copiedCount_ += CountFiles(from);
                continue;
            }
            CopyEntries(from, *inside, to);
            continue;
        }
        if (!swept) {
            SweepTemporaries(target);
            swept = true;
        }
        ++copiedCount_;
        progress_->SetStatus(setup_.Text(ltCopying, name));
        progress_->SetPosition(copiedCount_);
        progress_->Repaint();
        progress_->ProcessMessage();
        const auto copy = [&](const std::string& at, bool over) {
            if (Copy(from, at, !over)) return true;
            Fail(to);
            return false;
        };
        if (Vacant(to)) {
            record_->Make("files", to, copy);
            continue;
        }
        const std::optional<orvalis::FileSystem::Status> there = fs_.IsLink(to) ? std::nullopt : fs_.StatusOf(to);
        const bool file = there && there->is_file;
        if (setup_.FailIfExists || (there && there->is_folder)) {
            // Whatever stands there stays, never written through; only a
            // file kept is no failure, and stays listed when an earlier
            // installation's.
            record_->Keep(to, file);
            if (!file) Fail(to);
            continue;
        }
        // Written beside it now, put in its place with the next ones.
        record_->Replace(to, copy, true);
    }
}

void TInstaller::Install(const std::string& destText, InstallProgress& progress) {
    progress_ = &progress;
    setup_.Dest = destText;
    progress.Begin();

    fileCount_ = copiedCount_ = 0;
    failed_.clear();
    destId_.reset();
    record_ = std::make_unique<InstallRecord>(fs_, [this](const std::string& what) { Fail(what); });
    record_->SetRegistryCommit([this](const std::vector<InstallRecord::Registry>& values) {
        const std::vector<orvalis::RegistryStore::Root> lost = CommitRegistry();
        std::vector<bool> lasting;
        for (const InstallRecord::Registry& value : values) {
            lasting.push_back(std::find(lost.begin(), lost.end(), RootOf(value.root)) == lost.end());
        }
        return lasting;
    });
    // The store is read once and written a batch of values at a time; the
    // setup description, read section by section, is parsed once.
    registry_.Hold();
    setup_.SetupIni().Hold(true);
    pendingValues_.clear();
    swept_.clear();
    // An empty or relative destination names no place; one that cannot be
    // made is none either. Either way nothing is installed there, and
    // nothing made of it ("%Dest%\\bin" in a shortcut or a registry value)
    // is written elsewhere.
    const std::string destHost = HostPath(setup_.Dest);
    bool destUsable = !destHost.empty() && destHost[0] == '/';
    if (!destUsable) {
        Fail(setup_.Text(ltDestNotFull, destText));
    } else if (!SpelledInCp1251(destText)) {
        // The record and the INI files would name another folder.
        Fail(setup_.Text(ltDestNotSpelled, destText));
        destUsable = false;
    }
    destHost_ = destUsable ? destHost : std::string();
    if (destUsable) {
        const std::optional<orvalis::FileSystem::Status> status =
            orvalis::CreateFolders(fs_, destHost) ? fs_.StatusOf(destHost) : std::nullopt;
        if (status) {
            destId_.emplace(status->device, status->inode);
        } else {
            Fail(destHost);
            destUsable = false;
        }
    }
    if (!destUsable) {
        destHost_.clear();
        setup_.Dest.clear();
    }
    if (EndsWithSeparator(setup_.Dest)) setup_.Dest.pop_back();
    if (setup_.CreateUninst && destUsable) {
        bool missing = false;
        const std::string file = setup_.ExpandMacros(setup_.Dest + "\\Uninstall.ini", &missing);
        if (auto place = Place(file, missing)) {
            InstallRecord::Texts texts;
            texts.linkText = setup_.LinkName;
            texts.linkUrl = setup_.Site;
            texts.appName = setup_.AppName;
            for (int n = 0; n < 7; ++n) {
                texts.language[static_cast<size_t>(n)] = setup_.RawText(static_cast<TLanguageText>(ltUninstall1 + n));
            }
            texts.regCount = setup_.RegCount;
            record_->Open(*place, std::move(texts));
        }
    }

    // An empty source folder would mean the whole file system: a setup
    // without one has no tree. One that is named but not there is a failure.
    const std::string sourceHost = HostPath(setup_.SourceFolder);
    bool copyTree = false;
    if (!sourceHost.empty()) {
        if (fs_.FolderExists(sourceHost)) copyTree = destUsable;
        else Fail(sourceHost);
    }
    if (copyTree) fileCount_ = CountFiles(sourceHost, &destHost_);
    progress.SetRange(fileCount_);
    // Everything the record is to list goes to it before the first of it is
    // written.
    PlanActions();
    record_->Save();

    if (copyTree) {
        CopyTree(sourceHost, destHost_);
        record_->Settle();
    }

    CopyExtraFiles();
    WriteIniValues();
    WriteRegValues();
    MakeShortcuts();
    RunPrograms();

    TProfileIni& setupIni = setup_.SetupIni();
    setupIni.SetSection("setup1");
    const bool uninstall = setup_.CreateUninst && destUsable;
    if (uninstall) {
        bool missing = false;
        const std::string exe = setup_.ExpandMacros(setup_.Dest + "\\Uninstall.exe", &missing);
        if (auto place = Place(exe, missing)) {
            SweepTemporaries(FolderPart(*place));
            if (!Copy(HostPath(setup_.InstallerFolder + "setup.dat"), *place, false)) Fail(*place);
        }
    }
    if (setupIni.ReadBool("RegUninst", false) && uninstall) RegisterUninstall();

    // The record is whole before the finish page can say whether it is.
    if (record_->IsOpen() && !record_->Finish()) Fail(record_->FileName());
    CommitRegistry();
    registry_.Release();
    setup_.SetupIni().Hold(false);
    progress.Finish(failed_);
    progress.Repaint();
    progress_ = nullptr;
}

void TInstaller::PlanActions() {
    if (!record_->IsOpen()) return;
    TProfileIni& ini = setup_.SetupIni();
    for (const std::int32_t n : Actions("Oth", setup_.OthCount)) {
        ini.SetSection("Oth" + std::to_string(n));
        bool missing = false;
        const std::string target = HostPath(setup_.ExpandMacros(ini.ReadText("Dest"), &missing));
        if (missing || target.empty() || target[0] != '/') continue;
        // A file that is there is replaced but stays out of the record; a
        // component that is there is listed just before it is registered.
        if (!Vacant(target)) continue;
        record_->Plan("files", target);
        if (ini.ReadBool("Ocx", false)) record_->Plan("Ocx", target);
    }
    for (const std::int32_t n : Actions("Reg", setup_.RegCount)) {
        ini.SetSection("Reg" + std::to_string(n));
        const std::string root = ini.ReadText("Root");
        const std::string key = ini.ReadText("Key");
        const std::string name = ini.ReadText("Value");
        // A value that is there is listed once it is replaced.
        if (!registry_.GetValue(RootOf(root), key, name)) record_->PlanRegistry({n, root, key, name});
    }
    for (const std::int32_t n : Actions("Lnk", setup_.LnkCount)) {
        ini.SetSection("Lnk" + std::to_string(n));
        bool missing = false;
        const std::string link = HostPath(setup_.ExpandMacros(ini.ReadText("LinkName"), &missing));
        if (missing || link.empty() || link[0] != '/') continue;
        if (Vacant(DesktopEntryPath(link))) record_->Plan("files", DesktopEntryPath(link));
    }
}

void TInstaller::CopyExtraFiles() {
    if (setup_.OthCount <= 0) return;
    TProfileIni& ini = setup_.SetupIni();
    progress_->SetPosition(0);
    progress_->SetRange(setup_.OthCount);
    progress_->Repaint();
    for (const std::int32_t n : Actions("Oth", setup_.OthCount)) {
        actionIndex_ = n;
        ini.SetSection("Oth" + std::to_string(actionIndex_));
        bool missing = false;
        TExpansionNotes notes;
        const std::string written = ini.ReadText("Dest");
        const std::string target = setup_.ExpandMacros(written, &missing, &notes);
        progress_->SetPosition(actionIndex_);
        progress_->SetStatus(setup_.Text(ltCopying, HostPath(target)));
        progress_->Repaint();
        progress_->ProcessMessage();
        // Made of a destination there is not: the setup's own text says
        // which file it was to be.
        if (notes.missingDest) {
            Fail(written);
            continue;
        }
        const std::optional<std::string> place = Place(target, missing);
        if (!place) continue;
        bool sourceMissing = false;
        const std::string source = setup_.ExpandMacros(ini.ReadText("Source"), &sourceMissing);
        // "%Dest%\etc\hostname" with no destination would copy /etc/hostname.
        if (sourceMissing) {
            Fail(*place);
            continue;
        }
        orvalis::CreateFolders(fs_, FolderPart(*place));
        SweepTemporaries(FolderPart(*place));
        const auto copy = [&](const std::string& at, bool over) {
            if (Copy(Source(source), at, !over)) return true;
            Fail(*place);
            return false;
        };
        bool copied = false;
        if (Vacant(*place)) copied = record_->Make("files", *place, copy);
        else if (fs_.FileExists(*place)) copied = record_->ReplaceUnlisted(*place, copy);
        else copied = record_->Replace(*place, copy, false);  // a link or another entry
        if (ini.ReadBool("Ocx", false)) {
            const std::string name = FileNamePart(*place);
            const auto reg = [&](const std::string&, bool) {
                progress_->SetStatus(setup_.Text(ltRegistering, name));
                progress_->Repaint();
                RegisterOcx(name);
                return true;
            };
            // A component the record cannot list is not registered.
            if (copied) record_->Make("Ocx", *place, reg);
            else reg(*place, false);
        }
    }
}

void TInstaller::WriteIniValues() {
    if (setup_.IniCount <= 0) return;
    TProfileIni& ini = setup_.SetupIni();
    progress_->SetStatus(setup_.Text(ltIniPhase));
    progress_->SetPosition(0);
    progress_->ProcessMessage();
    for (const std::int32_t n : Actions("Ini", setup_.IniCount)) {
        actionIndex_ = n;
        ini.SetSection("Ini" + std::to_string(actionIndex_));
        bool missing = false;
        TExpansionNotes notes;
        const std::string written = ini.ReadText("File");
        const std::string file = setup_.ExpandMacros(written, &missing, &notes);
        if (missing) {
            if (notes.missingDest) Fail(written);
            continue;
        }
        WriteIniValue(file, ini.ReadText("Section"), ini.ReadText("Value"), ini.ReadText("Data"));
    }
}

bool TInstaller::WriteIniValue(const std::string& file, const std::string& section, const std::string& key,
                               const std::string& data) {
    bool missing = false;
    TExpansionNotes notes;
    const std::string expanded = setup_.ExpandMacros(file, &missing, &notes);
    if (notes.missingDest) {
        Fail(file);
        return false;
    }
    const size_t failedBefore = failed_.size();
    const std::optional<std::string> place = Place(expanded, missing);
    if (!place) return failed_.size() == failedBefore;
    bool dataMissing = false;
    TExpansionNotes dataNotes;
    const std::string value = setup_.ExpandMacros(data, &dataMissing, &dataNotes);
    // "%Dest%\bin" with no destination would be a wrong value ("\bin"),
    // not an absent one.
    if (dataMissing) {
        if (dataNotes.missingDest) Fail(*place);
        return false;
    }
    SweepTemporaries(FolderPart(*place));
    // A link in the file's place is replaced, never read through (the file
    // system does not follow it).
    TProfileIni writer(*place, section, fs_);
    if (writer.WriteText(key, value)) return true;
    Fail(*place);
    return false;
}

void TInstaller::WriteRegValues() {
    if (setup_.RegCount <= 0) return;
    TProfileIni& ini = setup_.SetupIni();
    progress_->SetStatus(setup_.Text(ltRegPhase));
    progress_->SetPosition(0);
    progress_->ProcessMessage();
    for (const std::int32_t n : Actions("Reg", setup_.RegCount)) {
        actionIndex_ = n;
        const std::string section = "Reg" + std::to_string(actionIndex_);
        ini.SetSection(section);
        const std::string root = ini.ReadText("Root");
        const std::string key = ini.ReadText("Key");
        const std::string name = ini.ReadText("Value");
        const bool existed = registry_.GetValue(RootOf(root), key, name).has_value();
        const std::int32_t type = ini.ReadInteger("Type", 0);
        const std::string data = ini.ReadText("Data");
        // A value that stands there is written when its batch is put in place.
        const auto write = [this, root, key, name, type, data] { return WriteRegValue(root, key, name, type, data); };
        // Only a value that was written is the uninstaller's to remove.
        if (existed) record_->ReplaceRegistry({n, root, key, name}, write);
        else record_->MakeRegistry({n, root, key, name}, write);
    }
}

bool TInstaller::WriteRegValue(const std::string& root, const std::string& key, const std::string& name,
                               std::int32_t type, const std::string& data) {
    const orvalis::RegistryStore::Root rootKey = RootOf(root);
    const std::string place = std::string(orvalis::RegistryStore::RootName(rootKey)) + "\\" + key + "\\" + name;
    bool missing = false;
    TExpansionNotes notes;
    const std::string expanded = setup_.ExpandMacros(data, &missing, &notes);
    // A text made of a folder this host does not have ("%Dest%\\bin" with
    // no destination) would be a wrong value, not an absent one.
    if (type == rvString && missing) {
        if (notes.missingDest) Fail(place);
        return false;
    }
    if (!registry_.CreateKey(rootKey, key)) {
        Fail(place);
        return false;
    }
    orvalis::RegistryStore::Value value;
    switch (type) {
        case rvString:
            value.type = orvalis::RegistryStore::Type::String;
            value.text = expanded;
            break;
        case rvDword: {
            // A number that does not fit is skipped: the key stays without it.
            const std::optional<std::uint32_t> number = ParseDword(data);
            if (!number) return false;
            value.type = orvalis::RegistryStore::Type::Dword;
            value.dword = *number;
            break;
        }
        case rvBinary: {
            // One byte per character of the setup description's code page.
            const std::string bytes = orvalis::Utf8ToCp1251(data);
            value.type = orvalis::RegistryStore::Type::Binary;
            value.bytes.assign(bytes.begin(), bytes.end());
            break;
        }
        default:
            // The key is all there is to make.
            if (registry_.Holding()) pendingValues_.emplace_back(rootKey, place);
            return true;
    }
    if (!registry_.SetValue(rootKey, key, name, value)) {
        Fail(place);
        return false;
    }
    if (registry_.Holding()) pendingValues_.emplace_back(rootKey, place);
    return true;
}

std::vector<orvalis::RegistryStore::Root> TInstaller::CommitRegistry() {
    const std::vector<orvalis::RegistryStore::Root> lost = registry_.Commit();
    for (const auto& [root, place] : pendingValues_) {
        if (std::find(lost.begin(), lost.end(), root) != lost.end()) Fail(place);
    }
    pendingValues_.clear();
    return lost;
}

void TInstaller::MakeShortcuts() {
    if (setup_.LnkCount <= 0) return;
    TProfileIni& ini = setup_.SetupIni();
    progress_->SetStatus(setup_.Text(ltLnkPhase));
    progress_->SetPosition(0);
    progress_->ProcessMessage();
    for (const std::int32_t n : Actions("Lnk", setup_.LnkCount)) {
        actionIndex_ = n;
        ini.SetSection("Lnk" + std::to_string(actionIndex_));
        MakeShortcut(ini.ReadText("LinkName"), ini.ReadText("FileName"), ini.ReadText("WorkFolder"),
                     ini.ReadText("Arg"), ini.ReadText("Icon"), ini.ReadInteger("Index", 0));
    }
}

std::optional<std::string> TInstaller::MakeShortcut(const std::string& linkName, const std::string& fileName,
                                                    const std::string& workFolder, const std::string& arg,
                                                    const std::string& icon, std::int32_t /*index*/) {
    bool missing = false;
    TExpansionNotes notes;
    const std::string link = setup_.ExpandMacros(linkName, &missing, &notes);
    if (notes.missingDest) {
        Fail(linkName);
        return std::nullopt;
    }
    std::optional<std::string> place = Place(link, missing);
    if (!place) return std::nullopt;
    *place = DesktopEntryPath(*place);

    orvalis::DesktopEntry entry;
    std::string name = FileNamePart(*place);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    entry.name = name;
    bool targetMissing = false;
    TExpansionNotes targetNotes;
    const std::string target = setup_.ExpandMacros(fileName, &targetMissing, &targetNotes);
    bool argMissing = false;
    TExpansionNotes argNotes;
    const std::string args = setup_.ExpandMacros(arg, &argMissing, &argNotes);
    // "%Dest%\\run.sh" with no destination would start "/run.sh", and
    // "/bin/sh %Dest%\\start.sh" would start "/start.sh".
    if (targetNotes.missingDest || argNotes.missingDest) {
        Fail(*place);
        return std::nullopt;
    }
    if (targetMissing) return std::nullopt;
    const std::string targetHost = HostPath(target);
    if (IsAddress(target)) {
        // An address is opened as it stands ("//" is no folder separator there).
        entry.command = {"xdg-open", target};
    } else if (!targetHost.empty() && !orvalis::IsProgramFile(fs_, targetHost) &&
               (fs_.FolderExists(targetHost) || fs_.FileExists(targetHost))) {
        // A document or a folder opens with its usual program; the arguments
        // are a program's.
        entry.command = {"xdg-open", targetHost};
    } else {
        if (!target.empty()) entry.command.push_back(targetHost);
        for (const std::string& word : SplitCommandLine(args)) {
            entry.command.push_back(HostWord(word));
        }
    }
    bool workMissing = false;
    const std::string work = setup_.ExpandMacros(workFolder, &workMissing);
    if (!work.empty() && !workMissing) entry.workFolder = HostPath(work);
    bool iconMissing = false;
    const std::string iconFile = setup_.ExpandMacros(icon, &iconMissing);
    // A desktop entry has no icon index: the icon is the file itself.
    if (!iconFile.empty() && !iconMissing) entry.icon = HostPath(iconFile);

    // The special folders a link goes to exist on the system it stands in
    // for (a fresh account has no ~/.local/share/applications); below them
    // one level is made.
    for (const std::string& folder : notes.specialFolders) orvalis::CreateFolders(fs_, HostPath(folder));
    try {
        fs_.CreateFolder(FolderPart(*place));
    } catch (const orvalis::Error&) {
        // The entry then cannot be written, which is noted below.
    }
    SweepTemporaries(FolderPart(*place));
    const auto write = [&](const std::string& at, bool) {
        if (orvalis::WriteDesktopEntry(fs_, at, entry)) return true;
        Fail(*place);
        return false;
    };
    const bool written =
        Vacant(*place) ? record_->Make("files", *place, write) : record_->Replace(*place, write, false);
    if (written) return place;
    return std::nullopt;
}

void TInstaller::RegisterOcx(const std::string& fileName) {
    // Components are looked up by name in the current folder; this host has
    // no short names, so the name stands for itself when the file is there.
    const std::string shortName =
        fs_.FileExists(orvalis::JoinPath(currentFolder_, fileName)) ? fileName : std::string();
    std::vector<std::string> argv = {"regsvr32.exe", "/s"};
    if (!shortName.empty()) argv.push_back(shortName);
    launcher_.Start(argv, currentFolder_, ProcessShowMode(rmNormal), true);
}

void TInstaller::RunPrograms() {
    if (setup_.ExeCount <= 0) return;
    TProfileIni& ini = setup_.SetupIni();
    progress_->SetStatus(setup_.Text(ltProgressStatus));
    progress_->SetPosition(0);
    progress_->ProcessMessage();
    for (const std::int32_t n : Actions("Exe", setup_.ExeCount)) {
        actionIndex_ = n;
        ini.SetSection("Exe" + std::to_string(actionIndex_));
        bool missing = false;
        const std::string file = setup_.ExpandMacros(ini.ReadText("File"), &missing);
        // A program or document in a folder this host does not have would be
        // another one of the same name elsewhere.
        if (missing) continue;
        const bool shell = ini.ReadBool("Shell", false);
        const TRunMode mode = RunModeOf(ini.ReadText("RunType"));
        const bool wait = ini.ReadBool("Wait", false);
        if (shell) {
            const std::optional<int> show = ShellShowMode(mode);
            if (!show) continue;
            // An address is handed over as it stands; a file as a path here.
            const bool address = IsAddress(file);
            const std::string target = address ? file : HostPath(file);
            std::string work = address ? std::string() : FolderPart(target);
            if (!work.empty() && !fs_.FolderExists(Source(work))) work.clear();
            launcher_.Open(target, work.empty() ? std::string() : Source(work), *show);
            continue;
        }
        std::vector<std::string> words = SplitCommandLine(file);
        if (words.empty()) continue;
        std::string program = HostPath(words[0]);
        if (program.find('/') != std::string::npos) {
            program = Source(program);
            const std::string folder = FolderPart(program);
            if (fs_.FolderExists(folder)) currentFolder_ = folder;
        }
        std::vector<std::string> argv = {program};
        for (size_t i = 1; i < words.size(); ++i) argv.push_back(HostWord(words[i]));
        launcher_.Start(argv, currentFolder_, ProcessShowMode(mode), wait);
    }
}

void TInstaller::RegisterUninstall() {
    const std::string key =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + UninstallKeyName(setup_.AppName);
    const std::string program = HostPath(setup_.ExpandMacros(setup_.Dest + "\\Uninstall.exe"));
    WriteRegValue("HKEY_LOCAL_MACHINE", key, "DisplayName", rvString, setup_.AppName);
    WriteRegValue("HKEY_LOCAL_MACHINE", key, "DisplayIcon", rvString, program);
    WriteRegValue("HKEY_LOCAL_MACHINE", key, "Publisher", rvString, setup_.Site);
    WriteRegValue("HKEY_LOCAL_MACHINE", key, "UninstallString", rvString, program);
    WriteRegValue("HKEY_LOCAL_MACHINE", key, "URLInfoAbout", rvString, setup_.Site);
}

}  // namespace tarvos
