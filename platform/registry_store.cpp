#include "platform/registry_store.h"

#include <cstdio>
#include <sstream>

#include "platform/error.h"

namespace orvalis {

namespace {

struct Entry {
    std::string name;
    RegistryStore::Value value;
};

struct Section {
    std::string key;
    std::vector<Entry> entries;
};

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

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
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            out += c;
        }
    }
    return false;
}

std::string FormatValue(const RegistryStore::Value& value) {
    char buffer[16];
    switch (value.type) {
        case RegistryStore::Type::String: return Quote(value.text);
        case RegistryStore::Type::Dword:
            std::snprintf(buffer, sizeof buffer, "%08x", value.dword);
            return std::string("dword:") + buffer;
        case RegistryStore::Type::Binary: {
            std::string out = "hex:";
            for (size_t i = 0; i < value.bytes.size(); ++i) {
                std::snprintf(buffer, sizeof buffer, "%s%02x", i ? "," : "", value.bytes[i]);
                out += buffer;
            }
            return out;
        }
    }
    return {};
}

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

// The store's keys; nullopt when the file exists but cannot be read (a
// write would then lose what it holds).
std::optional<std::vector<Section>> Load(FileSystem& fs, const std::string& file) {
    std::vector<Section> sections;
    std::string text;
    if (fs.FileExists(file)) {
        try {
            text = fs.ReadFile(file);
        } catch (const Error&) {
            return std::nullopt;
        }
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '[') {
            size_t close = line.rfind(']');
            if (close == std::string::npos || close == 0) continue;
            sections.push_back({line.substr(1, close - 1), {}});
            continue;
        }
        if (sections.empty()) continue;
        Entry entry;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!Unquote(line, pos, entry.name)) {
            continue;
        }
        if (pos >= line.size() || line[pos] != '=') continue;
        try {
            if (ParseValue(line.substr(pos + 1), entry.value)) sections.back().entries.push_back(entry);
        } catch (const std::exception&) {
            // A damaged line is dropped; the rest of the store stays usable.
        }
    }
    return sections;
}

bool Save(FileSystem& fs, const std::string& file, const std::vector<Section>& sections) {
    std::string text;
    for (const Section& section : sections) {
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

Section* FindSection(std::vector<Section>& sections, const std::string& key) {
    for (Section& section : sections) {
        if (SameName(section.key, key)) return &section;
    }
    return nullptr;
}

std::string JoinParts(const std::vector<std::string>& parts, size_t count) {
    std::string key;
    for (size_t i = 0; i < count; ++i) key += (i ? "\\" : "") + parts[i];
    return key;
}

// Creates the key's sections down from the first part; returns the last.
Section* Ensure(std::vector<Section>& sections, const std::vector<std::string>& parts) {
    Section* last = nullptr;
    for (size_t n = 1; n <= parts.size(); ++n) {
        // A parent created earlier in another spelling keeps its spelling.
        std::string key = last ? last->key + "\\" + parts[n - 1] : JoinParts(parts, n);
        last = FindSection(sections, key);
        if (!last) {
            sections.push_back({key, {}});
            last = &sections.back();
        }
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

bool RegistryStore::CreateKey(Root root, const std::string& key) {
    const std::string file = FileOf(root);
    std::optional<std::vector<Section>> loaded = Load(fs_, file);
    if (!loaded) return false;
    std::vector<Section>& sections = *loaded;
    const std::vector<std::string> parts = KeyParts(key);
    const size_t before = sections.size();
    Ensure(sections, parts);
    if (sections.size() == before && fs_.FileExists(file)) return true;
    return Save(fs_, file, sections);
}

bool RegistryStore::SetValue(Root root, const std::string& key, const std::string& name,
                             const Value& value) {
    const std::string file = FileOf(root);
    std::optional<std::vector<Section>> loaded = Load(fs_, file);
    if (!loaded) return false;
    std::vector<Section>& sections = *loaded;
    const std::vector<std::string> parts = KeyParts(key);
    Section* section = nullptr;
    if (parts.empty()) {
        // Values straight below a root live in the section named "".
        section = FindSection(sections, "");
        if (!section) {
            sections.insert(sections.begin(), Section{"", {}});
            section = &sections.front();
        }
    } else {
        section = Ensure(sections, parts);
    }
    bool replaced = false;
    for (Entry& entry : section->entries) {
        if (SameName(entry.name, name)) {
            entry.value = value;
            replaced = true;
            break;
        }
    }
    if (!replaced) section->entries.push_back({name, value});
    return Save(fs_, file, sections);
}

bool RegistryStore::KeyExists(Root root, const std::string& key) const {
    std::vector<Section> sections = Load(fs_, FileOf(root)).value_or(std::vector<Section>());
    return FindSection(sections, JoinParts(KeyParts(key), KeyParts(key).size())) != nullptr;
}

std::optional<RegistryStore::Value> RegistryStore::GetValue(Root root, const std::string& key,
                                                            const std::string& name) const {
    std::vector<Section> sections = Load(fs_, FileOf(root)).value_or(std::vector<Section>());
    const std::vector<std::string> parts = KeyParts(key);
    Section* section = FindSection(sections, JoinParts(parts, parts.size()));
    if (!section) return std::nullopt;
    for (const Entry& entry : section->entries) {
        if (SameName(entry.name, name)) return entry.value;
    }
    return std::nullopt;
}

}  // namespace orvalis
