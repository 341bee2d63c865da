#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orvalis {

class FileSystem;
class IniFile;
class TTreeNodeData;

// Images of the activity cells: data went towards the object, came from it.
inline constexpr std::int32_t imgToObject = 5;
inline constexpr std::int32_t imgFromObject = 6;

// The kind of a counted transfer.
enum TTrafficDirection : std::uint8_t {
    tdInternalIn = 1,          // from the client, nobody to forward to
    tdExternalIn = 2,          // from the communicator or modem, nobody to forward to
    tdInternalToExternal = 3,  // client data forwarded to the communicator or modem
    tdExternalToInternal = 4,  // communicator or modem data forwarded to the client
};

// A calendar date in the local time zone. A default-constructed value is no
// date (ok() is false) and never equals a real day.
using TDate = std::chrono::year_month_day;

// Today in the local time zone, by WallClock::Current().
TDate Today();
// The short date form of the statistics file: "dd.mm.yyyy".
std::string DateToStr(TDate Date);
// Reads "d.m.yyyy" (one or two digits for day and month, four for the
// year, blanks around it ignored); no date for anything else.
TDate StrToDate(const std::string& Text);

// The name of the statistics file, kept beside the project file.
inline constexpr const char* StatisticsFileName = "Traffics.dat";
// The most bytes the statistics file may have (some 600,000 records) and the
// most memory its parsed text may take.
inline constexpr std::size_t MaxStatisticsFileSize = std::size_t{32} << 20;
inline constexpr std::size_t MaxStatisticsTextMemory = std::size_t{160} << 20;
// A file past this size at the beginning of a day is set aside before the
// day's first record, so that a day never straddles two files and the file
// stays well within the read bound above.
inline constexpr std::size_t StatisticsSetAsideSize = std::size_t{16} << 20;
// The beginning of the journal line of a statistics file set aside.
inline constexpr const char* StatisticsSetAsideMessage = "Файл статистики ";
// The beginning of the journal line (an error line) of a statistics write
// that failed; the file's name and the cause follow.
inline constexpr const char* StatisticsWriteFailedMessage = "$Не удалось сохранить данные в файл ";

// Counts taken from an object for its statistics file and not yet written:
// what was counted for a section and day since the counts were last taken.
// A write adds them to what the file then holds for that section and day
// (bytes taken back make a part negative), so a record is never replaced by
// counts that did not start from it.
struct TUnwrittenTraffic {
    std::string path;
    std::string section;
    TDate day{};
    std::array<std::int64_t, 4> counts{};  // IntRx, IntTx, ExtRx, ExtTx
    // Counts that the section may hold already (what another section held
    // when the object took it on in an earlier run, now carried here):
    // only what the record lacks of them is added.
    std::array<std::uint64_t, 4> overlapping{};
};

// The traffic counters of one object for the day they belong to (Day), and
// the two activity icons of the console's table. When the project's
// TrafficEnabled is on, the counters of objects that are in a group and not
// unknown are kept per day in the statistics file beside the project: one
// section per object (its full name) holding "Count" and the records
// "Value[i]" = "dd.mm.yyyy,IntRx,IntTx,ExtRx,ExtTx", oldest first, the
// record of the newest day rewritten in place while it is counted.
//
// The counters are 64 bits wide (a busy relay moves 4 GiB in seconds) and
// are written in unsigned decimal, whole.
//
// The statistics file is read under the bounds below; one too large for them
// is set aside as "Traffics.dat.<n>" (a journal line says so) and the
// statistics go on in a new file; one set aside by a write within a day
// hands its records of that day on to the new one. The program's own file
// never grows past them: it is set aside when a day begins in it past
// StatisticsSetAsideSize, before the day's first record, so no day is split
// between two files. A
// "Count" that does not count the records of its section is not trusted: the
// section's highest record index is taken instead, so a write never lands on
// an older day's record, and a day's record found beyond a gap is continued.
//
// The counters hand on to the file only what they counted since they last
// did: a write adds that to the file's record of the day as the file holds
// it then, whatever was or was not read before (a file unreadable at load,
// a folder that appears later, a file replaced meanwhile). A new name or
// group hands on the counts not yet handed on to the section they were
// counted for before the object takes its new one.
//
// Each byte reaches each section of its day once, however the object
// leaves a section and comes back: the record keeps, for the day, the
// parts its counts are made of (the bytes counted between two changes of
// section, and what a section held at a load that none of those explain)
// and how much of each every section it was counted for has had. A load
// takes a section's figure as the parts that section has had (plus what it
// holds beyond them); a group renamed or the project saved elsewhere hands
// the new section the parts it lacks. Bytes taken back leave every section
// (and day) that had them, the current counters only if they hold them.
//
// Programs whose projects share a folder write its statistics file in
// turn: each locks the folder from its read of the file to its
// replacement, and one that finds it locked keeps its records pending for
// its next tick instead of waiting.
//
// A write that fails loses nothing: the records stay pending, one journal
// line tells the cause, and every later tick tries again. Each file is
// written on its own (records still pending for the file of a project used
// before included), so a file that fails holds back no other.
//
// Threads: Add and AddExternal run in any thread (relay, modems,
// identification); everything else in the main thread. One lock of the
// record guards counters, icons, ticks, Day and Dirty; the file is written
// without it.
class TTrafficInfo {
public:
    explicit TTrafficInfo(TTreeNodeData* Owner);
    TTrafficInfo(const TTrafficInfo&) = delete;
    TTrafficInfo& operator=(const TTrafficInfo&) = delete;

    TTreeNodeData* Owner() const { return owner_; }

    // Counters, icons and ticks 0, Day today, not dirty.
    void Reset();
    // Counts N bytes in the direction, sets both icons as the direction
    // says, restarts both icon ages, marks the record dirty.
    void Add(TTrafficDirection Direction, std::uint32_t N);
    // Counts the bytes of the identification exchange on the external side;
    // the icons stay as they are.
    void AddExternal(std::uint32_t Received, std::uint32_t Sent);
    // Takes back N bytes counted in Direction (tdInternalToExternal or
    // tdExternalToInternal) that never reached their peer (a reset threw
    // them away): they stay counted as received, with no way out. The last
    // bytes counted that way today (then the day before) are taken back,
    // from every section and day that had them and from the counters if
    // they hold them. Takes back no more than is counted; returns how many
    // it took back.
    std::uint64_t Undelivered(TTrafficDirection Direction, std::uint64_t N);

    // "IntRx / IntTx" and "ExtRx / ExtTx".
    std::string InternalText() const;
    std::string ExternalText() const;

    // The icon of the cell, aged by one console refresh: it is cleared once
    // more refreshes than 1000 / RefreshTime / 2 have passed since it was set
    // (a RefreshTime below 20 counts as 20).
    std::int32_t InternalActivity();
    std::int32_t ExternalActivity();

    // Dirty, or the day has changed since Day.
    bool NeedsFlush() const;

    // Hands on the counts not yet handed on, then replaces the counters by
    // today's record of the object's section (with its counts still
    // waiting for their write), or by zeros; nothing while statistics are
    // off or for an object without group; an unknown object is reset. A
    // statistics file that is missing or cannot be read counts as holding
    // no record; counts made since are added to the file's record once it
    // can be read. Never raises.
    void Load();

    // Hands the counts not yet handed on to the section and file they were
    // counted for: Section, the object's full name before the change (a
    // group renamed since the last write makes it another section), or
    // when empty the section last written or loaded; the next write adds
    // them there. For a change of the object's name or group, before it
    // takes its new section. Nothing while statistics are off. Main thread.
    void HandOver(const std::string& Section = {});

    // Writes a dirty record as the day's record of the object's section (a
    // new record for the first write of a day, the last one rewritten after
    // that), with every record still pending from failed writes, then
    // clears Dirty and restarts the counters when the day has changed. The
    // file is replaced atomically: a failed write leaves it as it was, and a
    // file that exists but cannot be read is never overwritten. Every file
    // with pending records is tried; raises Error for the first that failed,
    // whose records then stay pending for the next write.
    void Flush();

    // The record text: Day in the short form, then the four counters.
    std::string AsText() const;
    // Reads a record text: with exactly five items, Day and the counters
    // (no date / 0 for an item that cannot be read); any other text resets
    // the record. Icons, ticks and Dirty stay.
    void SetAsText(const std::string& Text);

    // The four counters, read without the record's lock for a walk over
    // many objects (each is exact; an Add running meanwhile may show in some
    // of them only): IntRx, IntTx, ExtRx, ExtTx.
    void ReadCounters(std::uint64_t& IntRx, std::uint64_t& IntTx, std::uint64_t& ExtRx, std::uint64_t& ExtTx) const;
    std::uint64_t IntRx() const;
    std::uint64_t IntTx() const;
    std::uint64_t ExtRx() const;
    std::uint64_t ExtTx() const;
    TDate Day() const;
    bool Dirty() const;
    std::int32_t InternalIcon() const;
    std::int32_t ExternalIcon() const;

private:
    friend void TrafficTimerTick();

    // Written under the lock; ReadCounters reads them without it, since the
    // console's status bar sums them over every object at each refresh.
    struct Counters {
        std::atomic<std::uint64_t> IntRx{0}, IntTx{0}, ExtRx{0}, ExtTx{0};
    };

    bool NeedsFlushOn(TDate Today) const;
    void ResetLocked(TDate Day);
    void SetAsTextLocked(const std::string& Text, TDate Today);
    std::string AsTextLocked() const;
    std::int32_t Activity(std::int32_t& Icon, std::int32_t& Ticks);
    // Takes what a flush writes: for the section of the file, the counts it
    // has not had (when the counters were counted for another section or
    // file, as after a group renamed, every part of the day it lacks), and
    // for other sections and days the bytes taken back from them; clears
    // Dirty and restarts the counters on a new day. False when nothing is to
    // be written. With an empty Path only the bytes taken back.
    bool TakeFlush(const std::string& Path, const std::string& Section, std::vector<TUnwrittenTraffic>& Taken);
    bool TakeFlushLocked(const std::string& Path, const std::string& Section, std::vector<TUnwrittenTraffic>& Taken,
                         TDate Today);
    // IntRx, IntTx, ExtRx, ExtTx by index.
    std::atomic<std::uint64_t>& Counter(std::size_t Index) {
        std::atomic<std::uint64_t>* all[] = {&counters_.IntRx, &counters_.IntTx, &counters_.ExtRx, &counters_.ExtTx};
        return *all[Index];
    }
    // Brings counters loaded without the file's record of the day (or from
    // an older parse of the file) to what the file holds, keeping the counts
    // made since; false while counts of the day are still to be written.
    bool Settle(const std::string& Path, const IniFile& Ini, std::uint64_t Generation, TDate Today);

    using Counts = std::array<std::uint64_t, 4>;
    // A section the counters were counted for during the day, and how much
    // of each part of the day's counts it has had.
    struct Holder {
        std::string path;
        std::string section;
        std::string key;  // the section as names compare
        std::vector<Counts> had;  // by part; missing ones: none
        std::uint64_t used = 0;  // for letting the longest unused go
    };
    // The parts of one day's counts and the sections that had them.
    struct Ledger {
        TDate day{};
        std::vector<Counts> value;  // by part
        std::vector<bool> own;      // counted here (else held by a section at a load)
        std::vector<Holder> holders;
        std::vector<std::uint64_t> let_go;  // hashes of the holders let go, sorted
    };
    // The running part brought up to the counters. Under the lock.
    void SyncLocked();
    // Ends the running part and begins another, after a part that a
    // section held beyond what is known (Held: nothing when zero). Under
    // the lock.
    void BeginPartLocked(const Counts& Held);
    // All the holder had; what Figure (the section's figure in the file)
    // holds beyond it.
    static Counts Had(const Holder& From);
    static Counts Beyond(const Holder& From, const Counts& Figure);
    // Makes Beyond a part of its own that the holder had, and begins a new
    // running part. Under the lock.
    void TakeBeyondLocked(Holder& To, const Counts& Beyond);
    // How a section stands: met this day, never met, or met and let go.
    enum class HolderKind { Known, New, LetGo };
    // The holder of the section, made when missing. Under the lock.
    int HolderLocked(const std::string& Path, const std::string& Section, HolderKind* Kind);
    // What the holder has not had of the counters, which it has now; what
    // the section may hold already goes to Overlapping. Under the lock.
    void TakeForLocked(int Holder, TUnwrittenTraffic& Taken, HolderKind Kind);
    // The bytes taken back that sections had, owed to them.
    void TakeOwed(std::vector<TUnwrittenTraffic>& Taken);
    void TakeOwedLocked(std::vector<TUnwrittenTraffic>& Taken);
    void Owe(const Holder& From, TDate Day, std::size_t Index, std::uint64_t N);
    void NewLedgerLocked(TDate Day);

    // First: with the object's links just before them, the walk of the
    // status bar finds what it reads of an object in two cache lines.
    Counters counters_;
    TTreeNodeData* const owner_;
    mutable std::mutex mutex_;
    std::int32_t internal_icon_ = 0;
    std::int32_t external_icon_ = 0;
    std::int32_t internal_icon_ticks_ = 0;
    std::int32_t external_icon_ticks_ = 0;
    TDate day_{};
    bool dirty_ = false;
    // The parts of today's counts (the last one running) and of the day
    // before (for bytes taken back after midnight).
    Ledger ledger_;
    Ledger yesterday_;
    // How much of each part of ledger_ the counters hold; the running
    // part's is the counters less all the others (base_).
    std::vector<Counts> held_;
    Counts base_{};
    // The holder the counters are counted for; -1 for none.
    int current_ = -1;
    std::uint64_t uses_ = 0;
    // Bytes taken back from sections, not yet handed on.
    std::vector<TUnwrittenTraffic> owed_;
    // The parse of the file the counters were loaded from or brought to; 0
    // when they lack the file's record (the file could not be read).
    std::uint64_t generation_ = 0;
};

// The handler of the project's 500-millisecond traffic timer: flushes every
// object of ObjectRegistry whose record needs it, with one write per
// statistics file for all of them and for every record still pending. Main
// thread. Never raises: a file that cannot be read or written keeps its
// records pending, the journal tells its cause once (again only after a
// write of it succeeded), the other files are written all the same, and the
// next tick tries again. The program's exit ends with it too.
void TrafficTimerTick();

// The program's last write: the traffic tick, tried again for up to Wait
// while another program holds a file's lock (its write ends within that),
// never for a file that fails otherwise. Counts a lock still held at the
// end keeps unwritten get a journal line. Main thread.
void FinishStatistics(std::chrono::milliseconds Wait = std::chrono::milliseconds(1000));

// How many records are taken from the objects and not yet written (a write
// failed, or another program held the file's lock). Main thread.
std::size_t PendingStatistics();

// The file system the statistics file goes through (nullptr: the default
// one). For tests that make writes fail. Main thread.
void SetTrafficFileSystem(FileSystem* Files);

// Forgets the records still pending, the failures told and the parsed files,
// as a fresh start of the program would. For tests. Main thread.
void DiscardPendingStatistics();

}  // namespace orvalis
