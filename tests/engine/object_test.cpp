/*
 * Checks the tree objects by driving their setters and reading back both the object and the shared
 * state it touches: the object registry, the port lists and the project's tree of group nodes. An
 * object made with new enters the registry by itself, so the tests hold plain pointers and delete
 * one only where freeing is the subject. Setting a port moves numbers between the object and the
 * free list, while setting a path finds or creates group nodes but leaves adding the object to the
 * group's list to the caller. Most tests run a table of cases through one reused object, so
 * earlier rows can affect later ones unless the loop resets it.
 */
#include "server/engine/object.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/error.h"
#include "server/engine/default_password.h"
#include "server/engine/object_registry.h"
#include "server/engine/program_port_lists.h"
#include "tests/support/allocation_count.h"
#include "tests/support/object_model.h"
#include "tests/support/port_lists.h"

namespace orvalis {
namespace {

using test::PortsText;
using test::PortValues;
using test::ScopedObjectModel;
using test::TMemoryTree;

class ObjectTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test gets its own model.
    // Expectations such as registry index 0 for the first object depend on that.
    ScopedObjectModel model_;
};

TEST_F(ObjectTest, NewObjectHasDefaultsAndReadsTheDefaultPasswordSetting) {
    // The setting outlives the object, so it is put back straight after construction. Reading
    // "q1w2e3" from the object afterwards shows that the password was taken when the object was
    // built, not looked up on each call.
    ASSERT_TRUE(SetDefaultPassword("q1w2e3"));
    auto* object = new TTreeNodeData();
    ASSERT_TRUE(SetDefaultPassword(FactoryDefaultPassword));

    EXPECT_EQ(object->Name(), "Нет имени");
    EXPECT_EQ(object->Id(), "4200000000");
    EXPECT_EQ(object->Password(), "q1w2e3");
    EXPECT_EQ(object->Port(), 0);
    EXPECT_EQ(object->PhoneBook.AsText(), ",");
    EXPECT_EQ(object->GetComment(), "");
    EXPECT_EQ(object->GroupNode(), nullptr);
    EXPECT_EQ(object->GetPath(), "");
    EXPECT_EQ(object->GetFullName(), "");
    EXPECT_FALSE(object->Active());
    EXPECT_FALSE(object->Unknown());
    EXPECT_EQ(ObjectRegistry->IndexOf(object), 0);

    // Only six characters make a default password.
    EXPECT_FALSE(SetDefaultPassword("12345"));
    EXPECT_FALSE(SetDefaultPassword("1234567"));
    // Six Cyrillic letters take twelve bytes in UTF-8, so this passes only if the length is
    // counted in characters.
    EXPECT_TRUE(SetDefaultPassword("пароль"));
    EXPECT_EQ(DefaultPassword(), "пароль");
    ASSERT_TRUE(SetDefaultPassword(FactoryDefaultPassword));
    EXPECT_EQ(DefaultPassword(), "582613");
}

// Control characters are trimmed like blanks, so "\x01\x1F" ends up empty and is refused just as
// "" is. A space inside the name stays. A backslash is refused anywhere, since it separates the
// items of a path.
TEST_F(ObjectTest, SetNameTrimsOrRefusesAndKeepsTheOldName) {
    struct Case {
        std::string text;
        std::string name;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"  Насос 3  ", "Насос 3"},
        {"\tPump\r\n", "Pump"},
        {"a b", "a b"},
        {"Area\\Pump", ""},
        {"\\", ""},
        {"   ", ""},
        {"", ""},
        {"\x01\x1F", ""},
    };
    auto* object = new TTreeNodeData();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Puts a known name back before every row, so a refused text can be seen to leave it
        // untouched.
        object->SetName("Before");
        if (c.name.empty()) {
            // Caught by hand because the message is checked too, not just the type of the error.
            try {
                object->SetName(c.text);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "Недопустимые символы в строке имени объекта");
            }
            EXPECT_EQ(object->Name(), "Before");
        } else {
            object->SetName(c.text);
            EXPECT_EQ(object->Name(), c.name);
        }
    }
}

// The two fields are cut and padded from opposite ends. An identifier has ten characters, keeps
// the last ten and is filled with zeros on the left; a password has six, keeps the first six and
// is filled on the right. So "123456789012" gives "3456789012" and "123456", while "ab" gives
// "00000000ab" and "ab0000".
TEST_F(ObjectTest, IdentifierAndPasswordAreJustifiedByCharacters) {
    struct Case {
        std::string text, id, password;
    };
    const std::vector<Case> cases = {
        {"12345", "0000012345", "123450"},
        {"123456789012", "3456789012", "123456"},
        {"", "0000000000", "000000"},
        {"ab", "00000000ab", "ab0000"},
        {"abcdefgh", "00abcdefgh", "abcdef"},
        {"пароль12", "00пароль12", "пароль"},
        {"ключ", "000000ключ", "ключ00"},
        {"йцукенгшщзхъ", "укенгшщзхъ", "йцукен"},
    };
    auto* object = new TTreeNodeData();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        object->SetId(c.text);
        object->SetPassword(c.text);
        EXPECT_EQ(object->Id(), c.id);
        EXPECT_EQ(object->Password(), c.password);
    }
}

TEST_F(ObjectTest, PortExchangeWithTheFreePortList) {
    {
        // The port lists are shared, so they are edited under their lock. The block ends before
        // any setter runs: std::mutex is not recursive, and holding it across a call that takes
        // the same lock would deadlock.
        std::lock_guard<std::mutex> guard(PortListLock());
        FreePorts->SetAsText("800,801,802");
        UnknownObjectsPortList->SetAsText("6000");
        ExternalPorts->SetAsText("4001");
    }
    auto* object = new TTreeNodeData();
    struct Step {
        std::int32_t set;
        std::int32_t port;
        // Order counts: a port is taken out from wherever it stands, and a returned one goes to
        // the end.
        std::vector<std::int32_t> free;
    };
    // The rows form one sequence, each starting from the port the row before left. Taking 801
    // turns {801, 802, 800} into {802, 800}; asking for 5000 then puts 801 back at the end. A
    // negative number is stored as 0, and 5000 joins the free list on release although it was not
    // there at the start.
    const std::vector<Step> steps = {
        {800, 800, {801, 802}},
        {0, 0, {801, 802, 800}},
        {0, 0, {801, 802, 800}},         // not returned a second time
        {801, 801, {802, 800}},
        {5000, 5000, {802, 800, 801}},         // a port that is not free is taken as well
        {-3, 0, {802, 800, 801, 5000}},
        {6000, 6000, {802, 800, 801, 5000}},   // an unknown-object port
        {0, 0, {802, 800, 801, 5000}},         // never becomes free
        {4001, 4001, {802, 800, 801, 5000}},   // an external port
        {802, 802, {800, 801, 5000}},          // neither
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.set);
        object->SetPort(step.set);
        EXPECT_EQ(object->Port(), step.port);
        EXPECT_EQ(PortValues(FreePorts), step.free);
    }

    {
        std::lock_guard<std::mutex> guard(PortListLock());
        // An empty free list is a case of its own. Port 5000 above was taken without being free,
        // but with nothing free at all even that kind of request leaves the object at 0.
        FreePorts->Clear();
    }
    auto* other = new TTreeNodeData();
    other->SetPort(801);
    EXPECT_EQ(other->Port(), 0) << "no free port: the object keeps having none";

    // Freeing an object returns its port.
    delete object;
    // The list was just emptied, so 802, the port held after the last step, is its only entry.
    EXPECT_EQ(PortsText(FreePorts), "802");
    ASSERT_EQ(ObjectRegistry->Count(), 1);
    EXPECT_EQ(ObjectRegistry->Item(0), other);
}

TEST_F(ObjectTest, RemovingFromTheRegistryFreesTheObjectAndReturnsItsPort) {
    auto* object = new TTreeNodeData();
    object->SetPort(1005);
    EXPECT_EQ(PortsText(FreePorts).find("1005"), std::string::npos);
    // Remove gives back the index the object had and also frees it, so the pointer must not be
    // used afterwards.
    EXPECT_EQ(ObjectRegistry->Remove(object), 0);
    EXPECT_EQ(ObjectRegistry->Count(), 0);
    EXPECT_EQ(PortValues(FreePorts).back(), 1005);
}

// Two objects given one port (as the callers may do): the port goes back to
// the free list only when the last of them lets it go, whether by a new port
// or by being freed.
TEST_F(ObjectTest, APortTwoObjectsHoldIsFreedOnlyByTheLastOfThem) {
    {
        std::lock_guard<std::mutex> guard(PortListLock());
        FreePorts->SetAsText("800,801");
    }
    auto* first = new TTreeNodeData();
    auto* second = new TTreeNodeData();
    auto* third = new TTreeNodeData();
    first->SetPort(800);
    second->SetPort(800);
    // All three now hold 800, although only the first found it in the free list. The releases
    // below go three ways: a new port, delete, and removal from the registry.
    third->SetPort(800);
    EXPECT_EQ(PortValues(FreePorts), std::vector<std::int32_t>{801});
    second->SetPort(0);
    EXPECT_EQ(PortValues(FreePorts), std::vector<std::int32_t>{801}) << "two still hold it";
    delete third;
    EXPECT_EQ(PortValues(FreePorts), std::vector<std::int32_t>{801}) << "the first still holds it";
    ObjectRegistry->Remove(first);
    EXPECT_EQ(PortValues(FreePorts), (std::vector<std::int32_t>{801, 800}));
    // A second round with a single holder: 800 must leave the list again and come back once, so
    // nothing may linger from the earlier holders.
    second->SetPort(800);
    EXPECT_EQ(PortValues(FreePorts), std::vector<std::int32_t>{801});
    delete second;
    EXPECT_EQ(PortValues(FreePorts), (std::vector<std::int32_t>{801, 800}));
}

// The text is split at commas and the first two pieces are trimmed and stored; further ones are
// dropped. A number without a piece keeps its old value, and nothing after the last comma counts
// as no piece: "5," over "1,2" gives "5" and "2", but "5, " has a blank second piece and clears
// it. An entirely empty text clears both.
TEST_F(ObjectTest, TelephoneNumbers) {
    struct Case {
        std::string before;  // as text
        std::string text;
        std::string phone1, phone2;
    };
    const std::vector<Case> cases = {
        {",", " 8-912-000 , 12-34 ", "8-912-000", "12-34"},
        {"1,2", "", "", ""},
        {"1,2", " 777 ", "777", "2"},
        {"1,2", "5,6,7", "5", "6"},
        {"1,2", "5,", "5", "2"},
        {"1,2", ",6", "", "6"},
        {"1,2", ",", "", "2"},
        {"1,2", "5,,7", "5", ""},
        {"1,2", " 5 , 6 ,,, ", "5", "6"},
        {"1,2", "5,6,", "5", "6"},
        {"1,2", "5, ", "5", ""},
        {"1,2", "8" + std::string(100000, ',') + "555", "8", ""},
    };
    auto* object = new TTreeNodeData();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // "1,2" supplies both pieces and so replaces whatever the previous row left. A text such
        // as "," would clear only the first number.
        object->PhoneBook.SetAsText(c.before);
        object->PhoneBook.SetAsText(c.text);
        EXPECT_EQ(object->PhoneBook.Phone1(), c.phone1);
        EXPECT_EQ(object->PhoneBook.Phone2(), c.phone2);
        EXPECT_EQ(object->PhoneBook.AsText(), c.phone1 + "," + c.phone2);
    }
}

// A carriage return is stored as \x0C and a line feed as \x0B, and GetComment turns them back.
// Mapping each one separately lets "\r\n", a lone "\n" and a lone "\r" all return unchanged.
TEST_F(ObjectTest, CommentIsStoredOnOneLine) {
    auto* object = new TTreeNodeData();
    object->SetComment("первая строка\r\nвторая\nтретья\r");
    // A hex escape runs on through every hex digit after it. These end correctly because a
    // Cyrillic letter or another escape follows; a Latin a to f there would be swallowed.
    EXPECT_EQ(object->Comments(), "первая строка\x0C\x0Bвторая\x0Bтретья\x0C");
    EXPECT_EQ(object->GetComment(), "первая строка\r\nвторая\nтретья\r");
    object->SetDefaults();
    EXPECT_EQ(object->GetComment(), "первая строка\r\nвторая\nтретья\r")
        << "the defaults leave the comment alone";
}

// A file may hold millions of characters in any field of an object: setting
// it costs memory in proportion to what the object keeps of it, never a
// list of every character or piece of the text, nor a copy of a text handed
// over.
TEST_F(ObjectTest, LongValuesCostWhatTheObjectKeeps) {
    const std::size_t length = std::size_t{1} << 20;
    const std::string digits(length, '7');
    const std::string cyrillic = [&] {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += "я";
        return text;
    }();
    const std::string commas(length, ',');
    const std::string two = digits + "," + digits;
    std::string comment(length, 'c');
    auto* object = new TTreeNodeData();
    // Allowance for small allocations, far below the 1,048,576 characters of each long text, so
    // even one full copy goes over it.
    const std::size_t little = 1024;

    EXPECT_LE(test::AllocatedBy([&] { object->SetId(digits); }), little);
    EXPECT_LE(test::AllocatedBy([&] { object->SetId(cyrillic); }), little);
    EXPECT_EQ(object->Id(), "яяяяяяяяяя");
    EXPECT_LE(test::AllocatedBy([&] { object->SetPassword(cyrillic); }), little);
    EXPECT_LE(test::AllocatedBy([&] { object->SetPassword(digits); }), little);
    EXPECT_EQ(object->Password(), "777777");
    EXPECT_LE(test::AllocatedBy([&] { object->PhoneBook.SetAsText(commas); }), little);
    EXPECT_EQ(object->PhoneBook.AsText(), ",");
    // Here both long numbers are kept, so the limit is the size of the text, 2 * 1,048,576 + 1,
    // plus the allowance. A further full copy would exceed it.
    EXPECT_LE(test::AllocatedBy([&] { object->PhoneBook.SetAsText(two); }), two.size() + little);
    EXPECT_EQ(object->PhoneBook.Phone2().size(), length);
    // The comment is moved in, which is why it alone is not const. It holds no line breaks, so its
    // stored length equals the original.
    EXPECT_LE(test::AllocatedBy([&] { object->SetComment(std::move(comment)); }), little);
    EXPECT_EQ(object->Comments().size(), length);
}

TEST_F(ObjectTest, GroupPathsCreateAndFindGroupNodes) {
    TMemoryTree& tree = model_.Tree();
    TTreeNode* root = model_.Project().RootNode();

    auto* pump = new TTreeNodeData();
    pump->SetName("Pump 3");
    // Each backslash is doubled in the literal; the path itself is \\Area\Block. Missing groups
    // are created from the top down, Area under the root and Block under Area, and the object is
    // attached to the last.
    pump->SetPath("\\\\Area\\Block");
    ASSERT_NE(pump->GroupNode(), nullptr);
    EXPECT_EQ(pump->GetPath(), "\\\\Area\\Block");
    EXPECT_EQ(pump->GetFullName(), "\\\\Area\\Block\\Pump 3");

    const auto top = tree.Children(root);
    ASSERT_EQ(top.size(), 1u);
    TMemoryTree::Node* area = top[0];
    EXPECT_EQ(area->text, "Area");
    EXPECT_EQ(area->state_index, siGroup);
    EXPECT_EQ(area->image, NoImage);
    EXPECT_EQ(area->selected_image, NoImage);
    ASSERT_NE(area->data, nullptr);
    // The group's list does not own its objects, yet deleting the group's node frees them, as the
    // last test shows.
    EXPECT_FALSE(area->data->OwnsObjects());
    EXPECT_EQ(root->Data()->Nodes(), std::vector<TTreeNode*>{area});
    const auto below = tree.Children(area);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0], pump->GroupNode());
    EXPECT_EQ(below[0]->state_index, siGroup);
    EXPECT_EQ(pump->GroupNode()->Data()->Count(), 0) << "the caller adds it to the list";

    // The same groups, written without the leading backslashes or with
    // doubled ones, are found again.
    auto* valve = new TTreeNodeData();
    valve->SetPath("Area\\Block");
    EXPECT_EQ(valve->GroupNode(), pump->GroupNode());
    valve->SetPath("\\Area\\\\Block\\");
    EXPECT_EQ(valve->GroupNode(), pump->GroupNode());
    // The root, Area and Block: the other spellings added no node.
    EXPECT_EQ(tree.AllNodes().size(), 3u);
    EXPECT_EQ(root->Data()->Nodes().size(), 1u);

    // Pieces are not trimmed: " Area" is another group.
    valve->SetPath("\\\\ Area");
    EXPECT_EQ(valve->GetPath(), "\\\\ Area");
    EXPECT_EQ(root->Data()->Nodes().size(), 2u);

    // No pieces: no group.
    valve->SetPath("\\\\\\");
    EXPECT_EQ(valve->GroupNode(), nullptr);
    valve->SetPath("\\\\Area");
    valve->SetPath("");
    EXPECT_EQ(valve->GroupNode(), nullptr);
    valve->SetPath("");
    EXPECT_EQ(valve->GroupNode(), nullptr);
    // The object still has its default name, but without a group the full name is empty, not the
    // bare name.
    EXPECT_EQ(valve->GetFullName(), "");
}

// The flag is set when a path matches the project's path for unknown objects, whole and from the
// top: leading and trailing backslashes make no difference, but letter case does, and the same
// name one level down does not match.
TEST_F(ObjectTest, UnknownFollowsTheGroupOfUnknownObjects) {
    struct Case {
        std::string path;
        bool unknown;
    };
    const std::vector<Case> cases = {
        {"\\\\Неизвестные подключения\\", true},
        {"\\\\Неизвестные подключения", true},
        {"Неизвестные подключения", true},
        {"\\\\Area\\Неизвестные подключения", false},
        {"\\\\неизвестные подключения", false},
        {"\\\\Area", false},
        {"", false},
    };
    auto* object = new TTreeNodeData();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Moves the object elsewhere first, so a row cannot pass on the flag left by the row
        // before.
        object->SetPath("\\\\Elsewhere");
        object->SetPath(c.path);
        EXPECT_EQ(object->Unknown(), c.unknown);
    }

    // Changing the project's setting later leaves existing objects alone.
    object->SetPath("\\\\Неизвестные подключения");
    ASSERT_TRUE(object->Unknown());
    // The flag is worked out when a path is set, not when it is read. The object therefore stays
    // unknown until the next SetPath compares with the new setting, after which the old path no
    // longer counts.
    model_.Project().unknown_object_path = "\\\\Гости";
    EXPECT_TRUE(object->Unknown());
    object->SetPath("\\\\Гости");
    EXPECT_TRUE(object->Unknown());
    object->SetPath("\\\\Неизвестные подключения");
    EXPECT_FALSE(object->Unknown());

    // An object created in a group keeps the flag it had.
    auto* in_group = new TTreeNodeData(object->GroupNode());
    EXPECT_EQ(in_group->GroupNode(), object->GroupNode());
    EXPECT_FALSE(in_group->Unknown());
}

// Only the non-empty items between backslashes are compared, in order and number, with case and
// blanks kept. An empty text and a lone pair of backslashes both have no items, so they are equal.
TEST(SamePathTest, ComparesNonEmptyItemsExactly) {
    struct Case {
        std::string a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"\\\\A\\B", "A\\B", true},     {"\\\\A\\B\\", "\\A\\\\B", true},
        {"\\\\A\\B", "\\\\A", false},    {"\\\\A\\B", "\\\\B\\A", false},
        {"\\\\a", "\\\\A", false},       {"\\\\ A", "\\\\A", false},
        {"", "\\\\", true},              {"", "\\\\A", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SamePath(c.a, c.b), c.same) << c.a << " | " << c.b;
    }
}

TEST_F(ObjectTest, ExpandedGroupShowsAllItsObjectsOnceOneIsConnected) {
    auto* quiet = new TTreeNodeData();
    auto* linked = new TTreeNodeData();
    quiet->SetPath("\\\\Area");
    linked->SetPath("\\\\Area");
    TTreeNodeDataList* group = quiet->GroupNode()->Data();
    // SetPath attached both objects to the node but did not list them. The group must list them
    // for one member's connection to be found for the other.
    group->Add(quiet);
    group->Add(linked);

    // Any non-null device stands for a modem call; it is only compared.
    alignas(8) static char device_storage[8];
    {
        // The links are changed under the registry's lock, both here and when the link is cleared
        // below.
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        linked->Links.Modem = reinterpret_cast<TCustomModBusDevice*>(device_storage);
    }

    EXPECT_FALSE(quiet->InView(vfInternal)) << "collapsed: own links decide";
    EXPECT_TRUE(quiet->InView(vfAll));
    EXPECT_TRUE(linked->InView(vfExternal));
    quiet->SetGroupExpanded(true);
    EXPECT_TRUE(quiet->GetGroupExpanded());
    // With the group expanded and a member connected, the kind of link no longer matters: the
    // object that has no link of its own passes the internal filter although its neighbour's only
    // link is a modem.
    EXPECT_TRUE(quiet->InView(vfInternal));
    EXPECT_TRUE(quiet->InView(vfBoth));
    EXPECT_TRUE(quiet->InView(vfSelected));

    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        linked->Links.Modem = nullptr;
    }
    EXPECT_FALSE(quiet->InView(vfAny)) << "nobody in the group is connected";

    // The registry collapses every group.
    ObjectRegistry->SetExpanded(false);
    EXPECT_FALSE(quiet->GetGroupExpanded());
    EXPECT_FALSE(ObjectRegistry->Expanded());
}

TEST_F(ObjectTest, DeletingAGroupNodeFreesItsObjectsAndReturnsTheirPorts) {
    auto* a = new TTreeNodeData();
    auto* b = new TTreeNodeData();
    auto* outside = new TTreeNodeData();
    a->SetPath("\\\\Area\\Block");
    b->SetPath("\\\\Area");
    a->GroupNode()->Data()->Add(a);
    b->GroupNode()->Data()->Add(b);
    a->SetPort(1001);
    b->SetPort(1002);
    // Kept now because b is freed along with the node, after which its group can no longer be
    // asked for.
    TTreeNode* area = b->GroupNode();
    // The root's own list of nodes is a separate record from the tree. The entry goes first, so
    // the list is not left pointing at a deleted node.
    model_.Project().RootNode()->Data()->RemoveNode(area);
    model_.Tree().Delete(area);

    // Only the object that was never put in a group survives; a, b and area are all dangling from
    // here on.
    EXPECT_EQ(ObjectRegistry->Count(), 1);
    EXPECT_EQ(ObjectRegistry->Item(0), outside);
    // The tree releases a node before the nodes below it: Area's object
    // gives its port back before Block's.
    const std::vector<std::int32_t> free = PortValues(FreePorts);
    // Only the last two entries are compared, since returned ports go to the end and what precedes
    // them comes from the model's starting list.
    EXPECT_EQ(std::vector<std::int32_t>(free.end() - 2, free.end()),
              (std::vector<std::int32_t>{1002, 1001}));
    EXPECT_TRUE(model_.Project().RootNode()->Data()->Nodes().empty());
}

}  // namespace
}  // namespace orvalis
