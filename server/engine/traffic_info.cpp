#include "server/engine/traffic_info.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "server/engine/object.h"
#include "server/engine/object_project.h"
#include "server/engine/object_registry.h"
#include "server/engine/text_helpers.h"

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
    for (const std::string& key : Ini.ReadSection(Section)) last = std::max(last, RecordIndexOf(key));
    return last;
}

// The index of the section's last record, or -1 when it has none. "Count"
// names it when it is a count of the records present: the record before it
// exists and none at its own index. Any other Count (missing, not a number,
// 0, negative, too large or too small for the records) is not trusted: the
// highest record index of the section is taken, so a write never lands on a
// record but the last one.
std::int64_t LastRecordIndex(const IniFile& Ini, const std::string& Section) {
    const std::string text = Ini.ReadString(Section, CountKey, "");
    std::optional<std::int64_t> count;
    if (auto decimal = ReadDecimal(text, RecordIndexLimit)) {
        count = static_cast<std::int64_t>(*decimal);
    } else if (std::int32_t narrow = 0; ParseIniInteger(text, &narrow)) {
        count = narrow;
    }
    if (count && *count >= 1 && Ini.ValueExists(Section, RecordKey(*count - 1)) &&
        !Ini.ValueExists(Section, RecordKey(*count))) {
        return *count - 1;
    }
    return HighestRecordIndex(Ini, Section);
}

// Digits only, at most 18446744073709551615; 0 for anything else.
std::uint64_t ReadCounter(const std::string& Text) {
    return ReadDecimal(Trim(Text), UINT64_MAX).value_or(0);
}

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

// The statistics file parsed once and kept while the file stays the same:
// a project load asks for one section per object, the traffic timer writes
// every half second, and the file grows by a record per object and day.
// On the default file system the file's size and modification time tell
// whether it changed; otherwise its bytes are read and compared.
struct StatisticsCache {
    std::string path;
    std::string bytes;
    std::unique_ptr<IniFile> ini;
    bool stamped = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
};

StatisticsCache& Cache() {
    static StatisticsCache cache;
    return cache;
}

void DropCache() {
    StatisticsCache& cache = Cache();
    cache.path.clear();
    cache.bytes.clear();
    cache.ini.reset();
    cache.stamped = false;
}

// Size and modification time of Path, when the default file system is in
// use and the file can be examined.
bool Stamp(const std::string& Path, std::uintmax_t& Size, std::filesystem::file_time_type& Modified) {
    if (traffic_file_system != nullptr) return false;
    std::error_code error;
    Size = std::filesystem::file_size(Path, error);
    if (error) return false;
    Modified = std::filesystem::last_write_time(Path, error);
    return !error;
}

// Moves the statistics file at Path out of the way, under the first free
// name "Traffics.dat.<n>" beside it (never over another file), and says so
// in the journal. Raises Error when it cannot be moved; it is then left as
// it is.
void SetAside(const std::string& Path, const std::string& Reason) {
    for (int n = 1;; ++n) {
        const std::string aside = Path + "." + std::to_string(n);
        if (Files().FileExists(aside)) continue;
        try {
            Files().MoveFile(Path, aside);
        } catch (const Error&) {
            if (Files().FileExists(aside) && n < 1000) continue;  // taken meanwhile
            throw;
        }
        DropCache();
        if (TObjectProject* project = ObjectProject()) {
            project->Journal(std::string(StatisticsSetAsideMessage) + "\"" + Path + "\" не прочитан (" + Reason +
                             ") и сохранён как \"" + aside + "\"; статистика продолжается в новом файле");
        }
        return;
    }
}

// The bytes of the statistics file at Path, empty when it does not exist.
// One too large to be read is set aside first. Raises Error when it exists
// but cannot be read or set aside.
std::string ReadStatistics(const std::string& Path) {
    if (!Files().FileExists(Path)) return {};
    try {
        return Files().ReadFile(Path, MaxStatisticsFileSize);
    } catch (const Error& e) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(Path, error);
        if (error || size <= MaxStatisticsFileSize) throw;
        SetAside(Path, e.what());
        return {};
    }
}

// The parsed statistics file at Path; an empty text when it does not exist
// or has just been set aside. Raises Error when it exists but cannot be read.
IniFile& OpenStatistics(const std::string& Path) {
    StatisticsCache& cache = Cache();
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    const bool stamped = Stamp(Path, size, modified);
    if (cache.ini != nullptr && cache.path == Path && cache.stamped && stamped &&
        cache.size == size && cache.modified == modified) {
        return *cache.ini;
    }
    std::string bytes = ReadStatistics(Path);
    if (cache.ini == nullptr || cache.path != Path || cache.bytes != bytes) {
        auto ini = std::make_unique<IniFile>();
        try {
            ini->SetText(bytes, MaxStatisticsTextMemory);
        } catch (const Error& e) {
            // Too many lines to hold: the file goes aside and a new one starts.
            SetAside(Path, e.what());
            bytes.clear();
        }
        cache.ini = std::move(ini);
        cache.path = Path;
        cache.bytes = std::move(bytes);
    }
    // A stamp taken before the read may belong to an older version.
    cache.stamped = stamped && cache.bytes.size() == size;
    cache.size = size;
    cache.modified = modified;
    return *cache.ini;
}

// Replaces the file at Path by the text, atomically.
void CommitStatistics(const std::string& Path, IniFile& Ini) {
    std::string bytes = Ini.Text();
    try {
        Files().ReplaceFile(Path, bytes);
    } catch (...) {
        // The parsed text holds changes the file does not.
        DropCache();
        throw;
    }
    StatisticsCache& cache = Cache();
    cache.stamped = Stamp(Path, cache.size, cache.modified) && cache.size == bytes.size();
    cache.bytes = std::move(bytes);
}

struct PendingRecord {
    std::string section;
    std::string record;
    TDate day;
};

// The record of Day in the section: a new one after the last, or the last
// one again when it is already that day's. False, with nothing written, for
// an object whose full name cannot name an INI section (it holds "]"): that
// object gets no statistics, and the others are still written.
bool WriteRecord(IniFile& Ini, const PendingRecord& Pending) {
    const std::int64_t last = LastRecordIndex(Ini, Pending.section);
    std::int64_t index = last + 1;
    if (last >= 0) {
        const std::string record = Ini.ReadString(Pending.section, RecordKey(last), "");
        if (StrToDate(record.substr(0, record.find(','))) == Pending.day) index = last;
    }
    // A record beyond the new one (a gap before it) would make the Count
    // written now count wrongly: the day goes after the highest record.
    if (index > last && Ini.ValueExists(Pending.section, RecordKey(index + 1))) {
        index = HighestRecordIndex(Ini, Pending.section) + 1;
    }
    // A section with a record index of 10^18 or more can only be damage:
    // nothing is written to it rather than a Count that would not read back.
    if (index >= RecordIndexLimit) return false;
    try {
        Ini.WriteInteger(Pending.section, CountKey, index + 1);
        Ini.WriteString(Pending.section, RecordKey(index), Pending.record);
    } catch (const Error&) {
        return false;
    }
    return true;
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

TTrafficInfo::TTrafficInfo(TTreeNodeData* Owner) : owner_(Owner) {}

void TTrafficInfo::ResetLocked(TDate Day) {
    for (auto* counter : {&counters_.IntRx, &counters_.IntTx, &counters_.ExtRx, &counters_.ExtTx})
        counter->store(0);
    internal_icon_ = external_icon_ = 0;
    internal_icon_ticks_ = external_icon_ticks_ = 0;
    day_ = Day;
    dirty_ = false;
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
    if (owner_->Unknown()) {
        Reset();
        return;
    }
    if (owner_->GroupNode() == nullptr) return;
    const std::string section = owner_->GetFullName();
    std::string record;
    try {
        IniFile& ini = OpenStatistics(path);
        const std::int64_t last = LastRecordIndex(ini, section);
        if (last >= 0) record = ini.ReadString(section, RecordKey(last), "");
    } catch (...) {
        // An unreadable file holds no record for us; writing refuses to
        // replace it, so its history is not lost.
        record.clear();
    }
    const TDate today = Today();
    std::lock_guard<std::mutex> guard(mutex_);
    if (record.empty()) {
        ResetLocked(today);
        return;
    }
    SetAsTextLocked(record, today);
    if (day_ != today) ResetLocked(today);
}

bool TTrafficInfo::TakeFlush(std::string& Section, std::string& Record, TDate& RecordDay) {
    const TDate today = Today();
    std::lock_guard<std::mutex> guard(mutex_);
    const bool write = dirty_;
    if (write) {
        // The counts belong to Day, which is not today when the first tick
        // of a new day writes the last counts of the day before.
        Record = AsTextLocked();
        RecordDay = day_;
    }
    dirty_ = false;
    // A new day restarts the counters now, before the write, so that bytes
    // counted meanwhile belong to the new day.
    if (day_ != today) ResetLocked(today);
    if (!write) Section.clear();
    return write;
}

void TTrafficInfo::Flush() {
    if (!Recorded(owner_)) return;
    PendingRecord pending;
    pending.section = owner_->GetFullName();
    if (!TakeFlush(pending.section, pending.record, pending.day)) return;
    const std::string path = StatisticsPath();
    IniFile& ini = OpenStatistics(path);
    if (WriteRecord(ini, pending)) CommitStatistics(path, ini);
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
    const TStringList items = SplitString(Text, ',');
    if (items.size() != 5) {
        ResetLocked(Today);
        return;
    }
    day_ = StrToDate(items[0]);
    counters_.IntRx = ReadCounter(items[1]);
    counters_.IntTx = ReadCounter(items[2]);
    counters_.ExtRx = ReadCounter(items[3]);
    counters_.ExtTx = ReadCounter(items[4]);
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
    std::vector<PendingRecord> pending;
    for (TTreeNodeData* object : objects) {
        if (!object->Traffic.NeedsFlushOn(today)) continue;
        if (path.empty() || object->Unknown() || object->GroupNode() == nullptr) continue;
        PendingRecord record;
        record.section = object->GetFullName();
        if (object->Traffic.TakeFlush(record.section, record.record, record.day)) {
            pending.push_back(std::move(record));
        }
    }
    if (pending.empty()) return;
    // One write for every record of the tick.
    IniFile& ini = OpenStatistics(path);
    bool written = false;
    for (const PendingRecord& record : pending) written = WriteRecord(ini, record) || written;
    if (written) CommitStatistics(path, ini);
}

void SetTrafficFileSystem(FileSystem* Files) {
    traffic_file_system = Files;
    DropCache();
}

}  // namespace orvalis
