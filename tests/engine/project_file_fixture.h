#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/faulty_file_system.h"
#include "server/engine/modem_table.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/port_list.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/project_tree.h"
#include "server/engine/rs485_info.h"
#include "server/engine/tree_node_data.h"

namespace orvalis::testing {

// A project tree in memory, as the console's tree widget behaves for the
// engine: deleting a node runs ReleaseNodeData on it.
class MemoryTreeNode : public TTreeNode {
public:
    std::string text;
    int state = -1;
    int image = -1;
    int selected_image = -1;
    bool expanded = false;
    MemoryTreeNode* parent = nullptr;
    TTreeNodeDataList* data = nullptr;
    std::vector<std::unique_ptr<MemoryTreeNode>> children;

    std::string Text() const override { return text; }
    int StateIndex() const override { return state; }
    TTreeNode* Parent() const override { return parent; }
    TTreeNodeDataList* Data() const override { return data; }
};

class MemoryTree : public TProjectTree {
public:
    ~MemoryTree() override { Clear(); }

    void Clear() override {
        for (auto& root : roots) Release(root.get());
        roots.clear();
        selected = nullptr;
    }
    TTreeNode* AddFirst(const std::string& Text) override {
        auto node = std::make_unique<MemoryTreeNode>();
        node->text = Text;
        roots.insert(roots.begin(), std::move(node));
        return roots.front().get();
    }
    TTreeNode* AddChild(TTreeNode* Parent, const std::string& Text) override {
        auto* parent = static_cast<MemoryTreeNode*>(Parent);
        auto node = std::make_unique<MemoryTreeNode>();
        node->text = Text;
        node->parent = parent;
        parent->children.push_back(std::move(node));
        return parent->children.back().get();
    }
    void SetText(TTreeNode* Node, const std::string& Text) override {
        static_cast<MemoryTreeNode*>(Node)->text = Text;
    }
    void SetStateIndex(TTreeNode* Node, int StateIndex) override {
        static_cast<MemoryTreeNode*>(Node)->state = StateIndex;
    }
    void SetImages(TTreeNode* Node, int Image, int SelectedImage) override {
        static_cast<MemoryTreeNode*>(Node)->image = Image;
        static_cast<MemoryTreeNode*>(Node)->selected_image = SelectedImage;
    }
    void SetData(TTreeNode* Node, TTreeNodeDataList* List) override {
        static_cast<MemoryTreeNode*>(Node)->data = List;
    }
    TTreeNode* FindChild(const TTreeNode* Parent, const std::string& Text) const override {
        for (const auto& child : static_cast<const MemoryTreeNode*>(Parent)->children) {
            if (child->text == Text) return child.get();
        }
        return nullptr;
    }
    void Sort() override {
        for (auto& root : roots) SortBelow(root.get());
    }
    void Select(TTreeNode* Node) override { selected = static_cast<MemoryTreeNode*>(Node); }
    void Expand(TTreeNode* Node) override { static_cast<MemoryTreeNode*>(Node)->expanded = true; }

    MemoryTreeNode* Root() const { return roots.empty() ? nullptr : roots.front().get(); }
    // Group nodes below the root, depth first, as "\\A\B" paths.
    std::vector<std::string> GroupPaths() const {
        std::vector<std::string> paths;
        if (Root() != nullptr) Collect(Root(), "\\", paths);
        return paths;
    }

    std::vector<std::unique_ptr<MemoryTreeNode>> roots;
    MemoryTreeNode* selected = nullptr;

private:
    static void Release(MemoryTreeNode* node) {
        for (auto& child : node->children) Release(child.get());
        ReleaseNodeData(node);
        node->data = nullptr;
    }
    static void SortBelow(MemoryTreeNode* node) {
        std::stable_sort(node->children.begin(), node->children.end(),
                         [](const auto& a, const auto& b) { return a->text < b->text; });
        for (auto& child : node->children) SortBelow(child.get());
    }
    static void Collect(const MemoryTreeNode* node, const std::string& prefix,
                        std::vector<std::string>& paths) {
        for (const auto& child : node->children) {
            paths.push_back(prefix + "\\" + child->text);
            Collect(child.get(), prefix + "\\" + child->text, paths);
        }
    }
};

// The modem table as a plain list of serial settings.
class MemoryModemTable : public TModemTable {
public:
    void Clear() override {
        rows.clear();
        selected = -1;
    }
    int Count() const override { return static_cast<int>(rows.size()); }
    void AppendModem(const std::string& SettingsText) override {
        auto settings = std::make_unique<TRS485Info>();
        settings->SetAsText(SettingsText);
        rows.push_back(std::move(settings));
    }
    void SelectRow(int Index) override { selected = Index; }
    TRS485Info& RowSettings(int Index) override { return *rows.at(Index); }
    bool RowSelected(int Index) const override { return Index == selected; }

    std::vector<std::unique_ptr<TRS485Info>> rows;
    int selected = -1;
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// The program-wide objects a project needs, a temporary folder, a project
// file object with a fast password record, an in-memory tree and modem table.
class ProjectFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("orvalis-project-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "keys");
        ObjectRegistry = new TTreeNodeDataList(true);
        ExternalPorts = new TIntList;
        UnknownObjectsPortList = new TIntList;
        FreePorts = new TIntList(TIntList::CreateFromText(DefaultFreePorts));
        project = MakeProject(Path("keys"));
    }

    void TearDown() override {
        tree.Clear();
        modems.Clear();
        journal.clear();
        project.reset();
        ObjectRegistry->Clear();
        delete ObjectRegistry;
        ObjectRegistry = nullptr;
        delete ExternalPorts;
        ExternalPorts = nullptr;
        delete UnknownObjectsPortList;
        UnknownObjectsPortList = nullptr;
        delete FreePorts;
        FreePorts = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::unique_ptr<TORVProjectFile> MakeProject(const std::string& key_folder) {
        project.reset();  // one registered project at a time
        TProjectFileOptions options;
        options.Files = &files;
        options.SealKeyFolder = key_folder;
        options.PasswordIterations = 1000;
        options.TrafficTimer = false;
        auto made = std::make_unique<TORVProjectFile>(options);
        made->SetTreeView(&tree);
        made->SetModemTable(&modems);
        made->OnLog = [this](const std::string& line) { journal.push_back(line); };
        return made;
    }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }
    std::size_t FolderEntries(const std::string& sub = "") const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder_ / sub)) ++n;
        return n;
    }

    // Creates an object in the group of Path, as the console's editing does.
    TTreeNodeData* AddObject(const std::string& path, const std::string& name,
                             const std::string& id = NoIdentifier, int port = 0) {
        auto* object = new TTreeNodeData();
        object->SetPath(path);
        object->SetName(name);
        object->SetId(id);
        object->SetPort(port);
        if (TTreeNode* node = object->GroupNode()) {
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            node->Data()->Add(object);
            node->Data()->Sort(CompareObjectNames);
        }
        return object;
    }

    // Everything a save should keep, as one comparable text.
    std::string Snapshot() const {
        std::ostringstream out;
        {
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            for (const TTreeNodeData* o : ObjectRegistry->Items()) {
                out << "object|" << o->GetPath() << "|" << o->Name() << "|" << o->Id() << "|"
                    << o->Password() << "|" << o->Port() << "|" << o->PhoneBook.AsText() << "|"
                    << o->GetComment() << "|" << o->Unknown() << "\n";
            }
        }
        std::vector<std::string> groups = tree.GroupPaths();
        std::sort(groups.begin(), groups.end());  // the tree sorts itself on loading
        for (const auto& group : groups) out << "group|" << group << "\n";
        {
            std::lock_guard<std::mutex> lock(PortListLock());
            out << "external|" << ExternalPorts->AsText() << "\n";
            out << "unknown|" << UnknownObjectsPortList->AsText() << "\n";
            out << "free|" << FreePorts->Count() << "\n";
        }
        for (int i = 0; i < modems.Count(); ++i) {
            out << "modem|" << modems.rows[i]->AsText() << "|" << modems.RowSelected(i) << "\n";
        }
        const TORVProjectFile& p = *project;
        out << "settings|" << p.ReadTimeOut() << "|" << p.ModemWaitAnswer() << "|"
            << p.HideApp() << "|" << p.WriteWithZ() << "|" << p.UnknownObjectPath() << "|"
            << p.RefreshTime() << "|" << p.MaxLogCount() << "|" << p.MaxFrameCount() << "|"
            << p.DefaultPassFlag() << "|" << p.DefaultPass() << "|" << p.TrafficEnabled() << "|"
            << (p.AdminPassword() ? p.AdminPassword()->Text() : "none") << "\n";
        return out.str();
    }

    std::filesystem::path folder_;
    FaultyFileSystem files;
    MemoryTree tree;
    MemoryModemTable modems;
    std::vector<std::string> journal;
    std::unique_ptr<TORVProjectFile> project;
};

}  // namespace orvalis::testing
