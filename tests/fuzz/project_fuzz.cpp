// The project file: load of any bytes (plain or compressed), then
// load -> save -> load. Invariants: a load either succeeds or raises and
// leaves an empty project without a file name; a project the program saved
// loads again, and the second load equals the first in every object, group,
// port list, modem and setting, values far longer than 2047 characters
// included, but for the unknown objects of the first (those whose group is
// the project's group of unknown objects), which are never saved: the
// second load has neither them nor the groups that only their paths made,
// and their ports are free again.
#include <cstdint>
#include <filesystem>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/cp1251.h"
#include "platform/error.h"
#include "platform/ini_file.h"
#include "platform/zlib_stream.h"
#include "server/engine/engine_objects.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/port_list.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/server_controller.h"
#include "tests/support/memory_modem_table.h"
#include "tests/support/memory_tree.h"

using namespace orvalis;

namespace {

struct World {
    fuzz::UnsyncedFileSystem files;
    test::TMemoryTree tree;
    test::MemoryModemTable modems;
    TORVProjectFile* project = nullptr;

    World() {
        CreateEngineObjects();
        std::filesystem::create_directories(fuzz::TempFolder() / "keys");
        TProjectFileOptions options;
        options.Files = &files;
        options.SealKeyFolder = fuzz::TempPath("keys");
        options.PasswordIterations = 1;  // a record costs next to nothing
        options.TrafficTimer = false;
        project = new TORVProjectFile(options);
        project->SetTreeView(&tree);
        project->SetModemTable(&modems);
        // Saving needs administrator mode; loads keep it.
        project->CheckAdminPassword("582613");
    }
};

World& TheWorld() {
    static World* world = new World;  // lives to the end of the process
    return *world;
}

// A lone CR inside a value is read as part of it and written as a blank,
// as INI files do.
bool Changes(const std::string& value) { return value.find('\r') != std::string::npos; }

// The free ports (some 48,000 of them, compared as they stand, since
// writing them out as a text took most of a run) that a load of the saved
// project gives: those free now and the
// ports of the unknown objects, which are not saved, unless a known object
// or a port list holds them; in the order of the built-in free ports, which
// a load starts from and only takes away from.
std::vector<std::int32_t> FreePortsAfterSave() {
    std::set<std::int32_t> free;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        std::set<std::int32_t> held;
        for (const TTreeNodeData* o : ObjectRegistry->Items()) {
            if (!o->Unknown() && o->Port() > 0) held.insert(o->Port());
        }
        std::lock_guard<std::mutex> lock(PortListLock());
        free.insert(FreePorts->Items().begin(), FreePorts->Items().end());
        for (const TTreeNodeData* o : ObjectRegistry->Items()) {
            const std::int32_t port = o->Port();
            if (o->Unknown() && port > 0 && held.count(port) == 0 && ExternalPorts->IndexOf(port) < 0 &&
                UnknownObjectsPortList->IndexOf(port) < 0) {
                free.insert(port);
            }
        }
    }
    std::vector<std::int32_t> ordered;
    for (std::int32_t port : TIntList::DefaultFree().Items()) {
        if (free.count(port) != 0) ordered.push_back(port);
    }
    return ordered;
}

// Everything a save keeps but the free ports, as one text; empty when the project holds a
// value that a save cannot keep. Unknown objects are left out, and so are
// the groups that hold no other object at or below them.
std::string Snapshot(World& world) {
    std::ostringstream out;
    std::set<std::string> kept_groups;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        for (const TTreeNodeData* o : ObjectRegistry->Items()) {
            if (o->Unknown()) continue;
            // The object's group and every group above it, as the tree
            // names them: two backslashes, then the names joined by one.
            const std::string path = o->GetPath();
            for (std::size_t at = path.find('\\', 2); at != std::string::npos; at = path.find('\\', at + 1)) {
                kept_groups.insert(path.substr(0, at));
            }
            kept_groups.insert(path);
            for (const std::string& value : {o->GetPath(), o->Name(), o->Id(), o->Password(), o->GetComment(),
                                             o->PhoneBook.Phone1(), o->PhoneBook.Phone2()}) {
                if (Changes(value)) return {};
            }
            out << "object|" << o->GetPath() << "|" << o->Name() << "|" << o->Id() << "|" << o->Password() << "|"
                << o->Port() << "|" << o->PhoneBook.AsText() << "|" << o->GetComment() << "|" << o->Unknown()
                << "\n";
        }
    }
    for (const std::string& group : world.tree.GroupPaths()) {
        if (kept_groups.count(group) != 0) out << "group|" << group << "\n";
    }
    {
        std::lock_guard<std::mutex> lock(PortListLock());
        out << "external|" << ExternalPorts->AsText() << "\nunknown|" << UnknownObjectsPortList->AsText()
            << "\n";
    }
    for (int i = 0; i < world.modems.Count(); ++i) {
        // A save writes the table's selection, not the row's own mark, which
        // a file may set on several rows.
        TRS485Info settings;
        settings.SetAsText(world.modems.rows[i]->AsText());
        settings.SetSelected(false);
        out << "modem|" << settings.AsText() << "|" << world.modems.RowSelected(i) << "\n";
    }
    const TORVProjectFile& p = *world.project;
    if (Changes(p.UnknownObjectPath()) || Changes(p.DefaultPass())) return {};
    out << "settings|" << p.ReadTimeOut() << "|" << p.ModemWaitAnswer() << "|" << p.HideApp() << "|"
        << p.WriteWithZ() << "|" << p.UnknownObjectPath() << "|" << p.RefreshTime() << "|" << p.MaxLogCount()
        << "|" << p.MaxFrameCount() << "|" << p.DefaultPassFlag() << "|"
        // The remembered password is kept only while remembering is on.
        << (p.DefaultPassFlag() ? p.DefaultPass() : "-") << "|"
        << p.TrafficEnabled() << "|" << (p.AdminPassword() ? p.AdminPassword()->Text() : "none") << "\n";
    return out.str();
}

// Values far longer than the 2047 characters older readers took, made from
// the input: a scattered external port list of some 3,500 characters and,
// on the first object, a comment of at least 2,100 characters.
void Lengthen(std::string_view bytes) {
    std::string ports;
    for (std::size_t i = 0; i < 600; ++i) {
        const unsigned byte = bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes[i % bytes.size()]);
        ports += (i ? "," : "") + std::to_string(1 + (i * 97 + byte) % 65535);
    }
    {
        std::lock_guard<std::mutex> lock(PortListLock());
        ExternalPorts->AddText(ports);
        FreePorts->RemoveLists({ExternalPorts});
    }
    std::string comment;
    for (char c : bytes) {
        if (c != '\r' && c != '\x0c' && c != '\0') comment += c;
    }
    if (comment.empty()) comment = "x";
    while (comment.size() < 2100) comment += comment;
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    if (ObjectRegistry->Count() > 0) ObjectRegistry->Item(0)->SetComment(Cp1251ToUtf8(comment));
}

// Every run ends with the project emptied, so that its memory is given back
// within the run and libFuzzer sees no growth to check for leaks.
void Empty(World& world) {
    world.project->ClearTree();
    world.modems.Clear();
}

// What one input may grow to: its file, its text once inflated and that
// text once parsed. The loader's own bounds are far larger and are tested
// with real files; within these, inputs run by the thousand each second.
constexpr std::size_t kMaxInput = 64 << 10;
constexpr std::size_t kMaxText = 1 << 20;
constexpr std::size_t kMaxParsed = 16 << 20;

bool WithinCap(std::string_view bytes) {
    if (bytes.size() > kMaxInput || IniFile::ParsedMemory(bytes) > kMaxParsed) return false;
    try {
        const std::string text = ZlibDecompress(bytes, kMaxText);
        return IniFile::ParsedMemory(text) <= kMaxParsed;
    } catch (const ZlibOutputTooLarge&) {
        return false;
    } catch (const Error&) {
        return true;  // not a zlib stream: read as it stands
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::AsText(data, size);
    if (!WithinCap(bytes)) return -1;  // not added to the corpus
    World& world = TheWorld();
    const std::string input = fuzz::TempPath("input.orv");
    test::WriteBytes(input, std::string(bytes));

    try {
        world.project->Load(input);
    } catch (const Error&) {
        FUZZ_CHECK(world.project->FileName().empty(), std::string(bytes));
        FUZZ_CHECK(ObjectRegistry->Count() == 0, std::string(bytes));
        Empty(world);
        return 0;
    }
    world.project->SetWriteWithZ(size % 2 == 0);  // both forms are saved
    Lengthen(bytes);
    const std::string first = Snapshot(world);
    const std::vector<std::int32_t> first_free = FreePortsAfterSave();
    if (first.empty()) {
        Empty(world);
        return 0;
    }

    const std::string saved = fuzz::TempPath("saved.orv");
    FUZZ_CHECK(world.project->Save(saved), first);
    // Nothing reads the server's journal here; its lines would pile up.
    for (std::string line; ServerController->TakeLogLine(line);) {
    }
    try {
        world.project->Load(saved);
    } catch (const Error& e) {
        fuzz::Broken("a saved project loads again", first + "\n" + e.what());
    }
    const std::string second = Snapshot(world);
    FUZZ_CHECK(second == first, "first load:\n" + first + "second load:\n" + second);
    {
        std::lock_guard<std::mutex> lock(PortListLock());
        FUZZ_CHECK(FreePorts->Items() == first_free, first);
    }
    Empty(world);
    return 0;
}
