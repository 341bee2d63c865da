// The engine's tests stand the in-memory tree in for the console's tree
// widget: both run the same steps here and must end up alike after each.
#include "server/console/project_tree_widget.h"
#include "tests/support/memory_tree.h"

#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using namespace orvalis;
using namespace orvalis::test;

namespace {

std::string Name(const TTreeNode* node) { return node == nullptr ? "-" : node->Text(); }

// The nodes in tree order, indented by depth, each with its state image,
// then the selected node.
QStringList Picture(const std::vector<TTreeNode*>& nodes, const TTreeNode* selected) {
    QStringList lines;
    for (const TTreeNode* node : nodes) {
        std::string indent;
        for (const TTreeNode* p = node->Parent(); p != nullptr; p = p->Parent()) indent += "  ";
        lines << QString::fromStdString(indent + node->Text() + " " + std::to_string(node->StateIndex()));
    }
    lines << QString::fromStdString("selected " + Name(selected));
    return lines;
}

struct Subject {
    TProjectTree& tree;
    std::function<void(TTreeNode*)> erase;
    std::function<QStringList()> picture;
    QStringList& trace;
};

// Steps through adding, renaming, sorting, finding, deleting and clearing;
// the trace takes a picture after each step and the deletion handler's calls.
void Script(const Subject& s) {
    TProjectTree& t = s.tree;
    auto step = [&](const char* what) {
        s.trace << QString("-- ") + what;
        s.trace << s.picture();
    };
    // What FindChild gives for each name below parent.
    auto find = [&](const TTreeNode* parent, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const TTreeNode* found = t.FindChild(parent, name);
            s.trace << QString::fromStdString(std::string("find ") + name + " below " + Name(parent) + ": " +
                                              Name(found) + (found != nullptr && found->Parent() != parent
                                                                 ? " (not a child)"
                                                                 : ""));
        }
    };
    TTreeNode* root = t.AddFirst("plant.orv");
    TTreeNode* c = t.AddChild(root, "c");
    TTreeNode* a = t.AddChild(root, "a");
    TTreeNode* b = t.AddChild(root, "b");
    t.AddChild(a, "z");
    t.AddChild(a, "y");
    step("added in this order");
    t.AddFirst("second");
    TTreeNode* last = t.AddChild(nullptr, "last");
    step("top-level nodes");
    find(root, {"a", "b", "c", "d", "z"});
    find(a, {"y", "z", "a"});
    t.SetText(c, "d");
    step("a child renamed: its level is sorted again, not the one below");
    find(root, {"c", "d"});
    t.SetText(c, "c");
    t.SetText(c, "d");
    find(root, {"c", "d"});
    t.SetText(root, "plant 2.orv");
    step("a top-level node renamed: it stays where it is");
    TTreeNode* same1 = t.AddChild(b, "same");
    TTreeNode* same2 = t.AddChild(b, "same");
    t.SetStateIndex(same1, 1);
    t.SetStateIndex(same2, 2);
    TTreeNode* m = t.AddChild(b, "m");
    t.Sort();
    step("sorted: every level, equal texts keep their order");
    s.trace << QString::fromStdString("found " + Name(t.FindChild(b, "same")) + " " +
                                      std::to_string(t.FindChild(b, "same")->StateIndex()));
    s.trace << QString::fromStdString("found at the top " + Name(t.FindChild(nullptr, "last")));
    s.trace << QString::fromStdString("found nothing " + Name(t.FindChild(b, "SAME")));
    t.SetText(same1, "other");
    find(b, {"same", "other"});
    t.SetText(same1, "same");
    s.trace << QString::fromStdString("found again " + std::to_string(t.FindChild(b, "same")->StateIndex()));
    t.Select(c);
    s.erase(c);
    step("the selected last child deleted");
    find(root, {"d", "a", "b"});
    t.Select(a);
    s.erase(a);
    step("the selected first child deleted, with its children");
    find(root, {"a", "b"});
    t.Select(m);
    s.erase(b);
    step("a node above the selected one deleted");
    find(root, {"b"});
    TTreeNode* again = t.AddChild(root, "b");
    t.AddChild(again, "same");
    find(root, {"b"});
    find(again, {"same", "m"});
    t.Select(last);
    s.erase(last);
    step("a selected top-level node deleted");
    t.AddChild(root, "x");
    t.Select(root);
    t.Clear();
    step("cleared");
}

// Children named "f0", "f1"... below parent, each looked for first as a
// load does.
void AddFillers(TProjectTree& tree, TTreeNode* parent, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i);
        if (tree.FindChild(parent, name) == nullptr) tree.AddChild(parent, name);
    }
}

// The cases of a test of the widget's index: parents of a few children, and
// parents of enough children to have an index.
void Siblings() {
    QTest::addColumn<int>("fillers");
    QTest::newRow("a few children") << 0;
    QTest::newRow("children enough for an index") << TreeWidgetNode::IndexFrom;
}

}  // namespace

class MemoryTreeTest : public QObject {
    Q_OBJECT

private slots:
    void behavesAsTheTreeWidget() {
        QStringList widgetTrace;
        QStringList memoryTrace;
        // The deletion handler's calls, with the parent each node has then.
        auto deletion = [](QStringList& trace) {
            return [&trace](TTreeNode* node) {
                trace << QString::fromStdString("deleted " + node->Text() + " below " + Name(node->Parent()));
            };
        };
        {
            QTreeWidget widget;
            TreeWidgetProjectTree tree(&widget, deletion(widgetTrace));
            Script({tree, [](TTreeNode* node) { delete TreeWidgetProjectTree::Cast(node); },
                    [&] {
                        std::vector<TTreeNode*> nodes;
                        tree.ForEach([&](TreeWidgetNode* node) { nodes.push_back(node); });
                        return Picture(nodes, tree.Selected());
                    },
                    widgetTrace});
        }
        {
            TMemoryTree tree(deletion(memoryTrace));
            Script({tree, [&](TTreeNode* node) { tree.Delete(node); },
                    [&] {
                        const auto all = tree.AllNodes();
                        return Picture(std::vector<TTreeNode*>(all.begin(), all.end()), tree.Selected());
                    },
                    memoryTrace});
        }
        QCOMPARE(memoryTrace, widgetTrace);
    }

    // The widget's items can also change through Qt's own calls (an item's
    // text set on it, a child added or taken out past the project tree):
    // a group is still found by its name then, and nothing else is.
    void findsChildrenChangedPastTheProjectTree_data() { Siblings(); }
    void findsChildrenChangedPastTheProjectTree() {
        QFETCH(int, fillers);
        QTreeWidget widget;
        TreeWidgetProjectTree tree(&widget, [](TreeWidgetNode*) {});
        TTreeNode* root = tree.AddFirst("plant.orv");
        AddFillers(tree, root, fillers);
        TTreeNode* a = tree.AddChild(root, "a");
        tree.AddChild(root, "b");
        auto* item = TreeWidgetProjectTree::Cast(root);

        TreeWidgetProjectTree::Cast(a)->setText(0, QStringLiteral("a2"));
        QCOMPARE(Name(tree.FindChild(root, "a")), std::string("-"));
        QCOMPARE(tree.FindChild(root, "a2"), a);

        auto* raw = new TreeWidgetNode(QStringLiteral("c"), nullptr);
        item->addChild(raw);
        QCOMPARE(tree.FindChild(root, "c"), static_cast<TTreeNode*>(raw));

        // Taken out and another put in its place: the count of children
        // agrees, yet the taken one is no longer found, the new one is.
        std::unique_ptr<QTreeWidgetItem> taken(item->takeChild(item->indexOfChild(raw)));
        item->addChild(new TreeWidgetNode(QStringLiteral("d"), nullptr));
        QCOMPARE(Name(tree.FindChild(root, "c")), std::string("-"));
        QCOMPARE(Name(tree.FindChild(root, "d")), std::string("d"));
        taken.reset();
        QCOMPARE(Name(tree.FindChild(root, "c")), std::string("-"));

        // A whole level taken out and deleted at once.
        qDeleteAll(item->takeChildren());
        for (const char* name : {"a", "a2", "b", "d"}) QCOMPARE(Name(tree.FindChild(root, name)), std::string("-"));
        QCOMPARE(tree.FindChild(root, "b2"), tree.AddChild(root, "b2"));
    }

    // A parent whose children grow past the count that gets an index and
    // fall below it again, renamed, moved away and back and deleted on the
    // way: at every step each name is found as a walk through the children
    // finds it, and a name that left is not found.
    void findsChildrenAsTheirCountCrossesTheIndexBound() {
        QTreeWidget widget;
        TreeWidgetProjectTree tree(&widget, [](TreeWidgetNode*) {});
        TTreeNode* root = tree.AddFirst("plant.orv");
        TTreeNode* parent = tree.AddChild(root, "parent");
        auto* p = TreeWidgetProjectTree::Cast(parent);
        auto* other = TreeWidgetProjectTree::Cast(tree.AddChild(root, "other"));
        QStringList names;
        auto check = [&](const QString& step) {
            for (const QString& name : names) {
                TTreeNode* walked = nullptr;
                for (int i = 0; i < p->childCount() && walked == nullptr; ++i) {
                    if (p->child(i)->text(0) == name) walked = TreeWidgetProjectTree::Cast(p->child(i));
                }
                QVERIFY2(tree.FindChild(parent, name.toStdString()) == walked, qPrintable(step + ": " + name));
            }
        };
        std::vector<TTreeNode*> children;
        for (int i = 0; i < 2 * TreeWidgetNode::IndexFrom; ++i) {
            names << QString("c%1").arg(i);
            children.push_back(tree.AddChild(parent, names.back().toStdString()));
            check(QString("added %1").arg(i));
        }
        names << "renamed0" << "renamed1";
        tree.SetText(children[0], "renamed0");
        TreeWidgetProjectTree::Cast(children[1])->setText(0, "renamed1");
        check("renamed");
        while (p->childCount() > 1) {
            other->addChild(p->takeChild(0));
            check(QString("moved away, %1 left").arg(p->childCount()));
        }
        TreeWidgetProjectTree::Cast(p->child(0))->setText(0, "renamed0");
        check("renamed with one child");
        while (other->childCount() > 2) {
            p->addChild(other->takeChild(other->childCount() - 1));
            check(QString("moved back, %1 here").arg(p->childCount()));
        }
        while (p->childCount() > 0) {
            delete p->child(p->childCount() - 1);
            check(QString("deleted, %1 left").arg(p->childCount()));
        }
    }

    // Groups moved between parents by Qt's calls (as a drag inside the
    // widget does), each parent keeping its count of children: every group
    // is found below its new parent at once, none below its old one, even
    // once deleted.
    void findsGroupsMovedBetweenParents_data() { Siblings(); }
    void findsGroupsMovedBetweenParents() {
        QFETCH(int, fillers);
        QTreeWidget widget;
        TreeWidgetProjectTree tree(&widget, [](TreeWidgetNode*) {});
        TTreeNode* root = tree.AddFirst("plant.orv");
        TTreeNode* left = tree.AddChild(root, "left");
        TTreeNode* right = tree.AddChild(root, "right");
        AddFillers(tree, left, fillers);
        AddFillers(tree, right, fillers);
        TTreeNode* x = tree.AddChild(left, "x");
        tree.AddChild(left, "same");
        TTreeNode* y = tree.AddChild(right, "y");
        TTreeNode* sameRight = tree.AddChild(right, "same");
        auto* l = TreeWidgetProjectTree::Cast(left);
        auto* r = TreeWidgetProjectTree::Cast(right);
        QCOMPARE(tree.FindChild(left, "x"), x);
        QCOMPARE(tree.FindChild(right, "y"), y);

        r->addChild(l->takeChild(l->indexOfChild(TreeWidgetProjectTree::Cast(x))));
        l->insertChild(0, r->takeChild(r->indexOfChild(TreeWidgetProjectTree::Cast(y))));
        QCOMPARE(tree.FindChild(left, "y"), y);
        QCOMPARE(tree.FindChild(right, "x"), x);
        QCOMPARE(Name(tree.FindChild(left, "x")), std::string("-"));
        QCOMPARE(Name(tree.FindChild(right, "y")), std::string("-"));

        // Back again, then the moved ones deleted where they are now.
        l->addChild(r->takeChild(r->indexOfChild(TreeWidgetProjectTree::Cast(x))));
        r->addChild(l->takeChild(l->indexOfChild(TreeWidgetProjectTree::Cast(y))));
        QCOMPARE(tree.FindChild(left, "x"), x);
        delete TreeWidgetProjectTree::Cast(x);
        QCOMPARE(tree.FindChild(right, "y"), y);
        delete TreeWidgetProjectTree::Cast(y);
        // The other "same" moved beside the first: the one nearer the top.
        TTreeNode* sameLeft = tree.FindChild(left, "same");
        l->insertChild(0, r->takeChild(r->indexOfChild(TreeWidgetProjectTree::Cast(sameRight))));
        QCOMPARE(tree.FindChild(left, "same"), sameRight);
        delete TreeWidgetProjectTree::Cast(sameRight);
        QCOMPARE(tree.FindChild(left, "same"), sameLeft);
        for (const char* name : {"x", "y"}) {
            QCOMPARE(Name(tree.FindChild(left, name)), std::string("-"));
            QCOMPARE(Name(tree.FindChild(right, name)), std::string("-"));
        }
        QCOMPARE(Name(tree.FindChild(right, "same")), std::string("-"));
    }
};

QTEST_MAIN(MemoryTreeTest)
#include "memory_tree_test.moc"
