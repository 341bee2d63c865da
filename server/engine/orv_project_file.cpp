#include "server/engine/orv_project_file.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/cp1251.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/zlib_stream.h"
#include "server/engine/com_port_settings.h"
#include "server/engine/context_info.h"
#include "server/engine/default_password.h"
#include "server/engine/modem_table.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/port_list.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/project_tree.h"
#include "server/engine/server_controller.h"
#include "server/engine/thread_service.h"
#include "server/engine/traffic_info.h"
#include "server/engine/utf8_chars.h"

namespace orvalis {

TORVProjectFile* Project = nullptr;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr const char* kServer = "Server";
constexpr const char* kModems = "Modems";
constexpr const char* kTree = "TREE";
constexpr const char* kMissing = "\x01";  // no value of a file can be this

std::string ObjectSection(int K) { return "OBJECT(" + std::to_string(K) + ")"; }
std::string ModemKey(int I) { return "Value[" + std::to_string(I) + "]"; }
std::string TreeKey(int N, const char* Name) {
    return "OBJECT[" + std::to_string(N) + "]." + Name;
}

std::size_t CharacterCount(const std::string& Utf8) {
    std::size_t n = 0;
    for (char c : Utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Frees an object that is not (or no longer) in any group list.
void DiscardObject(TTreeNodeData* Object) {
    Guard guard(RegistryLock());
    if (ObjectRegistry == nullptr || ObjectRegistry->Remove(Object) < 0) delete Object;
}

// The group list of a loaded object, or nullptr when its path named no group.
TTreeNodeDataList* GroupList(const TTreeNodeData* Object) {
    TTreeNode* node = Object->GroupNode();
    return node != nullptr ? node->Data() : nullptr;
}

}  // namespace

std::string ProjectTooLongMessage(std::size_t Length) {
    return "Проект слишком велик: его текст больше допустимых " + std::to_string(Length >> 20) + " МБ";
}

std::string ProjectTooLargeInMemoryMessage(std::size_t Memory) {
    return "Проект слишком велик: при чтении он занял бы в памяти больше допустимых " + std::to_string(Memory >> 20) +
           " МБ";
}

std::string ProjectTooManyModemsMessage() {
    // The bound ends in 6: the genitive plural agrees with it.
    return "Проект слишком велик: в нём больше допустимых " + std::to_string(MaxModemCount) + " модемов";
}

std::size_t CheckProjectBytes(std::string_view Bytes, const TProjectBounds& Bounds) {
    if (Bytes.size() > Bounds.Length) throw Error(ProjectTooLongMessage(Bounds.Length));
    const std::size_t memory = IniFile::ParsedMemory(Bytes);
    if (memory > Bounds.Memory) throw Error(ProjectTooLargeInMemoryMessage(Bounds.Memory));
    return memory;
}

namespace {

// What a load builds beside its text: the group nodes, each known by its
// parent and its name as the tree finds them (exactly, case counting), and
// the objects that a group keeps.
class BuildCount {
public:
    explicit BuildCount(std::size_t Budget) : budget_(Budget) {}

    // Adds an object of the group path Path whose values take ValueBytes,
    // with the nodes its path makes; false when the load would stop at it
    // (a path too deep) or the count has passed the budget.
    bool AddObject(std::string_view Path, std::size_t ValueBytes) {
        if (!AddPath(Path)) return false;
        memory_ += ObjectMemory + ValueBytes;
        return memory_ <= budget_;
    }
    std::size_t Memory() const { return memory_; }

private:
    bool AddPath(std::string_view Path) {
        if (GroupPathDepth(Path) > static_cast<std::size_t>(MaxGroupDepth)) return false;
        // The groups this path shares with the one before are found without
        // a look-up: objects of one group mostly follow each other.
        const std::size_t common =
            static_cast<std::size_t>(std::mismatch(Path.begin(), Path.end(), last_path_.begin(), last_path_.end()).first -
                                     Path.begin());
        std::uint32_t node = 0;  // the root
        std::size_t pos = 0, shared = 0;
        for (; shared < last_items_.size(); ++shared) {
            const std::size_t end = last_items_[shared].first;
            if (end > common || (end < Path.size() && Path[end] != '\\')) break;
            node = last_items_[shared].second;
            pos = end + 1;
        }
        last_items_.resize(shared);
        for (; pos <= Path.size();) {
            const std::size_t end = std::min(Path.find('\\', pos), Path.size());
            if (end > pos) {
                const std::string_view name = Path.substr(pos, end - pos);
                std::string key(reinterpret_cast<const char*>(&node), sizeof node);
                key += name;
                const auto [it, added] = nodes_.emplace(std::move(key), next_);
                if (added) {
                    ++next_;
                    memory_ += GroupNodeMemory + 2 * name.size();
                    if (memory_ > budget_) return false;
                }
                node = it->second;
                last_items_.emplace_back(end, node);
            }
            pos = end + 1;
        }
        last_path_.assign(Path);
        return true;
    }

    const std::size_t budget_;
    std::size_t memory_ = 0;
    std::uint32_t next_ = 1;
    std::unordered_map<std::string, std::uint32_t> nodes_;
    // The path before, and where each of its groups ends in it, with its node.
    std::string last_path_;
    std::vector<std::pair<std::size_t, std::uint32_t>> last_items_;
};

bool NamesAGroup(const std::string& Path) { return Path.find_first_not_of('\\') != std::string::npos; }

}  // namespace

std::size_t ProjectBuildMemory(const IniFile& Ini, std::size_t Budget) {
    BuildCount count(Budget);
    // The objects as the load reads them: the older layout up to its first
    // object without a group, else the sections up to the first gap, each
    // object with the values it keeps beyond their text (identifier and
    // password are short, whatever the file holds).
    if (Ini.SectionExists(kTree)) {
        for (int n = 0;; ++n) {
            const std::string path = Ini.ReadString(kTree, TreeKey(n, "Path"), "");
            if (!NamesAGroup(path)) break;
            const std::size_t values =
                Ini.ReadString(kTree, TreeKey(n, "Name"), "").size() + Ini.ReadString(kTree, TreeKey(n, "PhoneBook"), "").size();
            if (!count.AddObject(path, values)) break;
        }
    } else {
        for (int k = 0;; ++k) {
            const std::string section = ObjectSection(k);
            if (!Ini.SectionExists(section)) break;
            const std::string path = Ini.ReadString(section, "Path", "");
            // An object outside every group is freed as soon as it is read.
            if (!NamesAGroup(path)) continue;
            const std::size_t values = Ini.ReadString(section, "Name", "").size() +
                                       Ini.ReadString(section, "PhoneBook", "").size() +
                                       Ini.ReadString(section, "Comments", "").size();
            if (!count.AddObject(path, values)) break;
        }
    }
    return count.Memory();
}

void CheckUnknownObjectPath(const std::string& Path) {
    const std::size_t depth = GroupPathDepth(Path);
    if (depth > static_cast<std::size_t>(MaxGroupDepth)) {
        throw Error(std::string(UnknownObjectPathCaption) + ": " + GroupDepthMessage(depth));
    }
}

void CheckProjectBuild(const IniFile& Ini, std::size_t TextMemory, const TProjectBounds& Bounds) {
    // Unknown communicators could never be given an object under a deeper path.
    CheckUnknownObjectPath(Ini.ReadString(kServer, "UnknownObjectPath", DefaultUnknownObjectPath));
    // The modems as the load reads them, up to the first gap.
    int modems = 0;
    while (modems <= MaxModemCount && Ini.ValueExists(kModems, ModemKey(modems))) ++modems;
    if (modems > MaxModemCount) throw Error(ProjectTooManyModemsMessage());
    if (TextMemory > Bounds.Memory ||
        TextMemory + ProjectBuildMemory(Ini, Bounds.Memory - TextMemory) > Bounds.Memory) {
        throw Error(ProjectTooLargeInMemoryMessage(Bounds.Memory));
    }
}

std::size_t ProjectLoadMemory(std::string_view Text) {
    IniFile ini;
    ini.SetText(Text);
    return IniFile::ParsedMemory(Text) + ProjectBuildMemory(ini, SIZE_MAX);
}

std::string DefaultProjectFileName(const std::string& Path) {
    return JoinPath(FolderOf(Path), DefaultProjectName);
}

TORVProjectFile::TORVProjectFile(const TProjectFileOptions& Options)
    : TCustomProjectFile(std::string(),
                         Options.Files != nullptr ? *Options.Files : FileSystem::Default()),
      files_(Options.Files != nullptr ? *Options.Files : FileSystem::Default()),
      sealer_(Options.SealKeyFolder),
      password_iterations_(Options.PasswordIterations),
      bounds_(Options.Bounds),
      default_pass_(DefaultPassword()) {
    SetObjectProject(this);
    ::orvalis::SetReadTimeOut(DefaultReadTimeOut);
    if (Options.TrafficTimer) {
        traffic_timer_ = CreateService<TThreadTimer>();
        traffic_timer_->SetInterval(500);
        traffic_timer_->OnTimer = [] { TrafficTimerTick(); };
        traffic_timer_->Start();
    }
}

TORVProjectFile::~TORVProjectFile() {
    traffic_timer_.reset();
    if (ObjectProject() == this) SetObjectProject(nullptr);
}

std::int32_t TORVProjectFile::ReadTimeOut() const { return ::orvalis::ReadTimeOut(); }

void TORVProjectFile::SetReadTimeOut(std::int32_t Value) { ::orvalis::SetReadTimeOut(Value); }

void TORVProjectFile::SetFileName(const std::string& Name) {
    TCustomProjectFile::SetFileName(Name);
    if (tree_ != nullptr && root_ != nullptr) {
        const std::string name = FileNameOf(FileName());
        tree_->SetText(root_, name.empty() ? DefaultProjectName : name);
    }
}

void TORVProjectFile::SetTreeView(TProjectTree* View) {
    tree_ = View;
    root_ = nullptr;
    ClearTree();
}

void TORVProjectFile::ClearTree() {
    if (tree_ == nullptr) return;
    root_ = nullptr;
    tree_->Clear();
    TTreeNode* root = tree_->AddFirst(FileNameOf(FileName()));
    tree_->SetStateIndex(root, siProject);
    tree_->SetImages(root, NoImage, NoImage);
    tree_->SetData(root, new TTreeNodeDataList(false));
    root_ = root;
    tree_->Select(root);
}

std::string TORVProjectFile::TempFileName() const {
    return JoinPath(FolderOf(FileName()), ProjectTempName);
}

bool TORVProjectFile::CheckAdminPassword(const std::string& Text) {
    admin_mode_ = MatchAdminPassword(Text);
    return admin_mode_;
}

bool TORVProjectFile::MatchAdminPassword(const std::string& Text) const {
    if (CharacterCount(Text) < 6) return false;
    if (!admin_password_) return Text == DefaultPassword();
    return admin_password_->Matches(Text);
}

void TORVProjectFile::SetAdminPassword(const std::string& Text) {
    std::string padded = Text;
    for (std::size_t n = CharacterCount(Text); n < 6; ++n) padded += '0';
    admin_password_ = TPasswordRecord::Make(padded, password_iterations_);
}

bool TORVProjectFile::Load(const std::string& Name) {
    if (!TCustomProjectFile::Load(Name)) return false;
    try {
        ReadProject();
    } catch (...) {
        AbandonFailedLoad();
        throw;
    }
    return true;
}

void TORVProjectFile::AbandonFailedLoad() {
    // The reading error is what the operator must see; a failure while
    // emptying the project must not hide it.
    try {
        ClearTree();
        if (modem_table_ != nullptr) modem_table_->Clear();
        Guard guard(RegistryLock());
        // Objects that no group list holds are not freed with the tree.
        while (ObjectRegistry != nullptr && ObjectRegistry->Count() > 0) {
            ObjectRegistry->Delete(ObjectRegistry->Count() - 1);
        }
    } catch (...) {
    }
    // Without a file name no save, automatic or not, can write this
    // half-read project over the file.
    SetFileName(std::string());
    TCustomProjectFile::SetModified(false);
}

void TORVProjectFile::ReadProject() {
    ClearTree();
    {
        // The free ports and their hold counts start anew together, from
        // what the objects still in the registry (if any) hold.
        Guard guard(RegistryLock());
        std::lock_guard<std::mutex> lock(PortListLock());
        if (FreePorts != nullptr) *FreePorts = TIntList::DefaultFree();
        if (PortHolds != nullptr) PortHolds->Clear();
        if (ObjectRegistry != nullptr) {
            for (const TTreeNodeData* object : ObjectRegistry->Items()) {
                const std::int32_t port = object->Port();
                if (port <= 0) continue;
                if (PortHolds != nullptr) PortHolds->Take(port);
                if (FreePorts != nullptr) FreePorts->Delete(port, -1);
            }
        }
    }
    const std::string file = FileName();
    files_.RemoveFile(TempFileName());  // left over by an older version
    RemoveStaleTemporaries(files_, file);  // left over by a save that crashed

    IniFile ini;
    try {
        std::string bytes = files_.ReadFile(file, bounds_.Length);
        std::size_t memory = CheckProjectBytes(bytes, bounds_);
        ini.SetText(bytes);
        if (!ini.SectionExists(kServer)) {
            std::string text;
            try {
                text = ZlibDecompress(bytes, bounds_.Length);
            } catch (const ZlibOutputTooLarge&) {
                throw Error(ProjectTooLongMessage(bounds_.Length));
            }
            bytes = std::string();  // the compressed bytes are no longer needed
            memory = CheckProjectBytes(text, bounds_);
            ini.SetText(text);
        }
        // The parsed text holds what the load reads; the bytes would only
        // add their size to what the load builds.
        bytes = std::string();
        // Before anything of the project is built.
        CheckProjectBuild(ini, memory, bounds_);
    } catch (const Error& e) {
        throw Error("Файл проекта \"" + file + "\" не прочитан. " + e.what());
    }

    const std::string external = ini.ReadString("ExternalPorts", "Value", "");
    const std::string unknown = ini.ReadString("UnknownObjectsPortList", "Value", "");
    {
        std::lock_guard<std::mutex> lock(PortListLock());
        if (ExternalPorts != nullptr) ExternalPorts->SetAsText(external);
        if (UnknownObjectsPortList != nullptr) UnknownObjectsPortList->SetAsText(unknown);
        if (FreePorts != nullptr) FreePorts->RemoveLists({ExternalPorts, UnknownObjectsPortList});
    }

    SetReadTimeOut(ini.ReadInteger(kServer, "ReadTimeOut", DefaultReadTimeOut));
    modem_wait_answer_.store(ini.ReadInteger(kServer, "ModemWaitAnswer", 25000));
    const std::string admin = ini.ReadString(kServer, "Admin", kMissing);
    if (admin == kMissing) {
        SetAdminPassword(DefaultPassword());
    } else if (auto record = TPasswordRecord::Parse(admin)) {
        admin_password_ = std::move(*record);
    } else {
        SetAdminPassword(admin);  // clear text of an older file
    }
    hide_app_ = ini.ReadBool(kServer, "HideApp", true);
    write_with_z_ = ini.ReadBool(kServer, "WriteWithZ", true);
    refresh_time_ = ini.ReadInteger(kServer, "RefreshTime", DefaultRefreshTime);
    max_log_count_ = ini.ReadInteger(kServer, "MaxLogCount", 300);
    max_frame_count_ = ini.ReadInteger(kServer, "MaxFrameCount", 300);
    unknown_object_path_ = ini.ReadString(kServer, "UnknownObjectPath", DefaultUnknownObjectPath);
    default_pass_flag_ = ini.ReadBool(kServer, "DefaultPassFlag", false);
    const std::string pass = ini.ReadString(kServer, "DefaultPass", kMissing);
    if (pass == kMissing) {
        default_pass_ = DefaultPassword();
    } else if (UserSealer::LooksSealed(pass)) {
        const auto plain = sealer_.Unseal(pass);
        default_pass_ = plain ? Cp1251ToUtf8(*plain) : DefaultPassword();
    } else {
        default_pass_ = pass;  // clear text of an older file
    }
    traffic_enabled_ = ini.ReadBool(kServer, "TrafficEnabled", false);

    if (modem_table_ != nullptr) {
        modem_table_->Clear();
        int selected = -1;
        for (;;) {
            const int i = modem_table_->Count();
            const std::string key = ModemKey(i);
            if (!ini.ValueExists(kModems, key)) break;
            modem_table_->AppendModem(ini.ReadString(kModems, key, ""));
            if (modem_table_->Count() != i + 1) break;
            if (modem_table_->RowSettings(i).Selected()) selected = i;
        }
        if (selected >= 0) modem_table_->SelectRow(selected);
    }

    if (ini.SectionExists(kTree)) {
        ReadTreeObjects(ini);
    } else {
        ReadObjects(ini);
    }

    if (tree_ != nullptr && root_ != nullptr) {
        tree_->Sort();
        if (root_->Data() != nullptr) {
            Guard guard(RegistryLock());
            root_->Data()->SortNodes();
        }
        tree_->Expand(root_);
        tree_->Select(root_);
    }
}

namespace {

// Group lists that received objects, each sorted by name once at the end:
// the same order as sorting after every append, without its quadratic cost.
class TouchedGroups {
public:
    void Add(TTreeNodeDataList* List, TTreeNodeData* Object) {
        Guard guard(RegistryLock());
        List->Add(Object);
        if (seen_.insert(List).second) lists_.push_back(List);
    }
    void SortAll() {
        Guard guard(RegistryLock());
        for (TTreeNodeDataList* list : lists_) list->Sort(CompareObjectNames);
    }

private:
    std::unordered_set<TTreeNodeDataList*> seen_;
    std::vector<TTreeNodeDataList*> lists_;
};

// An integer as a port value may be written (decimal, or hexadecimal after
// "0x" or "$"), whatever its size.
bool LooksLikeInteger(std::string_view Text) {
    if (!Text.empty() && (Text.front() == '-' || Text.front() == '+')) Text.remove_prefix(1);
    bool hex = false;
    if (Text.size() > 1 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
        Text.remove_prefix(2);
        hex = true;
    } else if (!Text.empty() && Text[0] == '$') {
        Text.remove_prefix(1);
        hex = true;
    }
    if (Text.empty()) return false;
    for (char c : Text) {
        const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit) return false;
    }
    return true;
}

// The ports that the objects of a file take, one object to a port.
class FilePorts {
public:
    explicit FilePorts(TObjectProject& Project) : project_(Project) {}

    // The port of the value written under Port (kMissing: no key), or 0 (no
    // port) for no key or 0; every other value that gives no port (outside
    // 1...65535, not an integer, one that an object read before holds) gets
    // a journal line.
    std::int32_t Accept(const TTreeNodeData* Object, const std::string& Value) {
        if (Value == kMissing) return 0;
        std::int32_t port = 0;
        std::string shown = Value, why;
        if (!ParseIniInteger(Value, &port)) {
            if (LooksLikeInteger(Value)) {
                why = "вне области допустимых значений [1...65535]";
            } else {
                shown = "\"" + Utf8Shown(Value) + "\"";
                why = "не является допустимым целым числом";
            }
        } else if (port == 0) {
            return 0;  // what a save writes for an object without a port
        } else if (port <= TIntList::LowBound || port >= TIntList::HighBound) {
            shown = std::to_string(port);
            why = "вне области допустимых значений [1...65535]";
        } else if (const auto [it, added] = holders_.emplace(port, Object); added) {
            return port;
        } else {
            shown = std::to_string(port);
            why = "уже занят объектом \"" + Utf8Shown(it->second->GetFullName()) + "\"";
        }
        // Named as the views name them: a load of many long names would keep
        // each whole in the journal.
        project_.Journal("Порт " + shown + " объекта \"" + Utf8Shown(Object->GetFullName()) + "\" " + why +
                         ": объект оставлен без порта");
        return 0;
    }

private:
    TObjectProject& project_;
    std::unordered_map<std::int32_t, const TTreeNodeData*> holders_;  // the kept objects
};

}  // namespace

void TORVProjectFile::ReadObjects(const IniFile& Ini) {
    TouchedGroups groups;
    FilePorts ports(*this);
    for (int k = 0;; ++k) {
        const std::string section = ObjectSection(k);
        if (!Ini.SectionExists(section)) break;
        auto* object = new TTreeNodeData();  // the registry owns it
        try {
            object->SetPath(Ini.ReadString(section, "Path", ""));
            object->SetName(Ini.ReadString(section, "Name", DefaultObjectName));
            object->SetId(Ini.ReadString(section, "Id", NoIdentifier));
            object->SetPassword(Ini.ReadString(section, "Password", DefaultPassword()));
            object->PhoneBook.SetAsText(Ini.ReadString(section, "PhoneBook", ""));
            object->SetComment(Ini.ReadString(section, "Comments", ""));
        } catch (...) {
            DiscardObject(object);
            throw;
        }
        // An object outside every group would hold its port unseen and
        // outlive the project: it is not kept.
        TTreeNodeDataList* list = GroupList(object);
        if (list == nullptr) {
            DiscardObject(object);
            continue;
        }
        // Only a kept object takes its port: a dropped one would give back,
        // as free, a port that another object of the file holds.
        object->SetPort(ports.Accept(object, Ini.ReadString(section, "Port", kMissing)));
        groups.Add(list, object);
    }
    groups.SortAll();
}

void TORVProjectFile::ReadTreeObjects(const IniFile& Ini) {
    TouchedGroups groups;
    FilePorts ports(*this);
    for (int n = 0;; ++n) {
        auto* object = new TTreeNodeData();
        TTreeNodeDataList* list = nullptr;
        try {
            object->SetPath(Ini.ReadString(kTree, TreeKey(n, "Path"), ""));
            list = GroupList(object);
            if (list != nullptr) {
                object->SetName(Ini.ReadString(kTree, TreeKey(n, "Name"), DefaultObjectName));
                object->SetId(Ini.ReadString(kTree, TreeKey(n, "Id"), NoIdentifier));
                object->SetPassword(
                    Ini.ReadString(kTree, TreeKey(n, "Password"), DefaultPassword()));
                object->SetPort(ports.Accept(object, Ini.ReadString(kTree, TreeKey(n, "Port"), kMissing)));
                object->PhoneBook.SetAsText(Ini.ReadString(kTree, TreeKey(n, "PhoneBook"), ""));
            }
        } catch (...) {
            DiscardObject(object);
            throw;
        }
        if (list == nullptr) {
            DiscardObject(object);
            break;
        }
        groups.Add(list, object);
    }
    groups.SortAll();
}

namespace {

// A text that reading must give back as it was, blanks at its ends and
// enclosing quotes included.
void WriteText(IniFile& Ini, const std::string& Section, const char* Key, const std::string& Value) {
    Ini.WriteString(Section, Key, IniQuoted(Value));
}

}  // namespace

void TORVProjectFile::BuildText(IniFile& ini) {
    // A fresh text: no section exists yet, so none needs erasing first.
    ini.WriteString("Version", "Value", ProjectFileVersion);
    const std::string default_password = DefaultPassword();
    {
        Guard guard(RegistryLock());
        int k = 0;
        if (ObjectRegistry != nullptr) {
            for (const TTreeNodeData* object : ObjectRegistry->Items()) {
                if (object->Unknown()) continue;
                const std::string section = ObjectSection(k++);
                WriteText(ini, section, "Path", object->GetPath());
                WriteText(ini, section, "Name", object->Name());
                WriteText(ini, section, "Id", object->Id());
                const std::string password = object->Password();
                if (password != default_password) WriteText(ini, section, "Password", password);
                ini.WriteInteger(section, "Port", object->Port());
                WriteText(ini, section, "PhoneBook", object->PhoneBook.AsText());
                const std::string comments = object->Comments();
                if (!comments.empty()) WriteText(ini, section, "Comments", comments);
            }
        }
    }

    if (!admin_password_) SetAdminPassword(default_password);
    ini.WriteInteger(kServer, "ReadTimeOut", ReadTimeOut());
    ini.WriteInteger(kServer, "ModemWaitAnswer", modem_wait_answer_.load());
    ini.WriteString(kServer, "Admin", admin_password_->Text());
    ini.WriteBool(kServer, "HideApp", hide_app_);
    ini.WriteBool(kServer, "WriteWithZ", write_with_z_);
    WriteText(ini, kServer, "UnknownObjectPath", unknown_object_path_);
    ini.WriteInteger(kServer, "RefreshTime", refresh_time_);
    ini.WriteInteger(kServer, "MaxLogCount", max_log_count_);
    ini.WriteInteger(kServer, "MaxFrameCount", max_frame_count_);
    ini.WriteBool(kServer, "DefaultPassFlag", default_pass_flag_);
    if (default_pass_flag_ && default_pass_ != default_password) {
        ini.WriteString(kServer, "DefaultPass", sealer_.Seal(Utf8ToCp1251(default_pass_)));
    }
    ini.WriteBool(kServer, "TrafficEnabled", traffic_enabled_);

    std::string external, unknown;
    {
        std::lock_guard<std::mutex> lock(PortListLock());
        if (ExternalPorts != nullptr) external = ExternalPorts->AsText();
        if (UnknownObjectsPortList != nullptr) unknown = UnknownObjectsPortList->AsText();
    }
    ini.WriteString("ExternalPorts", "Value", external);
    ini.WriteString("UnknownObjectsPortList", "Value", unknown);

    if (modem_table_ != nullptr) {
        for (int i = 0; i < modem_table_->Count(); ++i) {
            TRS485Info& settings = modem_table_->RowSettings(i);
            settings.SetSelected(modem_table_->RowSelected(i));
            ini.WriteString(kModems, ModemKey(i), settings.AsText());
        }
    }
}

bool TORVProjectFile::Save(const std::string& Name) {
    // A failed save keeps the name it found: the project must not be named
    // after a file that was never written (the next save, and AutoLoad,
    // would go there).
    const std::string previous = FileName();
    try {
        return Write(Name);
    } catch (...) {
        if (FileName() != previous) SetFileName(previous);
        throw;
    }
}

bool TORVProjectFile::Write(const std::string& Name) {
    // The base runs in every mode: it names the file and makes the history
    // copy even when nothing is written.
    const bool named = TCustomProjectFile::Save(Name);
    if (!named || !admin_mode_) return false;
    files_.RemoveFile(TempFileName());  // left over by an older version
    RemoveStaleTemporaries(files_, FileName());  // left over by a save that crashed
    // What a load would refuse is not written: the text as loading reads it,
    // with the group nodes it would make, and the bytes on disk are held to
    // the bounds of a load.
    std::string contents;
    {
        IniFile ini;
        BuildText(ini);
        contents = ini.Text();
        CheckProjectBuild(ini, CheckProjectBytes(contents, bounds_), bounds_);
    }
    if (write_with_z_) {
        contents = ZlibCompress(contents);
        CheckProjectBytes(contents, bounds_);
    }
    // Written whole through a temporary file and renamed over the project,
    // so a failure at any point leaves the previous file as it was.
    files_.ReplaceFile(FileName(), contents);
    Journal(std::string(ProjectSavedMessage) + "\"" + FileName() + "\"");
    SetModified(false);
    return true;
}

void TORVProjectFile::Journal(const std::string& Line) {
    if (ServerController != nullptr) ServerController->Log(Line);
    OnLog(Line);
}

void CreateProjectFile() {
    if (Project == nullptr) Project = new TORVProjectFile();
}

void FreeProjectFile() {
    TORVProjectFile* project = Project;
    Project = nullptr;
    try {
        delete project;
    } catch (...) {
        // Freeing at exit: nothing is left that could report it.
    }
}

}  // namespace orvalis
