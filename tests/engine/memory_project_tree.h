/*
 * Keeps a project tree and a modem table in plain vectors, so the engine can build, read and clear
 * a project without a user interface. Nodes own their children through unique_ptr; parents, the
 * selection and the pointers handed to the engine are borrowed and end with Clear. Clearing or
 * destroying the tree first passes the nodes to ReleaseNodeData and then frees them.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server/engine/com_port_settings.h"
#include "server/engine/modem_table.h"
#include "server/engine/object.h"
#include "server/engine/project_tree.h"

namespace orvalis::test {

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
    // Not deleted by the node; Release hands it over through ReleaseNodeData and then sets it to
    // null.
    TTreeNodeDataList* data = nullptr;
    // Held by pointer so that node addresses handed out stay valid when the vector grows or is
    // sorted.
    std::vector<std::unique_ptr<MemoryTreeNode>> children;

    std::string Text() const override { return text; }
    int StateIndex() const override { return state; }
    TTreeNode* Parent() const override { return parent; }
    TTreeNodeDataList* Data() const override { return data; }
};

class MemoryTree : public TProjectTree {
public:
    // Member destructors alone would free the nodes without calling ReleaseNodeData.
    ~MemoryTree() override { Clear(); }

    void Clear() override {
        for (auto& root : roots) Release(root.get());
        roots.clear();
        // Would otherwise point to a node that has just been destroyed.
        selected = nullptr;
    }
    TTreeNode* AddFirst(const std::string& Text) override {
        auto node = std::make_unique<MemoryTreeNode>();
        node->text = Text;
        // The newest root goes to the front, where Root finds it.
        roots.insert(roots.begin(), std::move(node));
        return roots.front().get();
    }
    TTreeNode* AddChild(TTreeNode* Parent, const std::string& Text) override {
        // The cast is unchecked: Parent must be a MemoryTreeNode and not null.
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
        // Sorts below each root and leaves the order of the roots as it is.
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
        // Children go before their parent, and data is still set while ReleaseNodeData runs.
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
    // An index out of range throws std::out_of_range, a negative one too, since it turns into a
    // huge unsigned value.
    TRS485Info& RowSettings(int Index) override { return *rows.at(Index); }
    bool RowSelected(int Index) const override { return Index == selected; }

    // Held by pointer, so references from RowSettings stay valid while rows are appended, until
    // Clear.
    std::vector<std::unique_ptr<TRS485Info>> rows;
    int selected = -1;
};

}  // namespace orvalis::test
