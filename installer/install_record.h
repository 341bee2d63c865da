#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvalis {
class FileSystem;
class IniFile;
}  // namespace orvalis

namespace tarvos {

class TRecordIni;

// The uninstall record of one installation: what it lists, when it is saved,
// and when a write that it is to list may happen.
//
// The rule: the record names what the run made, and what it replaced only as
// it replaces it.
//   - A vacant place (nothing there, not even a link) is listed by a save
//     before anything is made there; what cannot be listed first is not made,
//     nor is a place the record would read back as another (a blank at its
//     end, a line break, a letter code page 1251 lacks).
//   - What stands at a place is written beside it first. Once a save of the
//     record has gone through, the staged files are put in their places one
//     rename after another, nothing else written between, and the next save
//     lists those that got there. Registry values that are there join the
//     same batch: written, the store synced, between the same two saves.
//   - Registry values are written to the store a batch at a time (see
//     SetRegistryCommit); those made at vacant places stay listed as planned
//     until the store holds them.
//   - A folder that was there is listed by the last save only; a file kept
//     only when the earlier record listed it (it stays that installation's).
// So wherever the run ends (killed, or its disk failing from any step on),
// the record on disk names nothing of the user's that the run did not
// replace; at worst what the last batch replaced is not named yet, and an
// uninstaller leaves it. The install steps write through Make, Replace and
// their kin, which decide when the write happens; with no record open they
// write at once.
//
// Every failure is named once through `failed`: a write's own failure by the
// write it hands over (which knows its place), a write the record refused or
// a staged file that did not reach its place by the record.
class InstallRecord {
public:
    // Writes what a place is to hold at `at`: the place itself, or a new
    // file beside it. `over`: `at` is the place and something stands there,
    // which the write replaces. Names its own failure.
    using Write = std::function<bool(const std::string& at, bool over)>;
    using Action = std::function<bool()>;
    using Failure = std::function<void(const std::string& what)>;

    // What the last save adds to the lists.
    struct Texts {
        std::string linkText;
        std::string linkUrl;
        std::string appName;
        std::array<std::string, 7> language;
        std::int32_t regCount = 0;  // the setup's
    };
    // A registry value of the setup's section Reg<n>, as written there.
    struct Registry {
        std::int32_t n = 0;
        std::string root;
        std::string key;
        std::string name;
    };
    // Makes the registry writes handed over since the last call lasting (the
    // store written whole and synced); for each of `values`, whether it is.
    // A value that is not names its own failure.
    using RegistryCommit = std::function<std::vector<bool>(const std::vector<Registry>& values)>;

    InstallRecord(orvalis::FileSystem& fs, Failure failed);
    InstallRecord(const InstallRecord&) = delete;
    InstallRecord& operator=(const InstallRecord&) = delete;
    ~InstallRecord();

    // From now on the record at `file` (a host path) is kept, with what the
    // earlier one there lists; nothing is saved yet.
    void Open(const std::string& file, Texts texts);
    bool IsOpen() const { return ini_ != nullptr; }
    const std::string& FileName() const;
    // Without one, every registry write lasts as it returns.
    void SetRegistryCommit(RegistryCommit commit) { commit_ = std::move(commit); }

    // Vacant places the run is going to make, listed by the next save.
    void Plan(const std::string& section, const std::string& value);
    void PlanRegistry(const Registry& value);
    // Saves the record; false when it could not (then no later save is
    // tried before Finish: each costs a whole record).
    bool Save();

    // A vacant place: made by `write` once a save lists it under `section`
    // ("files", "folders" or "Ocx"), the run's own after.
    bool Make(const std::string& section, const std::string& place, const Write& write);
    // A value at a vacant place: `write` runs at once, and the value is the
    // run's once the batch it joins is committed.
    bool MakeRegistry(const Registry& value, const Action& write);
    // Something stands at `place`: a file written beside it takes its place
    // between two saves, with the files staged before it when `batched`
    // (then at the next Settle or when the batch is full). An earlier
    // installation's file, which the record lists already, is written over
    // at once. Returns whether the file is in place (or staged).
    bool Replace(const std::string& place, const Write& write, bool batched);
    // A value that stands there: `write` runs once the batch is put in place
    // (at once when the earlier record lists the value). Returns false when
    // it is known already not to be written.
    bool ReplaceRegistry(const Registry& value, const Action& write);
    // Something stands at `place` that is replaced but stays out of the
    // record (an extra file over a file), unless the earlier record listed it.
    bool ReplaceUnlisted(const std::string& place, const Write& write);
    // What stands at `place` stays; listed again when `relist` and the
    // earlier record listed it.
    void Keep(const std::string& place, bool relist);
    // A folder of the tree that was there and that the run went into.
    void Enter(const std::string& folder);
    // Puts the staged files in their places.
    void Settle();
    // The last save: the lists whole, with the names and texts.
    bool Finish();

    // Whether the earlier record lists `place` among its files.
    bool ListedBefore(const std::string& place) const;

    // The bytes of staged files after which a batch is put in place (it
    // ends sooner at a number of files that grows with the record).
    static constexpr std::uint64_t kBatchBytes = 64u << 20;
    // The files and registry values after which a batch is put in place,
    // while the record lists fewer than twice as many.
    static constexpr std::size_t kBatchCount = 256;

private:
    struct Staged {
        std::string place;
        std::string stage;
    };
    // A registry value of the batch: written already (no `write`), or a
    // value that stands there, written when the batch is put in place.
    struct StagedValue {
        Registry value;
        Action write;
    };

    void ReadEarlierRecord();
    void AddPlanned(const std::string& section, const std::string& value);
    bool Cover(const std::string& section, const std::string& value);
    void TakeBack(const std::string& section, const std::string& value);
    void Own(const std::string& section, const std::string& value);
    void OwnRegistry(const Registry& value);
    std::size_t BatchLimit() const;
    // Whether the record reads the value's names back as they are; if not,
    // the value's failure is named (it is neither listed nor written).
    bool Listable(const Registry& value) const;
    // Puts the batch in place once it is full.
    void SettleIfFull();
    // Commits the batch's values; the run's those that last, the others
    // taken back.
    bool SettleValues(std::vector<StagedValue>& values, bool listable);
    // Puts the batch in place; for each staged file, whether it got there.
    std::vector<bool> SettleBatch();
    // Completes a copy of the record (or, `final`, the record itself).
    void Complete(orvalis::IniFile& ini, bool final) const;

    orvalis::FileSystem& fs_;
    Failure failed_;
    Texts texts_;
    std::unique_ptr<TRecordIni> ini_;
    bool saveFailed_ = false;
    bool swept_ = false;

    // The run's own entries so far.
    std::int32_t files_ = 0;
    std::int32_t ocx_ = 0;
    std::vector<std::pair<std::string, bool>> folders_;  // made (false) or went into (true)
    std::set<std::string> ownFiles_;
    std::vector<std::int32_t> regWritten_;
    // Planned: listed by every save until made or taken back.
    std::vector<std::pair<std::string, std::string>> planned_;
    std::set<std::pair<std::string, std::string>> plannedSet_;
    std::set<std::pair<std::string, std::string>> covered_;  // planned and saved
    std::map<std::int32_t, std::array<std::string, 3>> plannedReg_;
    // The batch of files staged beside their places.
    std::vector<Staged> batch_;
    std::vector<StagedValue> batchValues_;
    std::uint64_t batchBytes_ = 0;
    RegistryCommit commit_;
    // The earlier record's entries of the lists, by number; its registry
    // sections.
    std::map<std::string, std::vector<std::string>> earlierLists_;
    std::set<std::string> earlierFiles_;
    std::vector<std::int32_t> earlierRegs_;
    std::set<std::string> earlierRegEntries_;
};

}  // namespace tarvos
