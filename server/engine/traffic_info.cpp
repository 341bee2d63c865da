#include "server/engine/traffic_info.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/single_instance.h"
#include "server/engine/object.h"
#include "server/engine/object_project.h"
#include "server/engine/object_registry.h"
#include "server/engine/text_helpers.h"

#include <sys/stat.h>

namespace orvalis {

namespace {

using namespace std::chrono;

// The refresh period the activity icons age by when the project holds 0 or
// less, for which the age limit has no meaning.
constexpr std::int32_t MinRefreshTime = 20;

constexpr const char* CountKey = "Count";

// Adds N to a counter that only the holder of the record's lock writes: a
// plain load and store, not a locked read-modify-write, on the relay's path.
void AddTo(std::atomic<std::uint64_t>& Counter, std::uint64_t N) {
    Counter.store(Counter.load(std::memory_order_relaxed) + N, std::memory_order_relaxed);
}

std::string RecordKey(std::int64_t Index) { return "Value[" + std::to_string(Index) + "]"; }

// Records are written below this index, so that every Count written (one
// above the last index) reads back.
constexpr std::int64_t RecordIndexLimit = 1'000'000'000'000'000'000;

// Decimal digits only, no more than Limit; nullopt otherwise.
std::optional<std::uint64_t> ReadDecimal(std::string_view Digits, std::uint64_t Limit) {
    if (Digits.empty() || Digits.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : Digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (Limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The index of a record key "Value[<index>]" written as this program writes
// it (no sign, no leading zero), or -1 for any other key.
std::int64_t RecordIndexOf(std::string_view Key) {
    if (Key.size() < 8 || Key.back() != ']') return -1;
    const std::string_view head = Key.substr(0, 6);
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (fold(head[i]) != "value["[i]) return -1;
    }
    const std::string_view digits = Key.substr(6, Key.size() - 7);
    if (digits.size() > 1 && digits.front() == '0') return -1;
    const auto index = ReadDecimal(digits, INT64_MAX - 1);
    return index ? static_cast<std::int64_t>(*index) : -1;
}

// The highest record index of the section, or -1 when it has none.
std::int64_t HighestRecordIndex(const IniFile& Ini, const std::string& Section) {
    std::int64_t last = -1;
    Ini.VisitKeys(Section, [&](std::string_view key) { last = std::max(last, RecordIndexOf(key)); });
    return last;
}

// The day of the record at Index, or no date.
TDate RecordDay(const IniFile& Ini, const std::string& Section, std::int64_t Index) {
    if (Index < 0) return {};
    const std::string record = Ini.ReadString(Section, RecordKey(Index), "");
    return StrToDate(record.substr(0, record.find(',')));
}

// The index of the section's last record, or -1 when it has none. "Count"
// names it when it is a count of the records present: the record before it
// exists and none at its own index. Any other Count (missing, not a number,
// 0, negative, too large or too small for the records) is not trusted: the
// highest record index of the section is taken, so a write never lands on a
// record but the last one. Records are only ever appended, so a record
// beyond a gap after the Count's is newer than it: unless the Count's record
// is already of Day, the highest index is taken as well, and a day found
// there is continued rather than begun again.
std::int64_t LastRecordIndex(const IniFile& Ini, const std::string& Section, TDate Day) {
    const std::string text = Ini.ReadString(Section, CountKey, "");
    std::optional<std::int64_t> count;
    if (auto decimal = ReadDecimal(text, RecordIndexLimit)) {
        count = static_cast<std::int64_t>(*decimal);
    } else if (std::int32_t narrow = 0; ParseIniInteger(text, &narrow)) {
        count = narrow;
    }
    if (count && *count >= 1 && Ini.ValueExists(Section, RecordKey(*count - 1)) &&
        !Ini.ValueExists(Section, RecordKey(*count)) && RecordDay(Ini, Section, *count - 1) == Day) {
        return *count - 1;
    }
    return HighestRecordIndex(Ini, Section);
}

// Digits only, at most 18446744073709551615; 0 for anything else.
std::uint64_t ReadCounter(const std::string& Text) {
    return ReadDecimal(Trim(Text), UINT64_MAX).value_or(0);
}

using Counts = std::array<std::uint64_t, 4>;  // IntRx, IntTx, ExtRx, ExtTx
using CountChanges = std::array<std::int64_t, 4>;

// A record text of exactly five items: its day (no date when it cannot be
// read) and counters (0 for one that cannot be read). False for any other.
bool ParseRecord(const std::string& Text, TDate& Day, Counts& Values) {
    const TStringList items = SplitString(Text, ',');
    if (items.size() != 5) return false;
    Day = StrToDate(items[0]);
    for (std::size_t i = 0; i < Values.size(); ++i) Values[i] = ReadCounter(items[i + 1]);
    return true;
}

std::string RecordText(TDate Day, const Counts& Values) {
    std::string text = DateToStr(Day);
    for (std::uint64_t value : Values) text += "," + std::to_string(value);
    return text;
}

// Base with the changes added; a part taken back below zero (only a file
// that lost counts meanwhile can have less than was taken back) is 0.
Counts Added(const Counts& Base, const CountChanges& Changes) {
    Counts sum{};
    for (std::size_t i = 0; i < sum.size(); ++i) {
        const auto back = static_cast<std::uint64_t>(-(Changes[i] + 1)) + 1;  // |Changes[i]| when negative
        sum[i] = Changes[i] >= 0 ? Base[i] + static_cast<std::uint64_t>(Changes[i]) : Base[i] > back ? Base[i] - back : 0;
    }
    return sum;
}

// Section names compare without regard to case, as the file's do.
std::string SectionKey(const std::string& Section) { return Cp1251FoldCase(Utf8ToCp1251(Section)); }

// Reads a run of 1 to MaxDigits digits at Pos.
bool ReadNumber(const std::string& Text, std::size_t& Pos, std::size_t MinDigits,
                std::size_t MaxDigits, int& Value) {
    const std::size_t start = Pos;
    Value = 0;
    while (Pos < Text.size() && Text[Pos] >= '0' && Text[Pos] <= '9' && Pos - start < MaxDigits) {
        Value = Value * 10 + (Text[Pos] - '0');
        ++Pos;
    }
    return Pos - start >= MinDigits;
}

// The statistics file of the registered project, or empty when statistics
// are off or the project has no file.
std::string StatisticsPath() {
    const TObjectProject* project = ObjectProject();
    if (project == nullptr || !project->TrafficEnabled()) return {};
    const std::string project_file = project->FileName();
    if (project_file.empty()) return {};
    return JoinPath(FolderOf(project_file), StatisticsFileName);
}

FileSystem* traffic_file_system = nullptr;

FileSystem& Files() {
    return traffic_file_system != nullptr ? *traffic_file_system : FileSystem::Default();
}

// What tells a version of a file from another without reading it. The
// times alone do not: they advance by the kernel's tick (milliseconds) and
// can be set by hand, so a copy of the same size put in place of the file
// may carry the very same ones; a copy renamed in place has another inode.
struct FileStamp {
    std::uintmax_t device = 0, inode = 0, size = 0;
    std::pair<std::int64_t, std::int64_t> modified{}, changed{};  // seconds, nanoseconds
    bool operator==(const FileStamp&) const = default;
};

// A statistics file parsed once and kept while the file stays the same:
// a project load asks for one section per object, the traffic timer writes
// every half second, and the file grows by a record per object and day.
// On the default file system the file's identity, size and times tell
// whether it changed; otherwise its bytes are read and compared. A failed
// write keeps the parsed text with the records it tried to write (the next
// write puts them in the same places), so a failure that lasts costs no
// read and parse per tick.
struct StatisticsCache {
    std::string bytes;  // the file's bytes as last read or written
    std::unique_ptr<IniFile> ini;
    bool stamped = false;
    FileStamp stamp;
    // A day the parsed file is known to hold a record of (or of a later
    // day): its first record is written, the file goes on for that day.
    TDate begun{};
    // Where the records not yet in the file were written in the parsed
    // text, and the counts they were added to: section and day to place.
    struct Placed {
        std::int64_t index = -1;
        Counts base{};
    };
    std::map<std::pair<std::string, TDate>, Placed> placed;
    // Tells this parse of the file from every other; 0 is none.
    std::uint64_t generation = 0;
};

// Whether the counters of some object may lack what its file holds for the
// day: loaded while the file was not there or could not be read, or from a
// file that was changed by another hand since. Main thread.
bool unsettled = false;
std::uint64_t last_generation = 0;

// One per file: a file that fails keeps its own, and the file of the
// project in use keeps its own beside it.
std::map<std::string, StatisticsCache>& Caches() {
    static std::map<std::string, StatisticsCache> caches;
    return caches;
}

StatisticsCache& Cache(const std::string& Path) { return Caches()[Path]; }

void DropCache(const std::string& Path) { Caches().erase(Path); }

// The stamp of Path, when the default file system is in use and the file
// can be examined.
bool Stamp(const std::string& Path, FileStamp& Stamp) {
    if (traffic_file_system != nullptr) return false;
    struct stat st;
    if (::stat(Path.c_str(), &st) != 0) return false;
    Stamp.device = st.st_dev;
    Stamp.inode = st.st_ino;
    Stamp.size = static_cast<std::uintmax_t>(st.st_size);
    Stamp.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    Stamp.changed = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    return true;
}

// Whether a name beside the statistics file is taken by anything: a file,
// a folder, a link (dangling or not).
bool Taken(const std::string& Name) {
    return Files().FileExists(Name) || Files().FolderExists(Name) || Files().IsLink(Name);
}

// Moves the statistics file at Path out of the way, under the first free
// name "<file>.<n>" beside it (never over anything else), and says so in the
// journal: "... <Why> и сохранён как ...". With Path a symbolic link, the
// file it points to is moved beside itself and the link stays, for the next
// write to make the new file where it points. Raises Error when it cannot be
// moved; it is then left as it is.
void SetAside(const std::string& Path, const std::string& Why) {
    const std::string file = FollowLinks(Path);
    constexpr int MaxTries = 100'000;
    for (int n = 1; n <= MaxTries; ++n) {
        const std::string aside = file + "." + std::to_string(n);
        if (Taken(aside)) continue;
        try {
            Files().MoveFile(file, aside);
        } catch (const Error&) {
            if (Taken(aside)) continue;  // taken meanwhile
            throw;
        }
        DropCache(Path);
        if (TObjectProject* project = ObjectProject()) {
            project->Journal(std::string(StatisticsSetAsideMessage) + "\"" + Path + "\" " + Why +
                             " и сохранён как \"" + aside + "\"; статистика продолжается в новом файле");
        }
        return;
    }
    throw Error("Файл \"" + file + "\" не удалось переименовать: все имена заняты");
}

// The bytes of the statistics file at Path, empty when it does not exist.
// One too large to be read is set aside first. Raises Error when it exists
// but cannot be read or set aside.
std::string ReadStatistics(const std::string& Path) {
    if (!Files().FileExists(Path)) {
        // A pipe or a device in its place (a link to /dev/null) is not
        // replaced by the write: the writes fail, their counts kept, until
        // a file or nothing is there.
        std::error_code error;
        const auto type = std::filesystem::status(Path, error).type();
        if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::directory &&
            type != std::filesystem::file_type::none) {
            throw Error("Файл \"" + Path + "\" не является обычным файлом");
        }
        return {};
    }
    try {
        return Files().ReadFile(Path, MaxStatisticsFileSize);
    } catch (const Error& e) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(Path, error);
        if (error || size <= MaxStatisticsFileSize) throw;
        SetAside(Path, std::string("не прочитан (") + e.what() + ")");
        return {};
    }
}

// The parsed statistics file at Path; an empty text when it does not exist
// or has just been set aside. Raises Error when it exists but cannot be read.
IniFile& OpenStatistics(const std::string& Path) {
    StatisticsCache& cache = Cache(Path);
    FileStamp stamp;
    const bool stamped = Stamp(Path, stamp);
    if (cache.ini != nullptr && cache.stamped && stamped && cache.stamp == stamp) {
        return *cache.ini;
    }
    std::string bytes = ReadStatistics(Path);
    // A set-aside while reading has begun a new cache for Path.
    StatisticsCache& current = Cache(Path);
    if (current.ini == nullptr || current.bytes != bytes) {
        auto ini = std::make_unique<IniFile>();
        try {
            ini->SetText(bytes, MaxStatisticsTextMemory);
        } catch (const Error& e) {
            // Too many lines to hold: the file goes aside and a new one starts.
            SetAside(Path, std::string("не прочитан (") + e.what() + ")");
            bytes.clear();
        }
        StatisticsCache& fresh = Cache(Path);
        // A file that changed meanwhile: the counters loaded from the text
        // before are brought to what it holds.
        if (fresh.ini != nullptr) unsettled = true;
        fresh.generation = ++last_generation;
        fresh.ini = std::move(ini);
        fresh.bytes = std::move(bytes);
        fresh.begun = {};
        fresh.placed.clear();
    }
    StatisticsCache& kept = Cache(Path);
    // A stamp taken before the read may belong to an older version.
    kept.stamped = stamped && kept.bytes.size() == stamp.size;
    kept.stamp = stamp;
    return *kept.ini;
}

// Replaces the file at Path by the parsed text's Bytes, atomically. A
// failure leaves the file as it was and the parsed text as it is: its
// records are pending and go to the same places at the next write.
void CommitStatistics(const std::string& Path, std::string Bytes) {
    Files().ReplaceFile(Path, Bytes);
    StatisticsCache& cache = Cache(Path);
    cache.stamped = Stamp(Path, cache.stamp) && cache.stamp.size == Bytes.size();
    cache.bytes = std::move(Bytes);
    cache.placed.clear();
}

// Counts taken from an object and not yet in their file.
using PendingRecord = TUnwrittenTraffic;

// Where the record of the pending day goes in the section: its own record
// when the section's last one is already of that day, else a new record
// after the highest. -1 for a section with a record index of 10^18 or more,
// which can only be damage: nothing is written to it rather than a Count
// that would not read back.
std::int64_t RecordIndexFor(const IniFile& Ini, const PendingRecord& Pending) {
    const std::int64_t last = LastRecordIndex(Ini, Pending.section, Pending.day);
    const std::int64_t index = RecordDay(Ini, Pending.section, last) == Pending.day ? last : last + 1;
    return index < RecordIndexLimit ? index : -1;
}

// The counts the section's record at Index holds for Day; zeros when it is
// of another day or cannot be read.
Counts RecordCounts(const IniFile& Ini, const std::string& Section, std::int64_t Index, TDate Day) {
    TDate day{};
    Counts values{};
    if (Index < 0 || !ParseRecord(Ini.ReadString(Section, RecordKey(Index), ""), day, values) || day != Day) return {};
    return values;
}

// The record of Day in the section (see RecordIndexFor): the pending counts
// added to what the parsed file holds there (or to Base, counts carried
// from a file set aside). False, with nothing written, for an object whose
// full name cannot name an INI section (it holds "]"): that object gets no
// statistics, and the others are still written. A record written before
// into the same parsed text, by a write that then failed, goes to the place
// it took then and is added to the counts it was added to then (or to
// Base), so that writing it again changes nothing but by the counts made
// since.
bool WriteRecord(const std::string& Path, IniFile& Ini, const PendingRecord& Pending, const Counts* Base = nullptr) {
    auto& placed = Cache(Path).placed;
    const auto key = std::make_pair(SectionKey(Pending.section), Pending.day);
    const auto found = placed.find(key);
    StatisticsCache::Placed place;
    if (found != placed.end()) {
        if (Base != nullptr) found->second.base = *Base;
        place = found->second;
    } else {
        place.index = RecordIndexFor(Ini, Pending);
        place.base = Base != nullptr ? *Base : RecordCounts(Ini, Pending.section, place.index, Pending.day);
    }
    if (place.index < 0) return false;
    try {
        if (found == placed.end()) Ini.WriteInteger(Pending.section, CountKey, place.index + 1);
        Counts sum = Added(place.base, Pending.counts);
        for (std::size_t i = 0; i < sum.size(); ++i) {
            if (Pending.overlapping[i] > place.base[i]) sum[i] += Pending.overlapping[i] - place.base[i];
        }
        Ini.WriteString(Pending.section, RecordKey(place.index), RecordText(Pending.day, sum));
        if (found == placed.end()) placed.emplace(key, place);
    } catch (const Error&) {
        return false;
    }
    return true;
}

// Whether the records of Day, written now, would begin that day in a file
// past the growth bound: one of them is the first of its section for the
// day, and no section holds a record of the day or a later one. Such a file
// is set aside before the day's first record, so that a day never straddles
// two files by the file's own growth.
bool DayBeginsPastTheBound(const std::string& Path, IniFile& Ini, TDate Day,
                           const std::vector<PendingRecord*>& Records) {
    StatisticsCache& cache = Cache(Path);
    if (cache.bytes.size() <= StatisticsSetAsideSize) return false;
    if (cache.begun.ok() && cache.begun >= Day) return false;
    const bool first = std::any_of(Records.begin(), Records.end(), [&](const PendingRecord* record) {
        const std::int64_t index = RecordIndexFor(Ini, *record);
        return index >= 0 && RecordDay(Ini, record->section, index) != Day;
    });
    if (!first) return false;
    for (const std::string& section : Ini.ReadSections()) {
        const TDate last = RecordDay(Ini, section, LastRecordIndex(Ini, section, Day));
        if (last.ok() && last >= Day) {
            cache.begun = last;
            return false;
        }
    }
    return true;
}

// The counts taken from the objects and not yet written, in the order
// taken; one record per file, section and day (later counts are added to
// it). A failed write keeps them here for the next tick; nothing counted is
// lost meanwhile, a day change included.
struct Backlog {
    using Key = std::tuple<std::string, std::string, TDate>;  // file, section (SectionKey), day

    std::vector<PendingRecord> records;
    // Where each record stands in records, so that a tick over thousands of
    // objects finds each one's place without a pass over the others.
    std::map<Key, std::size_t> where;
    // The cause last reported in the journal for each file; a file's goes
    // once a write of it succeeds.
    std::map<std::string, std::string> reported;
    // How many tries in a row found each file's lock taken by another hand.
    std::map<std::string, int> busy;

    PendingRecord* Find(const std::string& Path, const std::string& Section, TDate Day) {
        const auto found = where.find(Key(Path, SectionKey(Section), Day));
        return found == where.end() ? nullptr : &records[found->second];
    }
    // Keeps only the records not marked done, in their order.
    void Keep(const std::vector<bool>& Done) {
        if (std::none_of(Done.begin(), Done.end(), [](bool done) { return done; })) return;
        std::vector<PendingRecord> left;
        where.clear();
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (Done[i]) continue;
            where.emplace(Key(records[i].path, SectionKey(records[i].section), records[i].day), left.size());
            left.push_back(std::move(records[i]));
        }
        records = std::move(left);
    }
    void Clear() {
        records.clear();
        where.clear();
        reported.clear();
        busy.clear();
    }
};

Backlog& Pending() {
    static Backlog backlog;
    return backlog;
}

void Hold(PendingRecord Record) {
    Backlog& backlog = Pending();
    if (PendingRecord* held = backlog.Find(Record.path, Record.section, Record.day)) {
        for (std::size_t i = 0; i < held->counts.size(); ++i) {
            held->counts[i] += Record.counts[i];
            held->overlapping[i] = std::max(held->overlapping[i], Record.overlapping[i]);
        }
        return;
    }
    backlog.where.emplace(Backlog::Key(Record.path, SectionKey(Record.section), Record.day), backlog.records.size());
    backlog.records.push_back(std::move(Record));
}

// A section's records of some days, oldest first, as the file held them.
struct CarriedSection {
    std::string section;
    std::vector<std::pair<TDate, std::string>> records;  // day, record text
};

// Every section's records of From and later days: from its last record
// back while they are of those days.
std::vector<CarriedSection> RecordsFrom(const IniFile& Ini, TDate From) {
    std::vector<CarriedSection> carried;
    for (const std::string& section : Ini.ReadSections()) {
        CarriedSection found{section, {}};
        for (std::int64_t i = HighestRecordIndex(Ini, section); i >= 0; --i) {
            const TDate day = RecordDay(Ini, section, i);
            if (!day.ok() || day < From) break;
            found.records.emplace_back(day, Ini.ReadString(section, RecordKey(i), ""));
        }
        if (found.records.empty()) continue;
        std::reverse(found.records.begin(), found.records.end());
        carried.push_back(std::move(found));
    }
    return carried;
}

// Puts the carried records of a section in a new file, from index 0, each
// in the place a pending record of its day is then written to, and added
// to the counts it holds.
void Carry(const std::string& Path, IniFile& Ini, const CarriedSection& Carried) {
    auto& placed = Cache(Path).placed;
    try {
        Ini.WriteInteger(Carried.section, CountKey, static_cast<std::int64_t>(Carried.records.size()));
        for (std::size_t i = 0; i < Carried.records.size(); ++i) {
            const auto& [day, text] = Carried.records[i];
            Ini.WriteString(Carried.section, RecordKey(static_cast<std::int64_t>(i)), text);
            TDate read{};
            StatisticsCache::Placed place;
            place.index = static_cast<std::int64_t>(i);
            if (ParseRecord(text, read, place.base)) placed.emplace(std::make_pair(SectionKey(Carried.section), day), place);
        }
    } catch (const Error&) {
        // A section that cannot be written is not carried.
    }
}

// Writes the records of one file, oldest day first, and marks each written
// one done. A day that would begin in a file past the growth bound begins
// in a new file, the older days' records written to the old one first; a
// write that would make the file larger than can be read back sets it aside
// likewise. Raises Error when the file cannot be read or written; the
// records not marked stay pending. False, with nothing done, while another
// program holds the file's lock.
bool WriteFile(const std::string& Path, std::vector<PendingRecord*>& Records, std::vector<bool>& Done,
               const std::vector<std::size_t>& Slots) {
    // Another program writing the same file (a project beside ours) must not
    // replace it between our read and our replacement, nor we between its:
    // both lock the file's folder, and whoever finds it taken keeps its
    // counts pending for its next tick rather than wait. A lock that cannot
    // be tried at all (no folder yet) holds back nothing: the write then
    // fails or succeeds on its own.
    std::string file = Path;
    try {
        file = FollowLinks(Path);
    } catch (const Error&) {
    }
    const FileLock lock(FolderOf(file));
    if (lock.Busy()) return false;
    IniFile* ini = &OpenStatistics(Path);
    std::vector<std::size_t> unsaved;  // written to the parsed text, not yet to the file
    const auto commit = [&] {
        if (unsaved.empty()) return;
        std::string bytes = ini->Text();
        if (bytes.size() > MaxStatisticsFileSize && !Cache(Path).bytes.empty()) {
            // The days written go on in the new file, every section's
            // records of them copied (the old file keeps them), so that each
            // later write adds to its record of the day; the records written
            // now from the counts the old file held.
            std::vector<Counts> bases;
            TDate from = Records[unsaved.front()]->day;
            for (std::size_t i : unsaved) {
                const auto& placed = Cache(Path).placed;
                const auto found = placed.find({SectionKey(Records[i]->section), Records[i]->day});
                bases.push_back(found != placed.end() ? found->second.base : Counts{});
                from = std::min(from, Records[i]->day);
            }
            const std::vector<CarriedSection> carried = RecordsFrom(*ini, from);
            SetAside(Path, "больше " + std::to_string(MaxStatisticsFileSize >> 20) + " МиБ");
            ini = &OpenStatistics(Path);
            for (const CarriedSection& section : carried) Carry(Path, *ini, section);
            for (std::size_t k = 0; k < unsaved.size(); ++k) WriteRecord(Path, *ini, *Records[unsaved[k]], &bases[k]);
            bytes = ini->Text();
        }
        CommitStatistics(Path, std::move(bytes));
        for (std::size_t i : unsaved) Done[Slots[i]] = true;
        unsaved.clear();
    };
    for (std::size_t first = 0; first < Records.size();) {
        const TDate day = Records[first]->day;
        std::size_t end = first;
        while (end < Records.size() && Records[end]->day == day) ++end;
        const std::vector<PendingRecord*> of_day(Records.begin() + static_cast<std::ptrdiff_t>(first),
                                                 Records.begin() + static_cast<std::ptrdiff_t>(end));
        if (DayBeginsPastTheBound(Path, *ini, day, of_day)) {
            commit();
            SetAside(Path, "больше " + std::to_string(StatisticsSetAsideSize >> 20) + " МиБ к началу дня " +
                               DateToStr(day));
            ini = &OpenStatistics(Path);
        }
        for (std::size_t i = first; i < end; ++i) {
            if (WriteRecord(Path, *ini, *Records[i])) {
                unsaved.push_back(i);
            } else {
                Done[Slots[i]] = true;  // a section that cannot be written: nothing to keep
            }
        }
        StatisticsCache& cache = Cache(Path);
        if (!cache.begun.ok() || cache.begun < day) cache.begun = day;
        first = end;
    }
    commit();
    return true;
}

// A file whose write failed, and why.
struct FileFailure {
    std::string path;
    std::string cause;
};

// Tries in a row that find a file's lock taken (some 10 s of ticks) before
// the journal tells that its counts wait; another program's write takes
// well under one tick.
constexpr int LockedTriesTold = 20;

// Writes every pending record, one write per file. A file that fails holds
// back no other: every file is tried, its records written or kept pending
// on its own. Returns the files that failed, in path order; a file written
// is told again when it fails again.
std::vector<FileFailure> WritePending() {
    Backlog& backlog = Pending();
    std::vector<PendingRecord>& records = backlog.records;
    std::vector<FileFailure> failures;
    if (records.empty()) return failures;
    std::vector<bool> done(records.size(), false);
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (records[a].path != records[b].path) return records[a].path < records[b].path;
        return records[a].day < records[b].day;
    });
    for (std::size_t first = 0; first < order.size();) {
        const std::string path = records[order[first]].path;
        std::vector<PendingRecord*> of_file;
        std::vector<std::size_t> slots;
        std::size_t end = first;
        for (; end < order.size() && records[order[end]].path == path; ++end) {
            of_file.push_back(&records[order[end]]);
            slots.push_back(order[end]);
        }
        try {
            if (WriteFile(path, of_file, done, slots)) {
                backlog.reported.erase(path);
                backlog.busy.erase(path);
            } else if (++backlog.busy[path] >= LockedTriesTold) {
                // A holder that never lets go (a hung program, a tool that
                // locked the folder) would keep the counts unwritten unseen.
                failures.push_back({path, "папка файла заблокирована другой программой"});
            }
        } catch (const std::exception& e) {
            failures.push_back({path, e.what()});
        }
        first = end;
    }
    backlog.Keep(done);
    return failures;
}

// The journal line for a failed write of a file, once per cause: a failure
// that persists is told once, not every half second.
void ReportFailure(const FileFailure& Failure) {
    std::string& reported = Pending().reported[Failure.path];
    if (reported == Failure.cause) return;
    reported = Failure.cause;
    if (TObjectProject* project = ObjectProject()) {
        project->Journal(std::string(StatisticsWriteFailedMessage) + "\"" + Failure.path + "\" (" + Failure.cause +
                         "); статистика будет записана, как только это станет возможно");
    }
}

// Forgets the parsed files that nothing is pending for, but the file in use.
void DropIdleCaches() {
    const std::string current = StatisticsPath();
    const std::vector<PendingRecord>& records = Pending().records;
    for (auto it = Caches().begin(); it != Caches().end();) {
        const bool kept = it->first == current ||
                          std::any_of(records.begin(), records.end(),
                                      [&](const PendingRecord& record) { return record.path == it->first; });
        it = kept ? std::next(it) : Caches().erase(it);
    }
}

// Whether the owner's statistics are recorded at all.
bool Recorded(const TTreeNodeData* Owner) {
    return !StatisticsPath().empty() && !Owner->Unknown() && Owner->GroupNode() != nullptr;
}

}  // namespace

TDate Today() {
    const LocalDateTime now = WallClock::Current().LocalNow();
    return TDate{year{now.year}, month{static_cast<unsigned>(now.month)},
                 day{static_cast<unsigned>(now.day)}};
}

std::string DateToStr(TDate Date) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u.%02u.%04d", static_cast<unsigned>(Date.day()),
                  static_cast<unsigned>(Date.month()), static_cast<int>(Date.year()));
    return text;
}

TDate StrToDate(const std::string& Text) {
    const std::string text(Trim(Text));
    std::size_t pos = 0;
    int d = 0, m = 0, y = 0;
    if (!ReadNumber(text, pos, 1, 2, d) || pos >= text.size() || text[pos++] != '.') return {};
    if (!ReadNumber(text, pos, 1, 2, m) || pos >= text.size() || text[pos++] != '.') return {};
    if (!ReadNumber(text, pos, 4, 4, y) || pos != text.size()) return {};
    const TDate date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    return date.ok() ? date : TDate{};
}

TTrafficInfo::TTrafficInfo(TTreeNodeData* Owner) : owner_(Owner) { NewLedgerLocked({}); }

void TTrafficInfo::ResetLocked(TDate Day) {
    NewLedgerLocked(Day);
    for (auto* counter : {&counters_.IntRx, &counters_.IntTx, &counters_.ExtRx, &counters_.ExtTx})
        counter->store(0);
    internal_icon_ = external_icon_ = 0;
    internal_icon_ticks_ = external_icon_ticks_ = 0;
    day_ = Day;
    dirty_ = false;
}

void TTrafficInfo::NewLedgerLocked(TDate Day) {
    // The day ending stays for bytes taken back after midnight.
    if (!held_.empty()) SyncLocked();
    if (ledger_.day.ok() && ledger_.day != Day) yesterday_ = std::move(ledger_);
    ledger_ = {};
    ledger_.day = Day;
    ledger_.value.assign(1, Counts{});
    ledger_.own.assign(1, true);
    held_.assign(1, Counts{});
    base_ = {};
    current_ = -1;
}

void TTrafficInfo::SyncLocked() {
    Counts& running = held_.back();
    for (std::size_t i = 0; i < running.size(); ++i) running[i] = Counter(i).load(std::memory_order_relaxed) - base_[i];
    ledger_.value.back() = running;
}

void TTrafficInfo::BeginPartLocked(const Counts& Held) {
    // A running part with nothing in it (a load after a load) is begun
    // again rather than kept.
    const std::size_t last = ledger_.value.size() - 1;
    const bool had = std::any_of(ledger_.holders.begin(), ledger_.holders.end(),
                                 [&](const Holder& holder) { return last < holder.had.size() && holder.had[last] != Counts{}; });
    if (last > 0 && ledger_.value[last] == Counts{} && held_[last] == Counts{} && !had) {
        ledger_.value.pop_back();
        ledger_.own.pop_back();
        held_.pop_back();
        for (Holder& holder : ledger_.holders) {
            if (holder.had.size() > last) holder.had.resize(last);
        }
    }
    const auto append = [&](const Counts& value, bool own) {
        ledger_.value.push_back(value);
        ledger_.own.push_back(own);
        held_.push_back(value);
    };
    if (Held != Counts{}) append(Held, false);
    append({}, true);
    // A bounded record: past it the two oldest parts become one, which
    // keeps every amount and loses only which of the two a byte was in.
    constexpr std::size_t MaxParts = 32;
    while (ledger_.value.size() > MaxParts) {
        const auto merge = [](std::vector<Counts>& parts) {
            if (parts.size() < 2) return;
            for (std::size_t i = 0; i < parts[0].size(); ++i) parts[0][i] += parts[1][i];
            parts.erase(parts.begin() + 1);
        };
        merge(ledger_.value);
        ledger_.own[0] = ledger_.own[0] || ledger_.own[1];
        ledger_.own.erase(ledger_.own.begin() + 1);
        merge(held_);
        for (Holder& holder : ledger_.holders) merge(holder.had);
    }
    base_ = {};
    for (std::size_t part = 0; part + 1 < held_.size(); ++part) {
        for (std::size_t i = 0; i < base_.size(); ++i) base_[i] += held_[part][i];
    }
}

TTrafficInfo::Counts TTrafficInfo::Had(const Holder& From) {
    Counts had{};
    for (const Counts& part : From.had) {
        for (std::size_t i = 0; i < had.size(); ++i) had[i] += part[i];
    }
    return had;
}

TTrafficInfo::Counts TTrafficInfo::Beyond(const Holder& From, const Counts& Figure) {
    const Counts had = Had(From);
    Counts beyond{};
    for (std::size_t i = 0; i < beyond.size(); ++i) beyond[i] = Figure[i] > had[i] ? Figure[i] - had[i] : 0;
    return beyond;
}

void TTrafficInfo::TakeBeyondLocked(Holder& To, const Counts& Beyond) {
    BeginPartLocked(Beyond);
    if (Beyond == Counts{}) return;
    To.had.resize(held_.size());
    To.had[held_.size() - 2] = Beyond;
}

int TTrafficInfo::HolderLocked(const std::string& Path, const std::string& Section, HolderKind* Kind) {
    const std::string key = SectionKey(Section);
    for (std::size_t h = 0; h < ledger_.holders.size(); ++h) {
        if (ledger_.holders[h].path == Path && ledger_.holders[h].key == key) {
            ledger_.holders[h].used = ++uses_;
            *Kind = HolderKind::Known;
            return static_cast<int>(h);
        }
    }
    const auto hash = [](const std::string& path, const std::string& key) {
        return std::hash<std::string>{}(path + '\n' + key);
    };
    *Kind = std::binary_search(ledger_.let_go.begin(), ledger_.let_go.end(), hash(Path, key)) ? HolderKind::LetGo
                                                                                              : HolderKind::New;
    // A bounded record: the section longest unused is let go. Coming back
    // to it, it is taken to hold as much of the counters as it can.
    constexpr std::size_t MaxHolders = 256;
    if (ledger_.holders.size() >= MaxHolders) {
        std::size_t oldest = ledger_.holders.size();
        for (std::size_t h = 0; h < ledger_.holders.size(); ++h) {
            if (static_cast<int>(h) == current_) continue;
            if (oldest == ledger_.holders.size() || ledger_.holders[h].used < ledger_.holders[oldest].used) oldest = h;
        }
        const Holder& gone = ledger_.holders[oldest];
        const std::uint64_t gone_hash = hash(gone.path, gone.key);
        ledger_.let_go.insert(std::upper_bound(ledger_.let_go.begin(), ledger_.let_go.end(), gone_hash), gone_hash);
        ledger_.holders.erase(ledger_.holders.begin() + static_cast<std::ptrdiff_t>(oldest));
        if (current_ > static_cast<int>(oldest)) --current_;
    }
    ledger_.holders.push_back({Path, Section, key, {}, ++uses_});
    return static_cast<int>(ledger_.holders.size() - 1);
}

void TTrafficInfo::TakeForLocked(int Index, TUnwrittenTraffic& Taken, HolderKind Kind) {
    Holder& holder = ledger_.holders[static_cast<std::size_t>(Index)];
    holder.had.resize(held_.size());
    for (std::size_t part = 0; part < held_.size(); ++part) {
        // A section not met this day may hold what a section held at a
        // load already (carried there in an earlier run); one let go may
        // hold any part.
        const bool overlap = Kind == HolderKind::LetGo || (Kind == HolderKind::New && !ledger_.own[part]);
        for (std::size_t i = 0; i < held_[part].size(); ++i) {
            std::uint64_t& had = holder.had[part][i];
            if (held_[part][i] <= had) continue;
            const std::uint64_t more = held_[part][i] - had;
            had = held_[part][i];
            if (overlap) {
                Taken.overlapping[i] += more;
            } else {
                Taken.counts[i] += static_cast<std::int64_t>(more);
            }
        }
    }
}

void TTrafficInfo::Owe(const Holder& From, TDate Day, std::size_t Index, std::uint64_t N) {
    for (TUnwrittenTraffic& owed : owed_) {
        if (owed.path == From.path && owed.day == Day && SectionKey(owed.section) == From.key) {
            owed.counts[Index] -= static_cast<std::int64_t>(N);
            return;
        }
    }
    TUnwrittenTraffic owed{From.path, From.section, Day, {}, {}};
    owed.counts[Index] = -static_cast<std::int64_t>(N);
    owed_.push_back(std::move(owed));
}

void TTrafficInfo::TakeOwed(std::vector<TUnwrittenTraffic>& Taken) {
    std::lock_guard<std::mutex> guard(mutex_);
    TakeOwedLocked(Taken);
}

void TTrafficInfo::TakeOwedLocked(std::vector<TUnwrittenTraffic>& Taken) {
    for (TUnwrittenTraffic& owed : owed_) Taken.push_back(std::move(owed));
    owed_.clear();
}

void TTrafficInfo::Reset() {
    const TDate today = Today();
    std::lock_guard<std::mutex> guard(mutex_);
    ResetLocked(today);
}

void TTrafficInfo::Add(TTrafficDirection Direction, std::uint32_t N) {
    std::lock_guard<std::mutex> guard(mutex_);
    switch (Direction) {
        case tdInternalIn:
            AddTo(counters_.IntRx, N);
            internal_icon_ = imgToObject;
            external_icon_ = 0;
            break;
        case tdExternalIn:
            AddTo(counters_.ExtRx, N);
            internal_icon_ = 0;
            external_icon_ = imgFromObject;
            break;
        case tdInternalToExternal:
            AddTo(counters_.IntRx, N);
            AddTo(counters_.ExtTx, N);
            internal_icon_ = imgToObject;
            external_icon_ = imgToObject;
            break;
        case tdExternalToInternal:
            AddTo(counters_.ExtRx, N);
            AddTo(counters_.IntTx, N);
            internal_icon_ = imgFromObject;
            external_icon_ = imgFromObject;
            break;
        default:
            return;
    }
    internal_icon_ticks_ = external_icon_ticks_ = 0;
    dirty_ = true;
}

void TTrafficInfo::AddExternal(std::uint32_t Received, std::uint32_t Sent) {
    std::lock_guard<std::mutex> guard(mutex_);
    AddTo(counters_.ExtRx, Received);
    AddTo(counters_.ExtTx, Sent);
    dirty_ = true;
}

std::uint64_t TTrafficInfo::Undelivered(TTrafficDirection Direction, std::uint64_t N) {
    const std::size_t index = Direction == tdInternalToExternal ? 3 : Direction == tdExternalToInternal ? 1 : 4;
    if (index > 3 || N == 0) return 0;
    std::lock_guard<std::mutex> guard(mutex_);
    SyncLocked();
    std::uint64_t left = N;
    // The newest bytes are those of the connection that ended.
    for (Ledger* ledger : {&ledger_, &yesterday_}) {
        for (std::size_t part = ledger->value.size(); part-- > 0 && left > 0;) {
            std::uint64_t& value = ledger->value[part][index];
            if (!ledger->own[part] || value == 0) continue;
            const std::uint64_t taken = std::min(left, value);
            value -= taken;
            left -= taken;
            if (ledger == &ledger_ && held_[part][index] > value) {
                const std::uint64_t less = held_[part][index] - value;
                held_[part][index] = value;
                Counter(index).store(Counter(index).load(std::memory_order_relaxed) - less, std::memory_order_relaxed);
                if (part + 1 < held_.size()) base_[index] -= less;
            }
            for (Holder& holder : ledger->holders) {
                if (part >= holder.had.size() || holder.had[part][index] <= value) continue;
                Owe(holder, ledger->day, index, holder.had[part][index] - value);
                holder.had[part][index] = value;
            }
        }
    }
    if (left < N) dirty_ = true;
    return N - left;
}

std::string TTrafficInfo::InternalText() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::to_string(counters_.IntRx) + " / " + std::to_string(counters_.IntTx);
}

std::string TTrafficInfo::ExternalText() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::to_string(counters_.ExtRx) + " / " + std::to_string(counters_.ExtTx);
}

std::int32_t TTrafficInfo::Activity(std::int32_t& Icon, std::int32_t& Ticks) {
    const TObjectProject* project = ObjectProject();
    std::int32_t refresh = project != nullptr ? project->RefreshTime() : DefaultRefreshTime;
    if (refresh <= 0) refresh = MinRefreshTime;
    const double limit = 1000.0 / refresh / 2.0;
    std::lock_guard<std::mutex> guard(mutex_);
    ++Ticks;
    if (Ticks > limit) {
        Icon = 0;
        Ticks = 0;
    }
    return Icon;
}

std::int32_t TTrafficInfo::InternalActivity() {
    return Activity(internal_icon_, internal_icon_ticks_);
}

std::int32_t TTrafficInfo::ExternalActivity() {
    return Activity(external_icon_, external_icon_ticks_);
}

bool TTrafficInfo::NeedsFlush() const { return NeedsFlushOn(Today()); }

bool TTrafficInfo::NeedsFlushOn(TDate Today) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return dirty_ || day_ != Today;
}

void TTrafficInfo::Load() {
    const std::string path = StatisticsPath();
    if (path.empty()) return;
    HandOver();
    if (owner_->Unknown()) {
        Reset();
        return;
    }
    if (owner_->GroupNode() == nullptr) return;
    const std::string section = owner_->GetFullName();
    const TDate today = Today();
    Counts values{};
    std::uint64_t generation = 0;
    try {
        const IniFile& ini = OpenStatistics(path);
        if (!Cache(path).bytes.empty() || Files().FileExists(path)) generation = Cache(path).generation;
        // The parsed text may hold the counts of a write that failed: the
        // file holds what they were added to.
        const auto& placed = Cache(path).placed;
        const auto found = placed.find({SectionKey(section), today});
        values = found != placed.end() ? found->second.base
                                       : RecordCounts(ini, section, LastRecordIndex(ini, section, today), today);
    } catch (...) {
        // An unreadable file holds no record for us; what is counted from
        // here on is added to its record once it can be read, and the
        // counters are brought to that record then.
    }
    if (generation == 0) unsettled = true;
    // Today's counts still waiting for their write are the object's too.
    if (const PendingRecord* held = Pending().Find(path, section, today)) values = Added(values, held->counts);
    std::lock_guard<std::mutex> guard(mutex_);
    if (day_ != today) ResetLocked(today);
    internal_icon_ = external_icon_ = 0;
    internal_icon_ticks_ = external_icon_ticks_ = 0;
    dirty_ = false;
    HolderKind kind;
    current_ = HolderLocked(path, section, &kind);
    SyncLocked();
    Holder& holder = ledger_.holders[static_cast<std::size_t>(current_)];
    holder.had.resize(held_.size());
    // The counters are what the section had of each part, and what it holds
    // beyond them (another run's, another program's counts).
    held_ = holder.had;
    TakeBeyondLocked(holder, Beyond(holder, values));
    for (std::size_t i = 0; i < base_.size(); ++i) Counter(i).store(base_[i]);
    generation_ = generation;
}

bool TTrafficInfo::Settle(const std::string& Path, const IniFile& Ini, std::uint64_t Generation, TDate Today) {
    std::string section;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (generation_ == Generation || current_ < 0 || day_ != Today) return true;
        const Holder& holder = ledger_.holders[static_cast<std::size_t>(current_)];
        if (holder.path != Path) return true;
        section = holder.section;
    }
    // Counts of the day still to be written: the file does not hold them yet.
    if (Pending().Find(Path, section, Today) != nullptr) return false;
    const Counts file = RecordCounts(Ini, section, LastRecordIndex(Ini, section, Today), Today);
    std::lock_guard<std::mutex> guard(mutex_);
    if (current_ < 0 || day_ != Today) return true;
    if (ledger_.holders[static_cast<std::size_t>(current_)].path != Path ||
        ledger_.holders[static_cast<std::size_t>(current_)].section != section) {
        return true;
    }
    // What the file holds beyond what the section had from the object is
    // the counters' too; the counts made since are kept.
    SyncLocked();
    Holder& holder = ledger_.holders[static_cast<std::size_t>(current_)];
    holder.had.resize(held_.size());
    const Counts beyond = Beyond(holder, file);
    // A file that lost some of what the section had (a copy put in its
    // place): the counters lose it too, the oldest parts first.
    const Counts had = Had(holder);
    for (std::size_t i = 0; i < had.size(); ++i) {
        std::uint64_t lost = had[i] > file[i] ? had[i] - file[i] : 0;
        for (std::size_t part = 0; part < holder.had.size() && lost > 0; ++part) {
            const std::uint64_t gone = std::min(lost, holder.had[part][i]);
            holder.had[part][i] -= gone;
            lost -= gone;
            const std::uint64_t less = std::min(gone, held_[part][i]);
            held_[part][i] -= less;
            Counter(i).store(Counter(i).load(std::memory_order_relaxed) - less, std::memory_order_relaxed);
            if (part + 1 < held_.size()) base_[i] -= less;
        }
    }
    if (beyond != Counts{}) {
        TakeBeyondLocked(holder, beyond);
        for (std::size_t i = 0; i < base_.size(); ++i) {
            Counter(i).store(Counter(i).load(std::memory_order_relaxed) + beyond[i], std::memory_order_relaxed);
        }
    }
    generation_ = Generation;
    return true;
}

void TTrafficInfo::HandOver(const std::string& Section) {
    const std::string path = StatisticsPath();
    if (path.empty()) return;
    const bool unknown = owner_->Unknown();
    const TDate today = Today();
    std::vector<PendingRecord> unwritten;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::string to_path = path, to_section = Section;
        if (to_section.empty() || unknown) {
            // The section the counters were last counted for.
            to_path.clear();
            if (current_ >= 0) {
                to_path = ledger_.holders[static_cast<std::size_t>(current_)].path;
                to_section = ledger_.holders[static_cast<std::size_t>(current_)].section;
            }
        }
        TakeFlushLocked(to_path, to_section, unwritten, today);
        // From here on the counters are counted for no section until one is
        // loaded or written.
        current_ = -1;
    }
    for (PendingRecord& record : unwritten) Hold(std::move(record));
}

bool TTrafficInfo::TakeFlush(const std::string& Path, const std::string& Section, std::vector<PendingRecord>& Taken) {
    const TDate today = Today();
    std::lock_guard<std::mutex> guard(mutex_);
    return TakeFlushLocked(Path, Section, Taken, today);
}

bool TTrafficInfo::TakeFlushLocked(const std::string& Path, const std::string& Section,
                                   std::vector<PendingRecord>& Taken, TDate Today) {
    const bool write = dirty_;
    if (write) {
        SyncLocked();
        if (!Path.empty()) {
            const Holder* current =
                current_ >= 0 ? &ledger_.holders[static_cast<std::size_t>(current_)] : nullptr;
            HolderKind kind = HolderKind::Known;
            if (current == nullptr || current->path != Path || current->key != SectionKey(Section)) {
                // Counted for another section or file, or none (its group
                // renamed, the project saved elsewhere, statistics switched
                // on): this one gets every part of the day it lacks, and
                // the bytes counted from here on are told apart.
                BeginPartLocked({});
                current_ = HolderLocked(Path, Section, &kind);
            }
            PendingRecord record{Path, Section, day_, {}, {}};
            TakeForLocked(current_, record, kind);
            Taken.push_back(std::move(record));
        }
        TakeOwedLocked(Taken);
    }
    dirty_ = false;
    // A new day restarts the counters now, before the write, so that bytes
    // counted meanwhile belong to the new day.
    if (day_ != Today) ResetLocked(Today);
    return !Taken.empty();
}

void TTrafficInfo::Flush() {
    if (!Recorded(owner_)) return;
    std::vector<PendingRecord> taken;
    if (!TakeFlush(StatisticsPath(), owner_->GetFullName(), taken)) return;
    for (PendingRecord& record : taken) Hold(std::move(record));
    const std::vector<FileFailure> failures = WritePending();
    DropIdleCaches();
    if (!failures.empty()) throw Error(failures.front().cause);
}

std::string TTrafficInfo::AsText() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return AsTextLocked();
}

std::string TTrafficInfo::AsTextLocked() const {
    return DateToStr(day_) + "," + std::to_string(counters_.IntRx) + "," +
           std::to_string(counters_.IntTx) + "," + std::to_string(counters_.ExtRx) + "," +
           std::to_string(counters_.ExtTx);
}

void TTrafficInfo::SetAsText(const std::string& Text) {
    const TDate today = Today();
    std::lock_guard<std::mutex> guard(mutex_);
    SetAsTextLocked(Text, today);
}

void TTrafficInfo::SetAsTextLocked(const std::string& Text, TDate Today) {
    TDate day{};
    Counts values{};
    if (!ParseRecord(Text, day, values)) {
        ResetLocked(Today);
        return;
    }
    // The counters are what they are said to be: a part of no section.
    NewLedgerLocked(day);
    BeginPartLocked(values);
    day_ = day;
    for (std::size_t i = 0; i < values.size(); ++i) Counter(i).store(values[i]);
}

void TTrafficInfo::ReadCounters(std::uint64_t& IntRx, std::uint64_t& IntTx, std::uint64_t& ExtRx,
                                std::uint64_t& ExtTx) const {
    IntRx = counters_.IntRx.load(std::memory_order_relaxed);
    IntTx = counters_.IntTx.load(std::memory_order_relaxed);
    ExtRx = counters_.ExtRx.load(std::memory_order_relaxed);
    ExtTx = counters_.ExtTx.load(std::memory_order_relaxed);
}

std::uint64_t TTrafficInfo::IntRx() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return counters_.IntRx;
}

std::uint64_t TTrafficInfo::IntTx() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return counters_.IntTx;
}

std::uint64_t TTrafficInfo::ExtRx() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return counters_.ExtRx;
}

std::uint64_t TTrafficInfo::ExtTx() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return counters_.ExtTx;
}

TDate TTrafficInfo::Day() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return day_;
}

bool TTrafficInfo::Dirty() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return dirty_;
}

std::int32_t TTrafficInfo::InternalIcon() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return internal_icon_;
}

std::int32_t TTrafficInfo::ExternalIcon() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return external_icon_;
}

void TrafficTimerTick() {
    std::vector<TTreeNodeData*> objects;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        if (ObjectRegistry != nullptr) objects = ObjectRegistry->Items();
    }
    // Objects are freed only in the main thread, where this runs. One test
    // per object while nothing changes.
    const std::string path = StatisticsPath();
    const TDate today = Today();
    std::vector<PendingRecord> taken;
    for (TTreeNodeData* object : objects) {
        if (!object->Traffic.NeedsFlushOn(today)) continue;
        if (path.empty() || object->Unknown() || object->GroupNode() == nullptr) {
            // Without a section now, it still owes the sections it had the
            // bytes taken back from them.
            object->Traffic.TakeOwed(taken);
        } else {
            object->Traffic.TakeFlush(path, object->GetFullName(), taken);
        }
        for (PendingRecord& record : taken) Hold(std::move(record));
        taken.clear();
    }
    if (!Pending().records.empty()) {
        // One write per file for every record of the tick; a file that
        // fails keeps its records for the next tick, which tries it again.
        std::vector<FileFailure> failures;
        try {
            failures = WritePending();
        } catch (const std::exception& e) {
            failures.push_back({path, e.what()});
        }
        for (const FileFailure& failure : failures) ReportFailure(failure);
        DropIdleCaches();
    }
    if (!unsettled || path.empty()) return;
    // Counters loaded without their file's record of the day (or from a
    // file changed since) take it once the file can be read.
    try {
        if (!Files().FileExists(path)) return;
        const IniFile& ini = OpenStatistics(path);
        const std::uint64_t generation = Cache(path).generation;
        bool settled = true;
        for (TTreeNodeData* object : objects) {
            if (object->Unknown() || object->GroupNode() == nullptr) continue;
            settled = object->Traffic.Settle(path, ini, generation, today) && settled;
        }
        unsettled = !settled;
    } catch (...) {
        // Not readable yet: the next tick tries again.
    }
}

std::size_t PendingStatistics() { return Pending().records.size(); }

void FinishStatistics(std::chrono::milliseconds Wait) {
    const auto until = std::chrono::steady_clock::now() + Wait;
    for (;;) {
        TrafficTimerTick();
        Backlog& backlog = Pending();
        // Only a file whose lock another program holds for its write is
        // worth waiting for; a failing disk is not.
        const bool locked = std::any_of(backlog.records.begin(), backlog.records.end(), [&](const PendingRecord& r) {
            const auto found = backlog.busy.find(r.path);
            return found != backlog.busy.end() && found->second > 0;
        });
        if (!locked) return;
        if (std::chrono::steady_clock::now() >= until) {
            for (const auto& [path, tries] : backlog.busy) {
                if (tries > 0) ReportFailure({path, "папка файла заблокирована другой программой"});
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void SetTrafficFileSystem(FileSystem* Files) {
    traffic_file_system = Files;
    Caches().clear();
}

void DiscardPendingStatistics() {
    Pending().Clear();
    Caches().clear();
    unsettled = false;
}

}  // namespace orvalis
