/*
 * Stores each root as a flat list of sections, one per key, and works on whole files. A call loads
 * the root's file into a Parsed and searches or changes it there; a change then writes the
 * complete file again. While held, the Parsed stays in kept_ and each change is also logged.
 * Commit loads a changed file afresh, replays the log over it and saves the result. Lookups use
 * maps from folded names to vector positions, so maps and vectors must change together.
 */
#include "platform/registry_store.h"

#include <cstdio>
#include <sstream>
#include <unordered_map>

#include "platform/error.h"

namespace orvalis {

namespace {

// An empty name marks the key's default value, which the file shows as @.
struct Entry {
    std::string name;
    RegistryStore::Value value;
};

// A name as it is matched: ASCII letters in any case are the same.
std::string Fold(std::string name) {
    for (char& c : name) {
        // Bytes outside A to Z stay as they are, so "Software" matches "SOFTWARE", but letters
        // beyond ASCII must match exactly.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

struct Section {
    std::string key;
    std::vector<Entry> entries;
    // Holds positions rather than pointers, because a growing vector moves its entries.
    std::unordered_map<std::string, size_t> names;  // the first of each name

    // The returned pointer holds only until the next Add, which may move the entries.
    Entry* Find(const std::string& name) {
        const auto it = names.find(Fold(name));
        return it == names.end() ? nullptr : &entries[it->second];
    }
    void Add(Entry entry) {
        // Must run before push_back, while size() is still the position of the new entry. For a
        // name already present emplace does nothing, so lookups keep finding the first entry; a
        // later duplicate stays in the list and is written back by Save.
        names.emplace(Fold(entry.name), entries.size());
        entries.push_back(std::move(entry));
    }
};

std::vector<std::string> KeyParts(const std::string& key) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : key) {
        if (c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Line breaks are escaped because Load reads one entry per line. Backslashes are doubled so that
// C:\new is written as C:\\new and its \n is not read back as a line break.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Reads a quoted text starting at pos (at the opening quote); pos ends after
// the closing quote. Returns false on a malformed text.
bool Unquote(const std::string& line, size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"') return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"') return true;
        if (c == '\\' && pos < line.size()) {
            char e = line[pos++];
            // Any other escaped character stands for itself, which covers both the backslash and
            // the quote.
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            out += c;
        }
    }
    // The line ended before a closing quote.
    return false;
}

std::string FormatValue(const RegistryStore::Value& value) {
    char buffer[16];
    switch (value.type) {
        case RegistryStore::Type::String: return Quote(value.text);
        case RegistryStore::Type::Dword:
            // Pads to eight digits, so 16 becomes 00000010.
            std::snprintf(buffer, sizeof buffer, "%08x", value.dword);
            return std::string("dword:") + buffer;
        case RegistryStore::Type::Binary: {
            std::string out = "hex:";
            for (size_t i = 0; i < value.bytes.size(); ++i) {
                // A comma goes before each byte but the first: 0x41 and 0x42 give hex:41,42. No
                // bytes give a bare "hex:", which ParseValue reads back as an empty binary value.
                std::snprintf(buffer, sizeof buffer, "%s%02x", i ? "," : "", value.bytes[i]);
                out += buffer;
            }
            return out;
        }
    }
    return {};
}

// Picks the type by how the text begins and returns false for an unknown form. Numbers without hex
// digits make std::stoul throw, so a caller must be ready for both; Load drops the line in either
// case.
bool ParseValue(const std::string& text, RegistryStore::Value& value) {
    if (!text.empty() && text[0] == '"') {
        size_t pos = 0;
        value.type = RegistryStore::Type::String;
        return Unquote(text, pos, value.text);
    }
    if (text.rfind("dword:", 0) == 0) {
        value.type = RegistryStore::Type::Dword;
        value.dword = static_cast<std::uint32_t>(std::stoul(text.substr(6), nullptr, 16));
        return true;
    }
    if (text.rfind("hex:", 0) == 0) {
        value.type = RegistryStore::Type::Binary;
        value.bytes.clear();
        std::stringstream in(text.substr(4));
        std::string byte;
        while (std::getline(in, byte, ',')) {
            if (!byte.empty()) value.bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
        }
        return true;
    }
    return false;
}

}  // namespace

// A store's keys in the order of the file, found by their names folded.
struct RegistryStore::Parsed {
    std::vector<Section> sections;
    std::unordered_map<std::string, size_t> index;  // the first of each key
    // Whether the file exists. CreateKey needs it to write a missing file even when no key was
    // added.
    bool onDisk = false;
    // Set only while held; Commit passes over roots without it.
    bool changed = false;
    // The changes since the last commit, replayed over the file as it is
    // then, so that what another process wrote meanwhile is kept.
    struct Change {
        std::string key;
        std::optional<std::string> name;  // none: the key alone
        Value value;
    };
    std::vector<Change> log;

    // The pointer holds only until the next Add, which may move the sections.
    Section* Find(const std::string& key) {
        const auto it = index.find(Fold(key));
        return it == index.end() ? nullptr : &sections[it->second];
    }
    // Adds a section without looking for an existing one, so callers try Find first. The reference
    // is good until the next Add.
    Section& Add(std::string key, bool first) {
        if (first) {
            sections.insert(sections.begin(), Section{std::move(key), {}, {}});
            // Inserting in front shifts each position by one, so the whole index must be rebuilt;
            // appending needs just one new index entry.
            Reindex();
            return sections.front();
        }
        sections.push_back(Section{std::move(key), {}, {}});
        index.emplace(Fold(sections.back().key), sections.size() - 1);
        return sections.back();
    }
    void Reindex() {
        index.clear();
        // When a file lists a key twice, emplace keeps the first position, so lookups and changes
        // go to the first section.
        for (size_t i = 0; i < sections.size(); ++i) index.emplace(Fold(sections[i].key), i);
    }
};

namespace {

using Parsed = RegistryStore::Parsed;

// The store's keys; nullptr when the file exists but cannot be read (a
// write would then lose what it holds).
std::unique_ptr<Parsed> Load(FileSystem& fs, const std::string& file) {
    auto parsed = std::make_unique<Parsed>();
    std::vector<Section>& sections = parsed->sections;
    std::string text;
    // A missing file is not an error: it gives an empty store with onDisk left false.
    if (fs.FileExists(file)) {
        try {
            text = fs.ReadFile(file);
        } catch (const Error&) {
            return nullptr;
        }
        parsed->onDisk = true;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Accepts files with Windows line ends, as getline removes only the newline.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '[') {
            // Searches from the end, so a key may itself contain a bracket: [a]b] gives the key
            // a]b.
            size_t close = line.rfind(']');
            if (close == std::string::npos || close == 0) continue;
            // Goes past Parsed::Add, so the index lags behind until Reindex runs after the loop.
            sections.push_back({line.substr(1, close - 1), {}, {}});
            continue;
        }
        // Values ahead of the first section header belong to no key and are dropped.
        if (sections.empty()) continue;
        Entry entry;
        size_t pos = 0;
        if (line[0] == '@') {
            // The entry name stays empty, which means the default value.
            pos = 1;
        } else if (!Unquote(line, pos, entry.name)) {
            continue;
        }
        if (pos >= line.size() || line[pos] != '=') continue;
        try {
            if (ParseValue(line.substr(pos + 1), entry.value)) sections.back().Add(std::move(entry));
        } catch (const std::exception&) {
            // A damaged line is dropped; the rest of the store stays usable.
        }
    }
    parsed->Reindex();
    return parsed;
}

bool Save(FileSystem& fs, const std::string& file, const std::vector<Section>& sections) {
    std::string text;
    for (const Section& section : sections) {
        // Puts a blank line between sections but not before the first.
        if (!text.empty()) text += "\n";
        text += "[" + section.key + "]\n";
        for (const Entry& entry : section.entries) {
            text += (entry.name.empty() ? std::string("@") : Quote(entry.name)) + "=" +
                    FormatValue(entry.value) + "\n";
        }
    }
    if (!CreateFolders(fs, FolderOf(file))) return false;
    try {
        fs.ReplaceFile(file, text);
    } catch (const Error&) {
        return false;
    }
    return true;
}

// Joins the first count parts: Software, Maker, App with a count of 2 gives Software\Maker.
// Applied to all of KeyParts' result, it brings a key into the form the sections use.
std::string JoinParts(const std::vector<std::string>& parts, size_t count) {
    std::string key;
    for (size_t i = 0; i < count; ++i) key += (i ? "\\" : "") + parts[i];
    return key;
}

// Creates the key's sections down from the first part; returns the last.
Section* Ensure(Parsed& parsed, const std::vector<std::string>& parts) {
    // Stays null when there are no parts; ApplySet handles that case before it calls Ensure.
    Section* last = nullptr;
    // For Software\Maker\App the rounds look up Software, then Software\Maker, then the full key,
    // adding each that is missing.
    for (size_t n = 1; n <= parts.size(); ++n) {
        // A parent created earlier in another spelling keeps its spelling.
        std::string key = last ? last->key + "\\" + parts[n - 1] : JoinParts(parts, n);
        // The new key was built as a copy first, because Add may move the section that last points
        // to.
        last = parsed.Find(key);
        if (!last) last = &parsed.Add(std::move(key), false);
    }
    return last;
}

}  // namespace

RegistryStore::RegistryStore(std::string userFolder, std::string systemFolder, FileSystem& fs)
    : fs_(fs), userFolder_(std::move(userFolder)), systemFolder_(std::move(systemFolder)) {}

const char* RegistryStore::RootName(Root root) {
    switch (root) {
        case Root::ClassesRoot: return "HKEY_CLASSES_ROOT";
        case Root::CurrentUser: return "HKEY_CURRENT_USER";
        case Root::LocalMachine: return "HKEY_LOCAL_MACHINE";
        case Root::Users: return "HKEY_USERS";
        case Root::PerformanceData: return "HKEY_PERFORMANCE_DATA";
        case Root::CurrentConfig: return "HKEY_CURRENT_CONFIG";
        case Root::DynData: return "HKEY_DYN_DATA";
    }
    return "HKEY_CURRENT_USER";
}

std::string RegistryStore::FileOf(Root root) const {
    const std::string& folder = root == Root::CurrentUser ? userFolder_ : systemFolder_;
    return folder + "/" + RootName(root) + ".reg";
}

namespace {

// Makes the key with its parents; whether anything was added.
bool ApplyCreate(Parsed& parsed, const std::string& key) {
    const size_t before = parsed.sections.size();
    Ensure(parsed, KeyParts(key));
    // Sections are never removed here, so a changed count proves that one was added.
    return parsed.sections.size() != before;
}

// Changes only the parsed copy. SetValue and Commit share it, so a replayed change acts just as
// the first one did.
void ApplySet(Parsed& parsed, const std::string& key, const std::string& name, const RegistryStore::Value& value) {
    const std::vector<std::string> parts = KeyParts(key);
    Section* section = nullptr;
    if (parts.empty()) {
        // Values straight below a root live in the section named "".
        section = parsed.Find("");
        if (!section) section = &parsed.Add("", true);
    } else {
        section = Ensure(parsed, parts);
    }
    if (Entry* entry = section->Find(name)) {
        // Only the value is replaced, so the name keeps its first spelling.
        entry->value = value;
    } else {
        section->Add({name, value});
    }
}

}  // namespace

RegistryStore::~RegistryStore() = default;

// While held, kept_ owns the result; otherwise the caller's scratch does, and the pointer dies
// with it.
RegistryStore::Parsed* RegistryStore::Open(Root root, std::unique_ptr<Parsed>& scratch) const {
    if (holding_) {
        std::unique_ptr<Parsed>& kept = kept_[root];
        // A failed load leaves a null pointer in the map, so the next use tries to read the file
        // again.
        if (!kept) kept = Load(fs_, FileOf(root));
        return kept.get();
    }
    scratch = Load(fs_, FileOf(root));
    return scratch.get();
}

// Unheld, the whole file is saved at once and the result is that of the save. Held, the change is
// only marked, and a write failure shows up later in Commit's list.
bool RegistryStore::Changed(Root root, Parsed& parsed) {
    if (holding_) {
        parsed.changed = true;
        return true;
    }
    return Save(fs_, FileOf(root), parsed.sections);
}

void RegistryStore::Hold() { holding_ = true; }

std::vector<RegistryStore::Root> RegistryStore::Commit() {
    std::vector<Root> failed;
    // The iterator is advanced by hand because a failed root is erased inside the loop.
    for (auto it = kept_.begin(); it != kept_.end();) {
        Parsed* parsed = it->second.get();
        if (parsed && parsed->changed) {
            // The file as it is now, with this run's changes over it; the
            // copy kept is dropped first, so a large store is not held twice.
            const std::vector<Parsed::Change> log = std::move(parsed->log);
            it->second.reset();
            std::unique_ptr<Parsed> now = Load(fs_, FileOf(it->first));
            if (now) {
                for (const Parsed::Change& change : log) {
                    // A change without a name created only a key, while an empty name sets the
                    // default value, so the test must be for presence and not for emptiness.
                    if (change.name) ApplySet(*now, change.key, *change.name, change.value);
                    else ApplyCreate(*now, change.key);
                }
            }
            if (!now || !Save(fs_, FileOf(it->first), now->sections)) {
                failed.push_back(it->first);
                // With the root gone from kept_, the next Open reads its file afresh, without the
                // dropped changes.
                it = kept_.erase(it);
                continue;
            }
            // Load may have found no file, but Save has just created it.
            now->onDisk = true;
            // The fresh copy has an empty log and is not marked changed, so another Commit leaves
            // it alone until something new is set.
            it->second = std::move(now);
        }
        ++it;
    }
    return failed;
}

void RegistryStore::Release() {
    kept_.clear();
    holding_ = false;
}

bool RegistryStore::CreateKey(Root root, const std::string& key) {
    std::unique_ptr<Parsed> scratch;
    Parsed* parsed = Open(root, scratch);
    if (!parsed) return false;
    // ApplyCreate must run first, since it does the work. If it added nothing and the file exists,
    // there is nothing to write.
    if (!ApplyCreate(*parsed, key) && parsed->onDisk) return true;
    // Unheld changes go straight to the file, so only held ones need a log for Commit.
    if (holding_) parsed->log.push_back({key, std::nullopt, {}});
    return Changed(root, *parsed);
}

bool RegistryStore::SetValue(Root root, const std::string& key, const std::string& name,
                             const Value& value) {
    std::unique_ptr<Parsed> scratch;
    Parsed* parsed = Open(root, scratch);
    if (!parsed) return false;
    ApplySet(*parsed, key, name, value);
    // Key and name are logged as the caller gave them; Commit splits and matches them again
    // against the file as it is then.
    if (holding_) parsed->log.push_back({key, name, value});
    return Changed(root, *parsed);
}

bool RegistryStore::KeyExists(Root root, const std::string& key) const {
    std::unique_ptr<Parsed> scratch;
    Parsed* parsed = Open(root, scratch);
    const std::vector<std::string> parts = KeyParts(key);
    // Only a section of its own counts: a file that lists just [A\B] has no key A. An unreadable
    // file gives false, the same answer as a missing key.
    return parsed && parsed->Find(JoinParts(parts, parts.size())) != nullptr;
}

std::optional<RegistryStore::Value> RegistryStore::GetValue(Root root, const std::string& key,
                                                            const std::string& name) const {
    std::unique_ptr<Parsed> scratch;
    Parsed* parsed = Open(root, scratch);
    if (!parsed) return std::nullopt;
    const std::vector<std::string> parts = KeyParts(key);
    Section* section = parsed->Find(JoinParts(parts, parts.size()));
    if (!section) return std::nullopt;
    // Returns a copy, which an unheld call needs because scratch is destroyed on return. An
    // unreadable file, a missing key and a missing value all give nullopt.
    if (const Entry* entry = section->Find(name)) return entry->value;
    return std::nullopt;
}

}  // namespace orvalis
