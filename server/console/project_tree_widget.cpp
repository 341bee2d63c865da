#include "server/console/project_tree_widget.h"

#include "server/console/dialog_helpers.h"
#include "server/console/images.h"

#include <QTreeWidget>

namespace orvalis {
TreeWidgetNode::TreeWidgetNode(const QString& text, const DeletionHandler* onDeletion)
    : QTreeWidgetItem(QStringList(text)), on_deletion_(onDeletion) {
    setFlags(flags() | Qt::ItemIsEditable);
}

TreeWidgetNode::~TreeWidgetNode() {
    if (on_deletion_ != nullptr && *on_deletion_) (*on_deletion_)(this);
}

std::string TreeWidgetNode::Text() const { return text(0).toStdString(); }

TTreeNode* TreeWidgetNode::Parent() const {
    QTreeWidgetItem* parent = QTreeWidgetItem::parent();
    return parent == nullptr ? nullptr : static_cast<TreeWidgetNode*>(parent);
}

void TreeWidgetNode::SetStateIndex(int index) {
    if (state_index_ == index) return;
    state_index_ = index;
    setIcon(0, index >= 0 ? images::List1(index) : QIcon());
}

bool TreeWidgetNode::operator<(const QTreeWidgetItem& other) const {
    return QString::localeAwareCompare(text(0), other.text(0)) < 0;
}

TreeWidgetProjectTree::TreeWidgetProjectTree(QTreeWidget* widget,
                                             TreeWidgetNode::DeletionHandler onDeletion)
    : widget_(widget), on_deletion_(std::move(onDeletion)) {}

TreeWidgetProjectTree::~TreeWidgetProjectTree() = default;

void TreeWidgetProjectTree::Clear() {
    // Items one by one, so that each runs its handler with its parent intact.
    while (widget_->topLevelItemCount() > 0) delete widget_->takeTopLevelItem(0);
}

TTreeNode* TreeWidgetProjectTree::AddFirst(const std::string& Text) {
    auto* node = new TreeWidgetNode(FromUtf8(Text), &on_deletion_);
    widget_->insertTopLevelItem(0, node);
    return node;
}

TTreeNode* TreeWidgetProjectTree::AddChild(TTreeNode* Parent, const std::string& Text) {
    auto* node = new TreeWidgetNode(FromUtf8(Text), &on_deletion_);
    if (Parent == nullptr)
        widget_->addTopLevelItem(node);
    else
        Cast(Parent)->addChild(node);
    return node;
}

void TreeWidgetProjectTree::SetText(TTreeNode* Node, const std::string& Text) {
    TreeWidgetNode* node = Cast(Node);
    node->setText(0, FromUtf8(Text));
    if (QTreeWidgetItem* parent = node->QTreeWidgetItem::parent())
        parent->sortChildren(0, Qt::AscendingOrder);
}

void TreeWidgetProjectTree::SetStateIndex(TTreeNode* Node, int StateIndex) {
    Cast(Node)->SetStateIndex(StateIndex);
}

void TreeWidgetProjectTree::SetImages(TTreeNode*, int, int) {
    // Nodes show their state image only.
}

void TreeWidgetProjectTree::SetData(TTreeNode* Node, TTreeNodeDataList* List) { Cast(Node)->SetData(List); }

TTreeNode* TreeWidgetProjectTree::FindChild(const TTreeNode* Parent, const std::string& Text) const {
    QString text = FromUtf8(Text);
    const auto* parent = static_cast<const TreeWidgetNode*>(Parent);
    if (parent == nullptr) return nullptr;
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return Cast(parent->child(i));
    return nullptr;
}

void TreeWidgetProjectTree::Sort() { widget_->sortItems(0, Qt::AscendingOrder); }

void TreeWidgetProjectTree::Select(TTreeNode* Node) {
    widget_->setCurrentItem(Node == nullptr ? nullptr : Cast(Node));
}

void TreeWidgetProjectTree::Expand(TTreeNode* Node) {
    if (Node != nullptr) Cast(Node)->setExpanded(true);
}

TreeWidgetNode* TreeWidgetProjectTree::Selected() const {
    QTreeWidgetItem* item = widget_->currentItem();
    return item == nullptr ? nullptr : Cast(item);
}

void TreeWidgetProjectTree::ForEach(const std::function<void(TreeWidgetNode*)>& visit) const {
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        visit(Cast(item));
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
    };
    for (int i = 0; i < widget_->topLevelItemCount(); ++i) walk(widget_->topLevelItem(i));
}

}  // namespace orvalis
