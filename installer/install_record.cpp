#include "installer/install_record.h"

#include <algorithm>
#include <climits>

#include "installer/path_text.h"
#include "installer/profile_ini.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace tarvos {

namespace {

// A registry value as the record keeps it in mind: root, key and name.
std::string RegistryEntry(const std::string& root, const std::string& key, const std::string& name) {
    return root + '\n' + key + '\n' + name;
}

std::string RegistrySection(std::int32_t n) { return "Reg" + std::to_string(n); }

// The number a key of a list section stands for: its own decimal spelling
// from 1 to 2,147,483,647; 0 for any other key.
std::int32_t EntryNumber(const std::string& key) {
    if (key.empty() || key.size() > 10 || key[0] == '0' || key.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    const long long n = std::stoll(key);
    return n <= INT32_MAX ? static_cast<std::int32_t>(n) : 0;
}

// Whether the record reads `value` back as it is written: a letter code
// page 1251 lacks comes back as "?", a line break as a blank, blanks at
// either end and quotes around it not at all, each naming another place.
bool ReadBackWhole(const std::string& value) {
    if (!SpelledInCp1251(value)) return false;
    orvalis::IniFile probe;
    probe.WriteString("files", "1", value);
    return probe.ReadString("files", "1", "") == value;
}

}  // namespace

InstallRecord::InstallRecord(orvalis::FileSystem& fs, Failure failed) : fs_(fs), failed_(std::move(failed)) {}

InstallRecord::~InstallRecord() = default;

void InstallRecord::Open(const std::string& file, Texts texts) {
    texts_ = std::move(texts);
    ini_ = std::make_unique<TRecordIni>(file, "uninstall", fs_,
                                        [this](orvalis::IniFile& ini, bool final) { Complete(ini, final); });
    ReadEarlierRecord();
}

const std::string& InstallRecord::FileName() const {
    static const std::string none;
    return ini_ ? ini_->FileName() : none;
}

void InstallRecord::ReadEarlierRecord() {
    const orvalis::IniFile& before = ini_->Before();
    // The keys the record holds, never the numbers its counts claim: a count
    // of 2,147,483,647 costs what its real entries cost.
    for (const char* section : {"files", "folders", "Ocx"}) {
        const std::int32_t count = before.ReadInteger(section, "Count", 0);
        std::map<std::int32_t, std::string> entries;
        for (const auto& [key, value] : before.ReadSectionValues(section)) {
            const std::int32_t n = EntryNumber(key);
            if (n >= 1 && n <= count) entries.emplace(n, value);  // the first of a key, as a lookup finds it
        }
        std::vector<std::string>& list = earlierLists_[section];
        for (auto& [n, value] : entries) list.push_back(std::move(value));
    }
    earlierFiles_.insert(earlierLists_["files"].begin(), earlierLists_["files"].end());
    const std::int32_t regs = before.ReadInteger("uninstall", "RegCount", 0);
    const std::string prefix = "REG";
    for (const std::string& section : before.ReadSections()) {
        if (section.size() <= prefix.size() || UpperAscii(section.substr(0, prefix.size())) != prefix) continue;
        const std::int32_t n = EntryNumber(section.substr(prefix.size()));
        if (n >= 1 && n <= regs) earlierRegs_.push_back(n);
    }
    std::sort(earlierRegs_.begin(), earlierRegs_.end());
    earlierRegs_.erase(std::unique(earlierRegs_.begin(), earlierRegs_.end()), earlierRegs_.end());
    for (const std::int32_t n : earlierRegs_) {
        const std::string section = RegistrySection(n);
        earlierRegEntries_.insert(RegistryEntry(before.ReadString(section, "Root", ""),
                                                before.ReadString(section, "Key", ""),
                                                before.ReadString(section, "Value", "")));
    }
}

bool InstallRecord::ListedBefore(const std::string& place) const { return earlierFiles_.count(place) != 0; }

void InstallRecord::Plan(const std::string& section, const std::string& value) {
    // A name the record would read back as another would name another file.
    if (!ini_ || !ReadBackWhole(value)) return;
    AddPlanned(section, value);
}

void InstallRecord::AddPlanned(const std::string& section, const std::string& value) {
    if (plannedSet_.emplace(section, value).second) planned_.emplace_back(section, value);
}

void InstallRecord::PlanRegistry(const Registry& value) {
    if (!ini_) return;
    if (!ReadBackWhole(value.root) || !ReadBackWhole(value.key) || !ReadBackWhole(value.name)) return;
    plannedReg_[value.n] = {value.root, value.key, value.name};
    AddPlanned(RegistrySection(value.n), RegistryEntry(value.root, value.key, value.name));
}

bool InstallRecord::Save() {
    if (!ini_) return true;
    if (saveFailed_) return false;
    if (!swept_) {
        orvalis::RemoveStaleTemporariesIn(fs_, FolderPart(ini_->FileName()));
        swept_ = true;
    }
    if (!ini_->Flush()) {
        saveFailed_ = true;
        return false;
    }
    covered_.insert(plannedSet_.begin(), plannedSet_.end());
    return true;
}

bool InstallRecord::Cover(const std::string& section, const std::string& value) {
    if (covered_.count({section, value}) != 0) return true;
    if (!ReadBackWhole(value)) return false;
    Plan(section, value);
    return Save();
}

void InstallRecord::TakeBack(const std::string& section, const std::string& value) {
    const std::pair<std::string, std::string> entry(section, value);
    if (plannedSet_.erase(entry) == 0) return;
    covered_.erase(entry);
    // The list keeps its order; entries taken back are skipped, and dropped
    // once they are most of it.
    if (planned_.size() > 64 && plannedSet_.size() < planned_.size() / 2) {
        std::vector<std::pair<std::string, std::string>> kept;
        for (auto& item : planned_) {
            if (plannedSet_.count(item) != 0) kept.push_back(std::move(item));
        }
        planned_.swap(kept);
    }
}

void InstallRecord::Own(const std::string& section, const std::string& value) {
    plannedSet_.erase({section, value});
    ini_->SetSection(section);
    if (section == "folders") {
        folders_.emplace_back(value, false);
        ini_->WriteText(std::to_string(folders_.size()), value);
    } else if (section == "Ocx") {
        ini_->WriteText(std::to_string(++ocx_), value);
    } else if (ownFiles_.insert(value).second) {
        ini_->WriteText(std::to_string(++files_), value);
    }
}

void InstallRecord::OwnRegistry(const Registry& value) {
    const std::string section = RegistrySection(value.n);
    plannedSet_.erase({section, RegistryEntry(value.root, value.key, value.name)});
    plannedReg_.erase(value.n);
    ini_->SetSection(section);
    ini_->WriteText("Root", value.root);
    ini_->WriteText("Key", value.key);
    ini_->WriteText("Value", value.name);
    regWritten_.push_back(value.n);
}

bool InstallRecord::Make(const std::string& section, const std::string& place, const Write& write) {
    if (!ini_) return write(place, false);
    if (!Cover(section, place)) {
        failed_(place);
        return false;
    }
    if (!write(place, false)) {
        // It was not made: later saves leave it out.
        TakeBack(section, place);
        return false;
    }
    Own(section, place);
    return true;
}

bool InstallRecord::Listable(const Registry& value) const {
    if (ReadBackWhole(value.root) && ReadBackWhole(value.key) && ReadBackWhole(value.name)) return true;
    failed_(value.root + "\\" + value.key + "\\" + value.name);
    return false;
}

bool InstallRecord::MakeRegistry(const Registry& value, const Action& write) {
    if (!ini_) return write();
    // Listed, it would name another value, which an uninstall would take.
    if (!Listable(value)) return false;
    const std::string section = RegistrySection(value.n);
    const std::string entry = RegistryEntry(value.root, value.key, value.name);
    if (covered_.count({section, entry}) == 0) {
        PlanRegistry(value);
        if (!Save()) {
            failed_(value.root + "\\" + value.key + "\\" + value.name);
            return false;
        }
    }
    if (!write()) {
        plannedReg_.erase(value.n);
        TakeBack(section, entry);
        return false;
    }
    batchValues_.push_back({value, nullptr});
    SettleIfFull();
    return true;
}

std::size_t InstallRecord::BatchLimit() const {
    // Growing with the record, so that saving it per batch costs a few
    // times its size in all, however many files and values there are.
    return std::max<std::size_t>(kBatchCount, (static_cast<std::size_t>(files_) + regWritten_.size()) / 2);
}

void InstallRecord::SettleIfFull() {
    if (batch_.size() + batchValues_.size() >= BatchLimit() || batchBytes_ >= kBatchBytes) SettleBatch();
}

bool InstallRecord::Replace(const std::string& place, const Write& write, bool batched) {
    // Named already: the earlier installation's file, or this run's.
    if (!ini_ || ListedBefore(place) || ownFiles_.count(place) != 0) {
        if (!write(place, true)) return false;
        if (ini_) Own("files", place);
        return true;
    }
    TakeBack("files", place);
    if (!ReadBackWhole(place)) {
        failed_(place);
        return false;
    }
    // A temporary of the file helpers' own form, so that a run that ends
    // here leaves it to the next one's sweep.
    const std::string stage = orvalis::TemporaryNameFor(place);
    if (!write(stage, false)) {
        fs_.RemoveFile(stage);
        return false;
    }
    const auto status = fs_.StatusOf(stage);
    batch_.push_back({place, stage});
    batchBytes_ += status ? status->size : 0;
    if (!batched) return SettleBatch().back();
    SettleIfFull();
    return true;
}

void InstallRecord::Settle() { SettleBatch(); }

std::vector<bool> InstallRecord::SettleBatch() {
    std::vector<Staged> batch;
    batch.swap(batch_);
    std::vector<StagedValue> values;
    values.swap(batchValues_);
    batchBytes_ = 0;
    std::vector<bool> in(batch.size(), false);
    if (batch.empty() && values.empty()) return in;
    // What the record could not list once in place is not put there. Values
    // made at vacant places are listed already.
    const bool replacing =
        !batch.empty() || std::any_of(values.begin(), values.end(), [](const StagedValue& v) { return v.write != nullptr; });
    const bool listable = !replacing || Save();
    bool any = false;
    for (size_t i = 0; i < batch.size(); ++i) {
        if (listable) {
            try {
                fs_.RenameOver(batch[i].stage, batch[i].place);
                in[i] = true;
            } catch (const orvalis::Error&) {
                // What was there stays, and out of the record.
            }
        }
        if (in[i]) {
            Own("files", batch[i].place);
            any = true;
        } else {
            fs_.RemoveFile(batch[i].stage);
            failed_(batch[i].place);
        }
    }
    if (SettleValues(values, listable)) any = true;
    if (any) Save();
    return in;
}

bool InstallRecord::SettleValues(std::vector<StagedValue>& values, bool listable) {
    std::vector<Registry> written;
    std::vector<const StagedValue*> of;
    for (const StagedValue& staged : values) {
        if (staged.write) {
            const Registry& value = staged.value;
            if (!listable) {
                failed_(value.root + "\\" + value.key + "\\" + value.name);
                continue;
            }
            if (!staged.write()) continue;
        }
        written.push_back(staged.value);
        of.push_back(&staged);
    }
    if (written.empty()) return false;
    const std::vector<bool> lasting = commit_ ? commit_(written) : std::vector<bool>(written.size(), true);
    bool replaced = false;
    for (size_t i = 0; i < written.size(); ++i) {
        const Registry& value = written[i];
        if (i < lasting.size() && lasting[i]) {
            OwnRegistry(value);
            replaced = replaced || of[i]->write != nullptr;
        } else if (!of[i]->write) {
            // Not in the store after all: later saves leave it out.
            plannedReg_.erase(value.n);
            TakeBack(RegistrySection(value.n), RegistryEntry(value.root, value.key, value.name));
        }
    }
    return replaced;
}

bool InstallRecord::ReplaceRegistry(const Registry& value, const Action& write) {
    if (!ini_) return write();
    if (!Listable(value)) return false;
    const std::string entry = RegistryEntry(value.root, value.key, value.name);
    if (earlierRegEntries_.count(entry) != 0) {
        // The earlier installation's: written over at once.
        if (!write()) return false;
        batchValues_.push_back({value, nullptr});
    } else {
        plannedReg_.erase(value.n);
        TakeBack(RegistrySection(value.n), entry);
        batchValues_.push_back({value, write});
    }
    SettleIfFull();
    return true;
}

bool InstallRecord::ReplaceUnlisted(const std::string& place, const Write& write) {
    if (!write(place, true)) return false;
    if (ini_ && ListedBefore(place)) Own("files", place);
    return true;
}

void InstallRecord::Keep(const std::string& place, bool relist) {
    if (!ini_) return;
    TakeBack("files", place);
    if (relist && ListedBefore(place)) Own("files", place);
}

void InstallRecord::Enter(const std::string& folder) {
    // Read back as another, it would name a folder the run never went into.
    if (!ini_ || !ReadBackWhole(folder)) return;
    plannedSet_.erase({"folders", folder});
    folders_.emplace_back(folder, true);
    ini_->SetSection("folders");
    ini_->WriteText(std::to_string(folders_.size()), folder);
}

bool InstallRecord::Finish() {
    if (!ini_) return true;
    SettleBatch();
    if (!swept_) {
        orvalis::RemoveStaleTemporariesIn(fs_, FolderPart(ini_->FileName()));
        swept_ = true;
    }
    return ini_->Finish();
}

void InstallRecord::Complete(orvalis::IniFile& ini, bool final) const {
    const orvalis::IniFile& before = ini_->Before();
    // A list section: this run's entries, then (until the end) what it is
    // about to make, then whatever the earlier record listed besides.
    auto list = [&](const char* section, std::int32_t own) {
        std::set<std::string> listed;
        for (std::int32_t n = 1; n <= own; ++n) listed.insert(ini.ReadString(section, std::to_string(n), ""));
        std::int64_t count = own;
        auto add = [&](const std::string& value) {
            if (!value.empty() && count < INT32_MAX && listed.insert(value).second) {
                ini.WriteString(section, std::to_string(++count), value);
            }
        };
        if (!final) {
            for (const auto& item : planned_) {
                if (item.first == section && plannedSet_.count(item) != 0) add(item.second);
            }
        }
        if (const auto earlier = earlierLists_.find(section); earlier != earlierLists_.end()) {
            for (const std::string& value : earlier->second) add(value);
        }
        ini.WriteInteger(section, "Count", count);
    };

    // Registry sections go by the setup's numbers; an earlier record's
    // section that this run's replaced, or that lies past the count, follows.
    auto triple = [](const orvalis::IniFile& file, const std::string& section) {
        return RegistryEntry(file.ReadString(section, "Root", ""), file.ReadString(section, "Key", ""),
                             file.ReadString(section, "Value", ""));
    };
    auto writeRegistry = [&](const std::string& section, const std::string& root, const std::string& key,
                             const std::string& name) {
        ini.WriteString(section, "Root", root);
        ini.WriteString(section, "Key", key);
        ini.WriteString(section, "Value", name);
    };
    std::int64_t regTop = std::max<std::int32_t>(texts_.regCount, 0);
    std::set<std::string> regListed;
    std::set<std::int32_t> regNumbers(regWritten_.begin(), regWritten_.end());
    for (const std::int32_t n : regWritten_) regListed.insert(triple(ini, RegistrySection(n)));
    if (!final) {
        regTop = regWritten_.empty() ? 0 : *std::max_element(regWritten_.begin(), regWritten_.end());
        for (const auto& [n, texts] : plannedReg_) {
            const std::string section = RegistrySection(n);
            writeRegistry(section, texts[0], texts[1], texts[2]);
            regListed.insert(RegistryEntry(texts[0], texts[1], texts[2]));
            regNumbers.insert(n);
            regTop = std::max<std::int64_t>(regTop, n);
        }
    }
    std::int64_t regCount = regTop;
    for (const std::int32_t k : earlierRegs_) {
        if (regCount >= INT32_MAX) break;
        const std::string section = RegistrySection(k);
        const std::string texts = triple(before, section);
        // Still in place when nothing of this run took its number.
        if (k <= regTop && regNumbers.count(k) == 0 && triple(ini, section) == texts) continue;
        if (!regListed.insert(texts).second) continue;
        const std::string to = RegistrySection(static_cast<std::int32_t>(++regCount));
        writeRegistry(to, before.ReadString(section, "Root", ""), before.ReadString(section, "Key", ""),
                      before.ReadString(section, "Value", ""));
    }

    ini.WriteInteger("uninstall", "RegCount", regCount);
    list("Ocx", ocx_);
    list("files", files_);
    // The folders the run went into are its own only once it is through.
    auto folders = static_cast<std::int32_t>(folders_.size());
    if (!final && std::any_of(folders_.begin(), folders_.end(), [](const auto& folder) { return folder.second; })) {
        folders = 0;
        for (const auto& [path, existed] : folders_) {
            if (!existed) ini.WriteString("folders", std::to_string(++folders), path);
        }
        for (auto n = static_cast<size_t>(folders) + 1; n <= folders_.size(); ++n) {
            ini.DeleteKey("folders", std::to_string(n));
        }
    }
    list("folders", folders);
    ini.WriteString("uninstall", "LinkText", texts_.linkText);
    ini.WriteString("uninstall", "LinkUrl", texts_.linkUrl);
    ini.WriteString("uninstall", "AppName", texts_.appName);
    for (int n = 1; n <= 7; ++n) ini.WriteString("language", std::to_string(n), texts_.language[n - 1]);
}

}  // namespace tarvos
