#include "server/console/object_table_rows.h"

#include "server/console/dialog_helpers.h"
#include "server/console/object_table_model.h"
#include "server/console/program_engine.h"
#include "server/console/project_tree_widget.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/project_tree.h"

#include <QString>

#include <string>

namespace orvalis {

ObjectTableRows::ObjectTableRows(ObjectTableModel& model, TreeWidgetProjectTree& tree, ProgramEngine& engine)
    : model_(model), tree_(tree), engine_(engine) {}

void ObjectTableRows::Fill(TViewFilter view, const std::function<bool(int)>& columnVisible) {
    view_ = view;
    column_visible_ = columnVisible;
    if (view_ == vfSelected)
        FillSelectedView();
    else
        FillListViews();
}

void ObjectTableRows::FillListViews() {
    int p = 0;
    TTreeNode* root = engine_.RootNode();
    tree_.ForEach([&](TreeWidgetNode* node) {
        if (node == root) return;
        if (node->isExpanded() && node->StateIndex() == siGroup)
            tree_.SetStateIndex(node, siGroupOpen);
        else if (!node->isExpanded() && node->StateIndex() == siGroupOpen)
            tree_.SetStateIndex(node, siGroup);
        TTreeNodeDataList* list = node->Data();
        if (list == nullptr || list->CountInView(view_) == 0) return;
        FillGroupItem(model_.Place(p, static_cast<const TTreeNode*>(node)), node);
        ++p;
        for (TTreeNodeData* object : list->Items()) {
            if (!object->InView(view_)) continue;
            FillObjectItem(model_.Place(p, object), object);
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
        if (model_.Count() > count) model_.Clear();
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
        if (model_.Count() > needed) model_.Clear();
        TTreeNode* parent = selected->Parent();
        // A group row of the parent node (left from the root's view) is no
        // parent row: reusing it would make Remove act on the parent.
        if (model_.Count() == 0 || model_.At(0).stateImage != siParentRow ||
            model_.At(0).data != static_cast<const TTreeNode*>(parent)) {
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
            for (TTreeNodeData* object : list->Items()) {
                FillObjectItem(model_.Place(p, object), object);
                ++p;
            }
        }
        p = needed;
    }
    model_.Truncate(p);
    tree_.ForEach([&](TreeWidgetNode* node) {
        if (node == root) return;
        if (node == selected)
            tree_.SetStateIndex(node, siGroupOpen);
        else if (node->isExpanded() && node->StateIndex() == siGroup)
            tree_.SetStateIndex(node, siGroupOpen);
        else if (!node->isExpanded() && node->StateIndex() == siGroupOpen)
            tree_.SetStateIndex(node, siGroup);
    });
}

void ObjectTableRows::FillGroupItem(int row, TTreeNode* node) {
    QString caption;
    if (view_ == vfSelected) {
        caption = FromUtf8(node->Text());
    } else {
        TTreeNodeDataList* list = node->Data();
        if (list != nullptr && list->Count() > 0)
            caption = FromUtf8(list->Item(0)->GetPath()) + QLatin1Char('\\');
    }
    model_.SetCaption(row, caption);
    model_.SetStateImage(row, siGroup);
    model_.SetImage(row, -1);
    model_.SetData(row, static_cast<const TTreeNode*>(node));
}

void ObjectTableRows::FillParentItem(int row, TTreeNode* node) {
    model_.SetCaption(row, QStringLiteral("[..]"));
    model_.SetStateImage(row, siParentRow);
    model_.SetImage(row, -1);
    model_.SetData(row, static_cast<const TTreeNode*>(node));
}

void ObjectTableRows::FillObjectItem(int row, TTreeNodeData* object) {
    model_.EnsureCells(row);
    model_.SetIndent(row, view_ == vfSelected ? 0 : 1);
    model_.SetCaption(row, FromUtf8(object->Name()));
    int internalIcon = object->Traffic.InternalActivity();
    int externalIcon = object->Traffic.ExternalActivity();
    if (column_visible_(1)) {
        std::string id = object->Id();
        model_.SetCell(row, 0, id == NoIdentifier ? QStringLiteral("---") : FromUtf8(id));
    }
    if (column_visible_(2)) {
        model_.SetCell(row, 1, QString::number(object->Port()));
        model_.SetCellImage(row, 1, internalIcon);
    }
    if (column_visible_(3)) {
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
        model_.SetCell(row, 2, text);
        model_.SetCellImage(row, 2, externalIcon);
    }
    if (column_visible_(4)) {
        std::string phone = object->PhoneBook.Phone1();
        model_.SetCell(row, 3, phone.empty() ? QStringLiteral("---") : FromUtf8(phone));
    }
    if (column_visible_(5)) {
        std::string phone = object->PhoneBook.Phone2();
        model_.SetCell(row, 4, phone.empty() ? QStringLiteral("---") : FromUtf8(phone));
    }
    if (column_visible_(6)) model_.SetCell(row, 5, FromUtf8(object->Traffic.InternalText()));
    if (column_visible_(7)) model_.SetCell(row, 6, FromUtf8(object->Traffic.ExternalText()));
    if (column_visible_(8)) {
        QString comment = FromUtf8(object->GetComment());
        comment.replace(QLatin1Char('\r'), QLatin1Char(' '));
        comment.replace(QLatin1Char('\n'), QLatin1Char(' '));
        model_.SetCell(row, 7, comment);
    }
    model_.SetStateImage(row, siObject);
    model_.SetImage(row, object->Active() ? static_cast<int>(object->Links.LinkImage()) : -1);
    model_.SetData(row, object);
}

}  // namespace orvalis
