/*
 * Exercises the object registry and the link slots of its objects: replacement and promotion of
 * connections, look-ups, removal, the creation of unknown objects, and totals. An object made with
 * plain new enters ObjectRegistry by itself, and leaves it through Remove or delete. The fakes
 * enter ContextList and ModemList, so that the removal of an object can find and detach them.
 * Tables of steps drive the link setters and then compare slots, states and a shared journal. Link
 * slots are read and written by hand under RegistryLock, and the port lists have a lock of their
 * own.
 */
#include "server/engine/object_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp1251.h"
#include "platform/error.h"
#include "server/engine/object.h"
#include "server/engine/program_port_lists.h"
#include "tests/support/object_model.h"
#include "tests/support/port_lists.h"

namespace orvalis {
namespace {

using test::IsFreePort;
using test::ScopedObjectModel;
using test::SetPortsText;

using Guard = std::lock_guard<std::recursive_mutex>;

// A connection context as a link sees it: it records every change of state
// as a journal line would, ignores a change to the state it is in, and is
// listed in ContextList for its lifetime.
class FakeContext final : public TLinkContext {
public:
    // The journal is borrowed and may be null, which turns recording off. Several contexts share
    // one journal, so its lines give the order of state changes between them. Being in ContextList
    // lets a removal reach a context that sits in no link slot.
    FakeContext(std::string name, std::vector<std::string>* journal)
        : name_(std::move(name)), journal_(journal) {
        ContextList->Add(this);
    }
    // Leaves the list before the memory goes, or a later removal of an object would walk over a
    // dangling pointer.
    ~FakeContext() { ContextList->Remove(this); }

    // A line is the name and the number of the state: "A:3" is A becoming cxLinked, "A:4"
    // cxClientClosed and "B:8" cxOperatorClosed. Setting the present state again adds no line, so
    // the journals in the tables hold real changes only.
    void SetState(TContextState New) override {
        if (New == state) return;
        state = New;
        if (journal_ != nullptr) journal_->push_back(name_ + ":" + std::to_string(New));
        // Thrown last, when the new state and its journal line are in place: a failing change
        // still counts as made, like a close whose farewell could not be sent.
        if (New == fail_on) throw Error("send failed");
    }
    TTreeNodeData* GetObject() const override { return object; }
    void SetObject(TTreeNodeData* Object) override { object = Object; }

    TContextState state = cxNone;
    TTreeNodeData* object = nullptr;
    TContextState fail_on = cxNone;

private:
    std::string name_;
    std::vector<std::string>* journal_;
};

// The least a modem user needs for these tests: a place in ModemList for its lifetime and the
// object it is working for, which a removal must set back to null.
class FakeModem final : public TModemUser {
public:
    FakeModem() { ModemList->Add(this); }
    ~FakeModem() { ModemList->Remove(this); }
    TTreeNodeData* GetObject() const override { return object; }
    void SetObject(TTreeNodeData* Object) override { object = Object; }
    TTreeNodeData* object = nullptr;
};

// A device pointer that stands for a modem call; it is only stored.
TCustomModBusDevice* SomeDevice() {
    // Static storage gives the same non-null address on each call, valid after the return. No
    // device lives there, so code under test may compare the pointer with null but must not read
    // through it.
    alignas(8) static char storage[8];
    return reinterpret_cast<TCustomModBusDevice*>(storage);
}

class RegistryTest : public ::testing::Test {
protected:
    // Built anew for each test, so tests may expect exact counts from an empty registry. As a
    // fixture member it outlives the locals of a test body, whose fakes still take themselves off
    // the lists in their destructors.
    ScopedObjectModel model_;
};

// Link replacement and promotion on either side, as a table of steps: "+A"
// attaches A, "-A" releases A, "!A" closes A from elsewhere (a stop).
TEST_F(RegistryTest, LinkReplacementAndPromotion) {
    // The two slots are compared after the last step. The journal must match whole and in order,
    // while states covers just the names it lists, so a context of no further interest can be left
    // out.
    struct Case {
        std::vector<std::string> steps;
        std::string current, pending;  // "" for none
        std::vector<std::string> journal;
        std::map<std::string, TContextState> states;
    };
    // Traced for "+A +B +D -A": A is linked (A:3); B arrives, so A is closed (A:4) but keeps the
    // current slot until its release, and B is linked as pending (B:3); D pushes B out (B:4) and
    // is linked (D:3); releasing A moves D up, which adds no line because D is linked already.
    const std::vector<Case> cases = {
        {{"+A"}, "A", "", {"A:3"}, {{"A", cxLinked}}},
        {{"+A", "+B"}, "A", "B", {"A:3", "A:4", "B:3"}, {{"A", cxClientClosed}, {"B", cxLinked}}},
        {{"+A", "+B", "-A"}, "B", "", {"A:3", "A:4", "B:3"}, {{"B", cxLinked}}},
        {{"+A", "+B", "-B"}, "A", "", {"A:3", "A:4", "B:3"}, {{"A", cxClientClosed}}},
        {{"+A", "-A"}, "", "", {"A:3"}, {}},
        // A connection pushed out of the pending slot is closed like the
        // one it waited to replace.
        {{"+A", "+B", "+D"}, "A", "D",
         {"A:3", "A:4", "B:3", "B:4", "D:3"}, {{"B", cxClientClosed}, {"D", cxLinked}}},
        {{"+A", "+B", "+D", "-B"}, "A", "D", {"A:3", "A:4", "B:3", "B:4", "D:3"}, {}},
        {{"+A", "+B", "+D", "-A"}, "D", "", {"A:3", "A:4", "B:3", "B:4", "D:3"},
         {{"B", cxClientClosed}, {"D", cxLinked}}},
        {{"+A", "-Z"}, "A", "", {"A:3"}, {}},
        // A promoted connection that was closed meanwhile is linked again.
        {{"+A", "+B", "!B", "-A"}, "B", "", {"A:3", "A:4", "B:3", "B:8", "B:3"}, {{"B", cxLinked}}},
        // A connection attached twice stays where it is.
        {{"+A", "+A"}, "A", "", {"A:3"}, {}},
    };
    // The same table runs on both sides, as replacement must work alike for internal and external
    // links.
    for (const bool internal : {true, false}) {
        for (const Case& c : cases) {
            std::ostringstream trace;
            for (const auto& s : c.steps) trace << s << ' ';
            SCOPED_TRACE((internal ? "internal " : "external ") + trace.str());
            auto* object = new TTreeNodeData();
            std::vector<std::string> journal;
            // Outlives the Remove at the end of the pass, so the object's slots do not point at
            // freed contexts while it is taken out.
            std::map<std::string, std::unique_ptr<FakeContext>> contexts;
            // Makes a context at its first mention and returns the same one afterwards, so "+A"
            // and "-A" act on one connection. "-Z" thus releases a context that was never
            // attached, which must change nothing.
            const auto context = [&](const std::string& name) {
                auto& slot = contexts[name];
                if (!slot) slot = std::make_unique<FakeContext>(name, &journal);
                return slot.get();
            };
            for (const std::string& step : c.steps) {
                FakeContext* ctx = context(step.substr(1));
                if (step[0] == '+') {
                    internal ? object->Links.SetInternal(ctx) : object->Links.SetExternal(ctx);
                } else if (step[0] == '-') {
                    internal ? object->Links.ReleaseInternal(ctx)
                             : object->Links.ReleaseExternal(ctx);
                } else {
                    // Changes the state alone and leaves the slots as they are: a closed B stays
                    // pending, and the later release of A still promotes it, giving the second
                    // "B:3".
                    ctx->SetState(cxOperatorClosed);
                }
            }
            // Held to the end of the pass, over the slot reads and the Remove. The mutex is
            // recursive, so a callee that locks it again on this thread does not deadlock.
            Guard guard(RegistryLock());
            TLinkContext* current = internal ? object->Links.Internal : object->Links.External;
            TLinkContext* pending =
                internal ? object->Links.PendingInternal : object->Links.PendingExternal;
            EXPECT_EQ(current, c.current.empty() ? nullptr : context(c.current));
            EXPECT_EQ(pending, c.pending.empty() ? nullptr : context(c.pending));
            EXPECT_EQ(journal, c.journal);
            for (const auto& [name, state] : c.states) {
                EXPECT_EQ(context(name)->state, state) << name;
            }
            // The other side is never touched.
            EXPECT_EQ(internal ? object->Links.External : object->Links.Internal, nullptr);
            // Takes the object of this pass out, so that the registry does not grow from row to
            // row.
            ObjectRegistry->Remove(object);
        }
    }
}

// Connections carry the order of their accepts: one accepted before a
// connection that the side has linked already (even one gone since) comes
// too late and is closed as replaced, never linked. Steps as above, with
// the accept order after the name.
TEST_F(RegistryTest, AConnectionAcceptedBeforeOneLinkedAlreadyIsClosedNotLinked) {
    // A step is the sign, a name of one letter and the accept order: "+B1" attaches B, accepted
    // first. A late connection shows in the journal as "B:4" with no "B:3" before it, since it is
    // closed without having been linked.
    struct Case {
        std::vector<std::string> steps;
        std::string current, pending;
        std::vector<std::string> journal;
    };
    // In "+A2 -A2 +B1" both slots are empty when B comes, yet B is refused: the side remembers
    // order 2 after A has gone, and 1 is older. In "+A1 +C3 +B2" the measure is the pending C, not
    // the current A, and neither slot changes.
    const std::vector<Case> cases = {
        {{"+A2", "+B1"}, "A", "", {"A:3", "B:4"}},
        {{"+A1", "+C3", "+B2"}, "A", "C", {"A:3", "A:4", "C:3", "B:4"}},
        {{"+A1", "+C3", "-A1", "+B2"}, "C", "", {"A:3", "A:4", "C:3", "B:4"}},
        {{"+A2", "-A2", "+B1"}, "", "", {"A:3", "B:4"}},
        {{"+A1", "+B2"}, "A", "B", {"A:3", "A:4", "B:3"}},
    };
    for (const bool internal : {true, false}) {
        for (const Case& c : cases) {
            std::ostringstream trace;
            for (const auto& step : c.steps) trace << step << ' ';
            SCOPED_TRACE((internal ? "internal " : "external ") + trace.str());
            auto* object = new TTreeNodeData();
            std::vector<std::string> journal;
            std::map<std::string, std::unique_ptr<FakeContext>> contexts;
            for (const std::string& step : c.steps) {
                const std::string name = step.substr(1, 1);
                auto& ctx = contexts[name];
                if (!ctx) {
                    ctx = std::make_unique<FakeContext>(name, &journal);
                    // The order is read at the first mention of a name; a number on a later step
                    // of the same name has no effect and is there for the reader.
                    ctx->SetAcceptOrder(std::stoull(step.substr(2)));
                }
                if (step[0] == '+') {
                    internal ? object->Links.SetInternal(ctx.get()) : object->Links.SetExternal(ctx.get());
                } else {
                    internal ? object->Links.ReleaseInternal(ctx.get()) : object->Links.ReleaseExternal(ctx.get());
                }
            }
            Guard guard(RegistryLock());
            TLinkContext* current = internal ? object->Links.Internal : object->Links.External;
            TLinkContext* pending = internal ? object->Links.PendingInternal : object->Links.PendingExternal;
            // Names in the expectations must occur in the steps. For an unknown one operator[]
            // would add an empty entry and the test would expect a null slot.
            EXPECT_EQ(current, c.current.empty() ? nullptr : contexts[c.current].get());
            EXPECT_EQ(pending, c.pending.empty() ? nullptr : contexts[c.pending].get());
            EXPECT_EQ(journal, c.journal);
            ObjectRegistry->Remove(object);
        }
    }
}

// Each side keeps the newest accept it has linked apart from the other's: a
// client accepted before the object's communicator (or the other way round)
// is linked all the same, while on its own side an older one still comes too
// late. Steps: the side (I internal, E external), then as above.
TEST_F(RegistryTest, EachSideKeepsTheNewestAcceptItLinkedApart) {
    // A step is side, sign, name and accept order, at fixed places: "I+B2" attaches B, of order 2,
    // on the internal side. The four slots are checked together, so a change that spills over to
    // the other side is seen.
    struct Case {
        std::vector<std::string> steps;
        std::string internal, pendingInternal, external, pendingExternal;
        std::vector<std::string> journal;
    };
    // The row "I+A3 E+B5 I+C4" tells the two memories apart: C (4) is older than the external B
    // (5) but newer than the internal A (3), so it closes A and waits as pending. With one memory
    // for both sides C would be refused with "C:4".
    const std::vector<Case> cases = {
        {{"E+A5", "I+B2"}, "B", "", "A", "", {"A:3", "B:3"}},
        {{"I+A5", "E+B2"}, "A", "", "B", "", {"A:3", "B:3"}},
        {{"E+A5", "E-A5", "I+B2"}, "B", "", "", "", {"A:3", "B:3"}},
        {{"I+A5", "I-A5", "E+B2"}, "", "", "B", "", {"A:3", "B:3"}},
        // A newer one of the side replaces, whatever the other side holds.
        {{"I+A3", "E+B5", "I+C4"}, "A", "C", "B", "", {"A:3", "B:3", "A:4", "C:3"}},
        {{"E+A3", "I+B5", "E+C4"}, "B", "", "A", "C", {"A:3", "B:3", "A:4", "C:3"}},
        // An older one of the side still comes too late.
        {{"I+A5", "E+B6", "I+C4"}, "A", "", "B", "", {"A:3", "B:3", "C:4"}},
        {{"E+A5", "I+B6", "E+C4"}, "B", "", "A", "", {"A:3", "B:3", "C:4"}},
    };
    for (const Case& c : cases) {
        std::ostringstream trace;
        for (const auto& step : c.steps) trace << step << ' ';
        SCOPED_TRACE(trace.str());
        auto* object = new TTreeNodeData();
        std::vector<std::string> journal;
        std::map<std::string, std::unique_ptr<FakeContext>> contexts;
        for (const std::string& step : c.steps) {
            const bool internal = step[0] == 'I';
            const std::string name = step.substr(2, 1);
            auto& ctx = contexts[name];
            if (!ctx) {
                ctx = std::make_unique<FakeContext>(name, &journal);
                ctx->SetAcceptOrder(std::stoull(step.substr(3)));
            }
            if (step[1] == '+') {
                internal ? object->Links.SetInternal(ctx.get()) : object->Links.SetExternal(ctx.get());
            } else {
                internal ? object->Links.ReleaseInternal(ctx.get()) : object->Links.ReleaseExternal(ctx.get());
            }
        }
        // An empty name stands for an empty slot. The lambda returns the base type because the
        // slots hold TLinkContext pointers.
        const auto named = [&](const std::string& name) -> TLinkContext* {
            return name.empty() ? nullptr : contexts[name].get();
        };
        Guard guard(RegistryLock());
        EXPECT_EQ(object->Links.Internal, named(c.internal));
        EXPECT_EQ(object->Links.PendingInternal, named(c.pendingInternal));
        EXPECT_EQ(object->Links.External, named(c.external));
        EXPECT_EQ(object->Links.PendingExternal, named(c.pendingExternal));
        EXPECT_EQ(journal, c.journal);
        ObjectRegistry->Remove(object);
    }
}

// Attaching the newer connection closes the older one, and that close throws. The error must reach
// the caller, but only once both slots are set and the newer connection is linked; otherwise a
// failed farewell to the old peer would lose the new one.
TEST_F(RegistryTest, AFailedStateChangeIsRaisedAfterTheLinksAreSet) {
    auto* object = new TTreeNodeData();
    std::vector<std::string> journal;
    FakeContext older("A", &journal), newer("B", &journal);
    object->Links.SetExternal(&older);
    // Armed after the first attach; the replacement is what brings this context to cxClientClosed.
    older.fail_on = cxClientClosed;
    EXPECT_THROW(object->Links.SetExternal(&newer), Error);
    Guard guard(RegistryLock());
    EXPECT_EQ(object->Links.External, &older);
    EXPECT_EQ(object->Links.PendingExternal, &newer);
    EXPECT_EQ(newer.state, cxLinked) << "the newer connection is linked all the same";
}

// A modem call counts as an external link, both for the image and for the filters. The first two
// filters accept the object in each row, linked or not.
TEST_F(RegistryTest, LinkImageAndView) {
    struct Case {
        bool internal, external, modem;
        TLinkImage image;
        // Indexed by the numeric value of the filter, so the order of the entries must follow the
        // enumeration. Entry 2 asks for an internal link, 3 for an external one or a modem, 4 for
        // at least one side and 5 for both.
        std::vector<bool> view;  // vfSelected .. vfBoth
    };
    const std::vector<Case> cases = {
        {false, false, false, liNone, {true, true, false, false, false, false}},
        {true, false, false, liInternal, {true, true, true, false, true, false}},
        {false, true, false, liExternal, {true, true, false, true, true, false}},
        {false, false, true, liExternal, {true, true, false, true, true, false}},
        {true, true, false, liBoth, {true, true, true, true, true, true}},
        {true, false, true, liBoth, {true, true, true, true, true, true}},
    };
    auto* object = new TTreeNodeData();
    FakeContext in("I", nullptr), ex("E", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.internal << c.external << c.modem);
        {
            // The slots are filled directly, without the setters, so no state changes and no
            // replacement rules come into play. The block gives the lock back before the queries
            // run.
            Guard guard(RegistryLock());
            object->Links.Internal = c.internal ? &in : nullptr;
            object->Links.External = c.external ? &ex : nullptr;
            object->Links.Modem = c.modem ? SomeDevice() : nullptr;
        }
        EXPECT_EQ(object->Links.LinkImage(), c.image);
        for (int filter = vfSelected; filter <= vfBoth; ++filter) {
            EXPECT_EQ(object->Links.InView(static_cast<TViewFilter>(filter)),
                      c.view[static_cast<std::size_t>(filter)])
                << filter;
        }
        // 6 lies just past vfBoth. A value outside the filters shows nothing, even for an object
        // linked on both sides.
        EXPECT_FALSE(object->Links.InView(static_cast<TViewFilter>(6)));
        EXPECT_EQ(ObjectRegistry->CountInView(vfAny), (c.internal || c.external || c.modem) ? 1 : 0);
    }
    // Runs with both sides still set by the last row, so it shows that Clear empties a filled
    // object; it also drops the pointers to the two local contexts.
    object->Links.Clear();
    EXPECT_EQ(object->Links.LinkImage(), liNone);
}

// Ports and ids need not be unique: among equal matches the object created first wins. Asking for
// active ones skips the others before age decides.
TEST_F(RegistryTest, LookUpsFindTheOlderObject) {
    auto* first = new TTreeNodeData();
    auto* second = new TTreeNodeData();
    auto* third = new TTreeNodeData();
    first->SetPort(1001);
    second->SetPort(1001);
    third->SetPort(1002);
    first->SetId("1234567890");
    second->SetId("1234567890");
    third->SetId("1234567890");
    second->SetActive(true);
    third->SetActive(true);

    EXPECT_EQ(ObjectRegistry->FindByPort(1001), first);
    EXPECT_EQ(ObjectRegistry->FindByPort(1002), third);
    EXPECT_EQ(ObjectRegistry->FindByPort(1003), nullptr);
    EXPECT_EQ(ObjectRegistry->FindByPort(0), nullptr) << "no object with port 0 exists";
    EXPECT_EQ(ObjectRegistry->FindById("1234567890", false), first);
    // The first object was not activated, so the search goes on to the second, the oldest active
    // one.
    EXPECT_EQ(ObjectRegistry->FindById("1234567890", true), second);
    // The tail of an id is not a match; ids are compared whole.
    EXPECT_EQ(ObjectRegistry->FindById("234567890", false), nullptr);
    second->SetActive(false);
    EXPECT_EQ(ObjectRegistry->FindById("1234567890", true), third);

    // The older one is gone: the newer one is found.
    ObjectRegistry->Remove(first);
    EXPECT_EQ(ObjectRegistry->FindByPort(1001), second);
}

// Objects removed in any order, by the registry or by being freed, leave
// the rest in their order, and every look-up sees only those.
TEST_F(RegistryTest, RemovalsInAnyOrderKeepTheOthersInOrder) {
    std::vector<TTreeNodeData*> objects;
    for (int i = 0; i < 10; ++i) {
        objects.push_back(new TTreeNodeData());
        // A short id is filled up with zeros on the left, as the look-up of "0000000007" below
        // shows, so the last character is still the digit given here.
        objects.back()->SetId(std::to_string(i));
    }
    const auto ids = [] {
        std::string text;
        Guard guard(RegistryLock());
        for (const TTreeNodeData* object : ObjectRegistry->Items()) text += object->Id().back();
        return text;
    };
    // The result is the index the object had before it went, or -1 when it is not in the list.
    EXPECT_EQ(ObjectRegistry->Remove(objects[3]), 3);
    delete objects[5];
    EXPECT_EQ(ObjectRegistry->Count(), 8);
    ObjectRegistry->Remove(objects[9]);
    ObjectRegistry->Remove(objects[0]);
    EXPECT_EQ(ObjectRegistry->Remove(objects[0]), -1) << "gone already";
    EXPECT_EQ(ObjectRegistry->Count(), 6);
    EXPECT_EQ(ids(), "124678");
    // Without 0, 3, 5 and 9 the order is 1, 2, 4, 6, 7, 8, which puts object 6 at index 3: indexes
    // close up after a removal.
    EXPECT_EQ(ObjectRegistry->IndexOf(objects[6]), 3);
    EXPECT_EQ(ObjectRegistry->Item(0), objects[1]);
    ObjectRegistry->Remove(objects[8]);
    EXPECT_EQ(ObjectRegistry->FindById("0000000007", false), objects[7]);
    auto* added = new TTreeNodeData();
    added->SetId("5");
    // The new object goes to the end whatever its id, so the list follows the order of creation
    // and not that of the ids.
    EXPECT_EQ(ids(), "124675");
    ObjectRegistry->Remove(objects[1]);
    delete objects[7];
    EXPECT_GE(ObjectRegistry->Remove(added), 0);
    EXPECT_EQ(ids(), "246");
    ObjectRegistry->Clear();
    EXPECT_EQ(ObjectRegistry->Count(), 0);
}

// Ports are tried in the order of the list, past those that an object holds. A number is used up
// only when an object is really made, and is not given again after the object has gone.
TEST_F(RegistryTest, CreateUnknownTakesTheFirstFreeUnknownPort) {
    SetPortsText(UnknownObjectsPortList, "5000,5001,5002");
    auto* holder = new TTreeNodeData();
    holder->SetPort(5001);
    // Names are counted from the value found here, so the test does not depend on how many unknown
    // objects were made before it.
    const std::int32_t base = UnknownObjectCounter.load();
    const auto name = [base](int n) { return "Неизвестный объект №" + std::to_string(base + n); };

    TTreeNodeData* first = ObjectRegistry->CreateUnknown();
    TTreeNodeData* second = ObjectRegistry->CreateUnknown();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->Port(), 5000);
    EXPECT_EQ(second->Port(), 5002) << "5001 is held by another object";
    EXPECT_EQ(first->Name(), name(1));
    EXPECT_EQ(second->Name(), name(2));
    for (TTreeNodeData* object : {first, second}) {
        EXPECT_TRUE(object->Unknown());
        EXPECT_TRUE(object->Active());
        // Unknown objects share one id, so it cannot tell them apart; the port and the number in
        // the name do.
        EXPECT_EQ(object->Id(), "4200000000");
        EXPECT_EQ(object->GetPath(), "\\\\Неизвестные подключения");
        EXPECT_GE(object->GroupNode()->Data()->IndexOf(object), 0);
    }
    EXPECT_EQ(first->GroupNode(), second->GroupNode());
    // One node under the root after two creations: the group is made once and then reused.
    EXPECT_EQ(model_.Project().RootNode()->Data()->Nodes().size(), 1u);
    EXPECT_EQ(ObjectRegistry->Figures().Unknown, 2);

    // Every port held: none, and the counter stays.
    EXPECT_EQ(ObjectRegistry->CreateUnknown(), nullptr);
    EXPECT_EQ(UnknownObjectCounter.load(), base + 2);

    // The first one goes: its port is taken again, with the next number.
    first->GroupNode()->Data()->Remove(first);
    // Must follow the removal from the group, which is reached through the object itself.
    ObjectRegistry->Remove(first);
    TTreeNodeData* third = ObjectRegistry->CreateUnknown();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->Port(), 5000);
    EXPECT_EQ(third->Name(), name(3));

    // Unknown-object ports never become free for other objects.
    second->GroupNode()->Data()->Remove(second);
    ObjectRegistry->Remove(second);
    // No object holds 5002 any more, but its place in UnknownObjectsPortList keeps it reserved.
    EXPECT_FALSE(IsFreePort(5002));

    // An empty list gives none.
    {
        // A plain mutex, which a thread cannot lock twice: the block releases it before
        // CreateUnknown needs the same list.
        std::lock_guard<std::mutex> guard(PortListLock());
        UnknownObjectsPortList->Clear();
    }
    EXPECT_EQ(ObjectRegistry->CreateUnknown(), nullptr);
    EXPECT_EQ(UnknownObjectCounter.load(), base + 3);
}

TEST_F(RegistryTest, CreateUnknownUsesTheProjectsGroupAndWorksWithoutATree) {
    SetPortsText(UnknownObjectsPortList, "5000,5001");
    // A path of several levels; the missing groups are made on the way.
    model_.Project().unknown_object_path = "\\\\Гости\\Сегодня";
    TTreeNodeData* guest = ObjectRegistry->CreateUnknown();
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->GetPath(), "\\\\Гости\\Сегодня");
    EXPECT_TRUE(guest->Unknown());

    // An engine without a project tree still makes unknown objects that go
    // away with their last link.
    model_.Project().tree = nullptr;
    TTreeNodeData* headless = ObjectRegistry->CreateUnknown();
    ASSERT_NE(headless, nullptr);
    EXPECT_EQ(headless->GroupNode(), nullptr);
    EXPECT_TRUE(headless->Unknown());
    // Neither object has a link, so both go: the one in a group and the one without a group node,
    // which must not be needed for the removal.
    ObjectRegistry->RemoveIdleUnknownObjects();
    EXPECT_EQ(ObjectRegistry->Count(), 0);
    model_.Project().tree = &model_.Tree();
}

// Only unknown objects are candidates: the known one has no link either and stays. An internal,
// external or modem link keeps an unknown object, a pending one does not.
TEST_F(RegistryTest, RemoveIdleUnknownObjectsIgnoresPendingLinks) {
    SetPortsText(UnknownObjectsPortList, "5000...5009");
    FakeContext context("C", nullptr);
    auto* known = new TTreeNodeData();
    TTreeNodeData* idle1 = ObjectRegistry->CreateUnknown();
    TTreeNodeData* idle2 = ObjectRegistry->CreateUnknown();
    TTreeNodeData* with_internal = ObjectRegistry->CreateUnknown();
    TTreeNodeData* with_external = ObjectRegistry->CreateUnknown();
    TTreeNodeData* with_modem = ObjectRegistry->CreateUnknown();
    TTreeNodeData* pending_only = ObjectRegistry->CreateUnknown();
    TTreeNodeData* pending_external = ObjectRegistry->CreateUnknown();
    {
        Guard guard(RegistryLock());
        // One context can serve several objects here, since the clean-up is judged by whether a
        // slot is filled.
        with_internal->Links.Internal = &context;
        with_external->Links.External = &context;
        with_modem->Links.Modem = SomeDevice();
        // Slots filled by hand, which the setters never do, to show that a
        // pending link alone does not keep an object.
        pending_only->Links.PendingInternal = &context;
        pending_external->Links.PendingExternal = &context;
    }
    // Fetched while idle1 still exists; the clean-up takes that object away, and the group is
    // examined afterwards.
    TTreeNodeDataList* group = idle1->GroupNode()->Data();
    ASSERT_EQ(group->Count(), 7);

    ObjectRegistry->RemoveIdleUnknownObjects();
    const std::vector<TTreeNodeData*> left = ObjectRegistry->Items();
    EXPECT_EQ(left, (std::vector<TTreeNodeData*>{known, with_internal, with_external, with_modem}));
    // The group list must lose the same objects as the registry, or the tree would keep pointers
    // to removed ones.
    EXPECT_EQ(group->Items(),
              (std::vector<TTreeNodeData*>{with_internal, with_external, with_modem}));
    (void)idle2;
}

TEST_F(RegistryTest, RemovingAnObjectDetachesEveryContextAndModem) {
    auto* doomed = new TTreeNodeData();
    auto* other = new TTreeNodeData();
    std::vector<std::string> journal;
    FakeContext internal("I", &journal), external("E", &journal), waiting("W", &journal),
        elsewhere("X", &journal);
    // The link goes both ways: the slots name the context, and the context names its object. The
    // test sets this second half by hand, and it is the half that the removal must clear.
    for (FakeContext* context : {&internal, &external, &waiting}) context->SetObject(doomed);
    elsewhere.SetObject(other);
    doomed->Links.SetInternal(&internal);
    doomed->Links.SetExternal(&external);
    doomed->Links.SetExternal(&waiting);  // closes the older one
    FakeModem calling, idle, chosen_other;
    calling.object = doomed;
    chosen_other.object = other;
    // Drops the lines of the set-up, so an empty journal at the end proves that the removal itself
    // changed no state.
    journal.clear();

    ObjectRegistry->Remove(doomed);
    for (FakeContext* context : {&internal, &external, &waiting}) {
        EXPECT_EQ(context->object, nullptr);
    }
    EXPECT_EQ(internal.state, cxLinked) << "the connection stays open";
    EXPECT_EQ(elsewhere.object, other);
    EXPECT_EQ(calling.object, nullptr);
    EXPECT_EQ(idle.object, nullptr);
    EXPECT_EQ(chosen_other.object, other);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(ObjectRegistry->Items(), std::vector<TTreeNodeData*>{other});

    // Freeing an object directly detaches it the same way.
    auto* freed = new TTreeNodeData();
    // This context is in no slot of the object, so it can be found only through ContextList, and
    // the modem likewise through ModemList.
    elsewhere.SetObject(freed);
    chosen_other.object = freed;
    delete freed;
    EXPECT_EQ(elsewhere.object, nullptr);
    EXPECT_EQ(chosen_other.object, nullptr);
    EXPECT_EQ(ObjectRegistry->Items(), std::vector<TTreeNodeData*>{other});
}

TEST_F(RegistryTest, TotalsAndCounts) {
    EXPECT_EQ(ObjectRegistry->Figures().InternalText, "0 / 0");
    EXPECT_EQ(ObjectRegistry->Figures().ExternalText, "0 / 0");

    auto* a = new TTreeNodeData();
    auto* b = new TTreeNodeData();
    // The two amounts make 6000000000, beyond the 4294967295 that 32 bits hold; a 32-bit sum would
    // show 1705032704. Each text puts the traffic sent from its own side first, so the external
    // text is the internal one reversed.
    a->Traffic.Add(tdInternalToExternal, 3000000000u);
    b->Traffic.Add(tdInternalToExternal, 3000000000u);
    b->Traffic.Add(tdExternalToInternal, 7);
    EXPECT_EQ(ObjectRegistry->Figures().InternalText, "6000000000 / 7") << "a total does not wrap";
    EXPECT_EQ(ObjectRegistry->Figures().ExternalText, "7 / 6000000000");
    EXPECT_EQ(ObjectRegistry->Figures().Unknown, 0);
    EXPECT_EQ(ObjectRegistry->CountInView(vfAll), 2);
    EXPECT_EQ(ObjectRegistry->CountInView(vfInternal), 0);

    // With a link and an unknown object.
    FakeContext link("I", nullptr);
    SetPortsText(UnknownObjectsPortList, "5000");
    TTreeNodeData* unknown = ObjectRegistry->CreateUnknown();
    ASSERT_NE(unknown, nullptr);
    {
        Guard guard(RegistryLock());
        b->Links.Internal = &link;
    }
    TTreeNodeDataList::TFigures figures = ObjectRegistry->Figures();
    // Three objects, of which only b has a link; the unknown one counts in Count and Unknown but
    // not in Linked.
    EXPECT_EQ(figures.Count, 3);
    EXPECT_EQ(figures.Linked, 1) << "an unknown object without a link is not counted";
    EXPECT_EQ(figures.Unknown, 1);
    EXPECT_EQ(figures.InternalText, "6000000000 / 7");
    EXPECT_EQ(figures.ExternalText, "7 / 6000000000");
    EXPECT_EQ(ObjectRegistry->Figures().Unknown, 1);
    {
        Guard guard(RegistryLock());
        // The context is a local and goes before the model does, so its slot is emptied first.
        b->Links.Internal = nullptr;
    }
}

// In code page 1251 the letters Ё (A8) and ё (B8) stand before Б (C1) and я (FF), while Unicode
// puts ё after я. Sorting the UTF-8 bytes would therefore give another order. A shorter name comes
// before a longer one that begins with it.
TEST_F(RegistryTest, ObjectNamesSortInTheProjectsCodePageOrder) {
    const std::vector<std::string> names = {"я", "ё", "Б", "abc", "B", "ab", "Ё"};
    TTreeNodeDataList group(false);
    for (const std::string& name : names) {
        auto* object = new TTreeNodeData();
        object->SetName(name);
        group.Add(object);
    }
    group.Sort(CompareObjectNames);
    std::vector<std::string> sorted;
    for (TTreeNodeData* object : group.Items()) sorted.push_back(object->Name());
    EXPECT_EQ(sorted, (std::vector<std::string>{"B", "ab", "abc", "Ё", "ё", "Б", "я"}));
    // A null object compares as equal instead of being read.
    EXPECT_EQ(CompareObjectNames(nullptr, group.Item(0)), 0);
    EXPECT_EQ(ObjectRegistry->Count(), 7) << "a group list frees nothing";
    group.Clear();
    EXPECT_EQ(ObjectRegistry->Count(), 7);
}

}  // namespace
}  // namespace orvalis
