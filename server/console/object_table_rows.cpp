#include "server/console/object_table_rows.h"

#include "server/console/console_common.h"
#include "server/console/dialog_helpers.h"
#include "server/console/object_table_model.h"
#include "server/console/program_engine.h"
#include "server/console/project_tree_widget.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/project_tree.h"

#include <QString>

#include <mutex>
#include <string>

namespace orvalis {

ObjectTableRows::ObjectTableRows(ObjectTableModel& model, TreeWidgetProjectTree& tree, ProgramEngine& engine)
    : model_(model), tree_(tree), engine_(engine) {
    model_.SetSource([this](const void* object, ObjectTableModel::Row& row) {
        // Taking an object's activity icons ages them: the object is not const.
        FillObjectItem(static_cast<TTreeNodeData*>(const_cast<void*>(object)), row);
    });
    model_.SetWholeTexts([this](const void* object, ObjectTableModel::Row& row) {
        FillTextCells(static_cast<const TTreeNodeData*>(object), row, std::string::npos);
    });
    model_.SetWholeGroupCaption([this](const void* group) {
        // A group row names its group in the selected view, its path in the others.
        auto* node = static_cast<TTreeNode*>(const_cast<void*>(group));
        return view_ == vfSelected ? TreeWidgetProjectTree::Cast(node)->text(0) : PathCaption(node, true);
    });
}

void ObjectTableRows::Fill(TViewFilter view, const std::function<bool(int)>& columnVisible,
                           const ShownRows& shownRows) {
    view_ = view;
    for (int i = 0; i < ObjectTableModel::kColumns; ++i)
        column_visible_[static_cast<std::size_t>(i)] = columnVisible(i);
    model_.Invalidate();
    if (view_ == vfSelected)
        FillSelectedView();
    else
        FillListViews();
    const auto [first, last] = shownRows ? shownRows() : std::pair<int, int>(0, model_.Count() - 1);
    model_.Refresh(first, last);
}

void ObjectTableRows::FillListViews() {
    int p = 0;
    TTreeNode* root = engine_.RootNode();
    tree_.ForEach([&](TreeWidgetNode* node) {
        if (node == root) return;
        ShowExpanded(node);
        TTreeNodeDataList* list = node->Data();
        // Every object is in the all-objects view: no link need be read.
        if (list == nullptr || (view_ == vfAll ? list->Count() : list->CountInView(view_)) == 0) return;
        FillGroupItem(model_.Place(p, static_cast<const TTreeNode*>(node)), node);
        ++p;
        if (view_ == vfAll) {
            p = model_.PlaceObjects(p, list->Items());
            return;
        }
        for (TTreeNodeData* object : list->Items()) {
            if (!object->InView(view_)) continue;
            model_.PlaceObject(p, object);
            ++p;
        }
    });
    model_.Truncate(p);
}

void ObjectTableRows::FillSelectedView() {
    TreeWidgetNode* selected = tree_.Selected();
    if (selected == nullptr) return;
    TTreeNode* root = engine_.RootNode();
    int p = 0;
    if (selected == root || selected->Parent() == nullptr) {
        TTreeNodeDataList* list = selected->Data();
        int count = list == nullptr ? 0 : static_cast<int>(list->Nodes().size());
        if (model_.Count() > count) ClearUnlessKept();
        if (list != nullptr) {
            for (TTreeNode* node : list->Nodes()) {
                FillGroupItem(model_.Place(p, static_cast<const TTreeNode*>(node)), node);
                ++p;
            }
        }
    } else {
        TTreeNodeDataList* list = selected->Data();
        int objects = list == nullptr ? 0 : list->Count();
        int needed = selected->childCount() + objects + 1;
        if (model_.Count() > needed) ClearUnlessKept();
        TTreeNode* parent = selected->Parent();
        // A group row of the parent node (left from the root's view) is no
        // parent row: reusing it would make Remove act on the parent.
        if (model_.Count() == 0 || model_.KindAt(0) != siParentRow ||
            model_.DataAt(0) != static_cast<const TTreeNode*>(parent)) {
            model_.Insert(0);
            FillParentItem(0, parent);
        }
        p = 1;
        for (int i = 0; i < selected->childCount(); ++i) {
            TreeWidgetNode* child = TreeWidgetProjectTree::Cast(selected->child(i));
            FillGroupItem(model_.Place(p, static_cast<const TTreeNode*>(child)), child);
            ++p;
        }
        if (list != nullptr) {
            model_.PlaceObjects(p, list->Items());
        }
        p = needed;
    }
    model_.Truncate(p);
    tree_.ForEach([&](TreeWidgetNode* node) {
        if (node == root) return;
        if (node == selected)
            tree_.SetStateIndex(node, siGroupOpen);
        else
            ShowExpanded(node);
    });
}

void ObjectTableRows::ClearUnlessKept() {
    // Placing rows over the old ones moves the kept row where it belongs.
    if (model_.Kept() != nullptr && model_.Find(model_.Kept()) >= 0) return;
    model_.Clear();
}

void ObjectTableRows::ShowExpanded(TreeWidgetNode* node) {
    const int image = node->StateIndex();
    // Only a group's open and closed images follow the expanded state.
    if (image != siGroup && image != siGroupOpen) return;
    tree_.SetStateIndex(node, node->isExpanded() ? siGroupOpen : siGroup);
}

void ObjectTableRows::FillGroupItem(int row, TTreeNode* node) {
    QString caption;
    if (view_ == vfSelected) {
        caption = ShownText(TreeWidgetProjectTree::Cast(node)->text(0));
    } else {
        TTreeNodeDataList* list = node->Data();
        if (list != nullptr && list->Count() > 0) caption = PathCaption(list->Item(0)->GroupNode());
    }
    model_.SetCaption(row, caption);
    model_.SetStateImage(row, siGroup);
    model_.SetImage(row, -1);
    model_.SetData(row, static_cast<const TTreeNode*>(node));
}

QString ObjectTableRows::PathCaption(TTreeNode* group, bool whole) {
    // The object's group path (TTreeNodeData::GetPath) and a backslash,
    // built from the tree's own texts: it runs at every refresh for every
    // group row, so without a text conversion per level, and of each name
    // only what a row shows.
    QString caption;
    for (QTreeWidgetItem* item = group == nullptr ? nullptr : TreeWidgetProjectTree::Cast(group);
         item != nullptr && TreeWidgetProjectTree::Cast(item)->StateIndex() != siProject; item = item->parent())
        caption.prepend((whole ? item->text(0) : ShownText(item->text(0))) + QLatin1Char('\\'));
    return group == nullptr ? QStringLiteral("\\") : QStringLiteral("\\\\") + caption;
}

void ObjectTableRows::FillParentItem(int row, TTreeNode* node) {
    model_.SetCaption(row, QStringLiteral("[..]"));
    model_.SetStateImage(row, siParentRow);
    model_.SetImage(row, -1);
    model_.SetData(row, static_cast<const TTreeNode*>(node));
}

void ObjectTableRows::FillObjectItem(TTreeNodeData* object, ObjectTableModel::Row& row) const {
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    auto visible = [this](int column) { return column_visible_[static_cast<std::size_t>(column)]; };
    auto cell = [&row](int index) -> QString& { return row.cells[static_cast<std::size_t>(index)]; };
    auto cellImage = [&row](int index) -> int& { return row.cellImages[static_cast<std::size_t>(index)]; };
    TTrafficInfo* traffic = &object->Traffic;
    row.indent = view_ == vfSelected ? 0 : 1;
    // Taken once per refresh whether or not the columns show them: taking
    // an icon ages it.
    int internalIcon = traffic->InternalActivity();
    int externalIcon = traffic->ExternalActivity();
    if (visible(1)) {
        std::string id = object->Id();
        cell(0) = id == NoIdentifier ? QStringLiteral("---") : FromUtf8(id);
    }
    if (visible(2)) {
        cell(1) = QString::number(object->Port());
        cellImage(1) = internalIcon;
    }
    if (visible(3)) {
        TCustomModBusDevice* modem = object->Links.Modem;
        TLinkContext* external = object->Links.External;
        QString text;
        if (modem == nullptr && external == nullptr) {
            text = QStringLiteral("---");
        } else {
            if (modem != nullptr) text = QStringLiteral("COM") + QString::number(engine_.ComPortNumber(modem));
            if (modem != nullptr && external != nullptr) text += QLatin1Char('\\');
            if (external != nullptr) text += QString::number(engine_.LocalPort(external));
        }
        cell(2) = text;
        cellImage(2) = externalIcon;
    }
    if (visible(6)) cell(5) = FromUtf8(traffic->InternalText());
    if (visible(7)) cell(6) = FromUtf8(traffic->ExternalText());
    // Of its long texts a row takes what it shows (an editor and a copy ask
    // for them whole): a text of millions of characters would be copied and
    // converted at every refresh.
    FillTextCells(object, row, kShownUtf8Bytes);
    row.image = object->Active() ? static_cast<int>(object->Links.LinkImage()) : -1;
}

void ObjectTableRows::FillTextCells(const TTreeNodeData* object, ObjectTableModel::Row& row,
                                    std::size_t maxBytes) const {
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    auto visible = [this](int column) { return column_visible_[static_cast<std::size_t>(column)]; };
    auto cell = [&row](int index) -> QString& { return row.cells[static_cast<std::size_t>(index)]; };
    // The name as shown, so that a refresh converts and compares at most a
    // row's worth of it.
    row.caption = FromUtf8(maxBytes == std::string::npos ? object->Name() : object->ShownName());
    if (visible(4)) {
        std::string phone = object->PhoneBook.Phone1(maxBytes);
        cell(3) = phone.empty() ? QStringLiteral("---") : FromUtf8(phone);
    }
    if (visible(5)) {
        std::string phone = object->PhoneBook.Phone2(maxBytes);
        cell(4) = phone.empty() ? QStringLiteral("---") : FromUtf8(phone);
    }
    if (visible(8)) {
        // Its line breaks, stored as the characters 11 and 12, as blanks.
        QString comment = FromUtf8(object->Comments(maxBytes));
        for (const char c : {'\r', '\n', '\x0B', '\x0C'}) comment.replace(QLatin1Char(c), QLatin1Char(' '));
        cell(7) = comment;
    }
}

}  // namespace orvalis
