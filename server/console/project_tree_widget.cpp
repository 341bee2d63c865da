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
    // A node deleted with its parent is cut from it first, and the parent's
    // index goes with the parent.
    // Taken out while still whole, so that the widget's notice of it sees
    // this node and not what is left of it.
    if (TreeWidgetNode* parent = ParentNode()) {
        parent->children_by_name_.remove(text(0), this);
        parent->takeChild(parent->indexOfChild(this));
    }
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

TreeWidgetNode* TreeWidgetNode::ParentNode() const {
    // Top-level items have none; every item below one is a node of this tree.
    return static_cast<TreeWidgetNode*>(QTreeWidgetItem::parent());
}

void TreeWidgetNode::setData(int column, int role, const QVariant& value) {
    TreeWidgetNode* parent = column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole) ? ParentNode() : nullptr;
    if (parent == nullptr) {
        QTreeWidgetItem::setData(column, role, value);
        return;
    }
    const QString before = text(0);
    QTreeWidgetItem::setData(column, role, value);
    const QString after = text(0);
    if (after == before || parent->children_by_name_.isEmpty()) return;
    parent->children_by_name_.remove(before, this);
    parent->children_by_name_.insert(after, this);
}

void TreeWidgetNode::IndexChild(TreeWidgetNode* child) {
    // Without an index, the next look-up that finds enough children builds it.
    if (children_by_name_.isEmpty()) return;
    const QString name = child->text(0);
    if (!children_by_name_.contains(name, child)) children_by_name_.insert(name, child);
}

void TreeWidgetNode::UnindexChild(TreeWidgetNode* child) { children_by_name_.remove(child->text(0), child); }

void TreeWidgetNode::RebuildIndex() const {
    children_by_name_.clear();
    for (int i = 0; i < childCount(); ++i) {
        auto* node = static_cast<TreeWidgetNode*>(child(i));
        children_by_name_.insert(node->text(0), node);
    }
}

TreeWidgetNode* TreeWidgetNode::FindChild(const QString& text) const {
    const int count = childCount();
    if (count < IndexFrom) {
        // An index left from when there were more children goes.
        children_by_name_.clear();
        for (int i = 0; i < count; ++i) {
            if (child(i)->text(0) == text) return static_cast<TreeWidgetNode*>(child(i));
        }
        return nullptr;
    }
    // The tree keeps the index whole; a count that disagrees means children
    // came or went some other way.
    if (children_by_name_.size() != count) RebuildIndex();
    TreeWidgetNode* first = nullptr;
    int first_at = -1;
    for (auto it = children_by_name_.constFind(text); it != children_by_name_.cend() && it.key() == text; ++it) {
        TreeWidgetNode* node = it.value();
        if (node->QTreeWidgetItem::parent() != this || node->text(0) != text) {
            RebuildIndex();
            return FindChild(text);
        }
        if (first == nullptr) {
            first = node;
            continue;
        }
        // Names are unique among siblings as the console keeps them; should
        // two agree, the one nearer the top is found, as a walk would.
        if (first_at < 0) first_at = indexOfChild(first);
        const int at = indexOfChild(node);
        if (at < first_at) {
            first = node;
            first_at = at;
        }
    }
    return first;
}

TreeWidgetProjectTree::TreeWidgetProjectTree(QTreeWidget* widget,
                                             TreeWidgetNode::DeletionHandler onDeletion)
    : widget_(widget), on_deletion_(std::move(onDeletion)) {
    // Top-level items have no index; every item below one is a node.
    auto children = [this](const QModelIndex& parent, int first, int last,
                           void (TreeWidgetNode::*change)(TreeWidgetNode*)) {
        QTreeWidgetItem* item = widget_->itemFromIndex(parent);
        if (item == nullptr) return;
        for (int i = first; i <= last; ++i) (Cast(item)->*change)(Cast(item->child(i)));
    };
    on_removing_ = QObject::connect(widget_->model(), &QAbstractItemModel::rowsAboutToBeRemoved, widget_,
                                    [children](const QModelIndex& parent, int first, int last) {
                                        children(parent, first, last, &TreeWidgetNode::UnindexChild);
                                    });
    on_inserted_ = QObject::connect(widget_->model(), &QAbstractItemModel::rowsInserted, widget_,
                                    [children](const QModelIndex& parent, int first, int last) {
                                        children(parent, first, last, &TreeWidgetNode::IndexChild);
                                    });
}

TreeWidgetProjectTree::~TreeWidgetProjectTree() {
    QObject::disconnect(on_removing_);
    QObject::disconnect(on_inserted_);
}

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
    if (Parent == nullptr) {
        widget_->addTopLevelItem(node);
    } else {
        Cast(Parent)->addChild(node);
        Cast(Parent)->IndexChild(node);
    }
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
    const auto* parent = static_cast<const TreeWidgetNode*>(Parent);
    return parent == nullptr ? nullptr : parent->FindChild(FromUtf8(Text));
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
