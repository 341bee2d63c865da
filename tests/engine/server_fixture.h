#pragma once

// A running engine with free loopback ports for server tests: one external
// port, two unknown-object ports and internal ports for the objects.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/engine/context_info.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "tests/engine/journal_texts.h"
#include "tests/support/communicator_simulator.h"
#include "tests/support/engine_host.h"
#include "tests/support/loopback.h"

namespace orvalis::test {

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<int> ports = FindFreePorts(7);
        external = ports[0];
        unknown_ports = {ports[1], ports[2]};
        internal = {ports[3], ports[4], ports[5], ports[6]};
        host.SetExternalPorts({external});
    }

    void TearDown() override {
        // On failure the journal tells what the engine did.
        if (HasFailure()) {
            for (const std::string& line : host.Journal()) std::cerr << "journal: " << line << "\n";
        }
    }

    // "Obj" lines quote the object's name.
    static std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

    std::string IdentifiedLine(const std::string& name, int number) const {
        return "Идентифицирован объект " + Quoted(name) + " по соединению № " + std::to_string(number) + ".";
    }
    std::string OpeningLine(int number) const {
        return "Открыто соединение № " + std::to_string(number) + " по внешнему порту " + std::to_string(external) +
               ". Запускается процедура идентификации.";
    }
    static std::string InternalLine(int number, const std::string& name, int port) {
        return "Открыто соединение № " + std::to_string(number) + " " + Quoted(name) + " по внутреннему порту " +
               std::to_string(port) + ".";
    }
    // A closing line; `name` empty for a context without object.
    static std::string ClosedLine(int number, const std::string& name, bool internal_side, TContextState state,
                                  bool in_progress = false) {
        return std::string("Закры") + (in_progress ? "вается" : "то") + " соединение № " + std::to_string(number) +
               " " + (name.empty() ? std::string() : Quoted(name)) + " по " +
               (internal_side ? "внутреннему порту" : "внешнему порту") + ", по " + CloseReason(state);
    }

    // Waits for the opening line of a new external connection and returns its
    // number.
    int WaitOpening(std::size_t nth = 1) {
        int number = 0;
        WaitFor([&] {
            std::size_t seen = 0;
            for (const std::string& line : host.Journal()) {
                if (line.find("Запускается процедура идентификации.") != std::string::npos && ++seen == nth) {
                    number = EngineHost::NumberIn(line);
                    return true;
                }
            }
            return false;
        });
        return number;
    }

    // A communicator identified as `id`; returns its connection number.
    int IdentifiedCommunicator(CommunicatorSimulator& sim, std::uint32_t id, const std::string& name,
                               std::size_t nth_opening) {
        EXPECT_TRUE(sim.Identify(id));
        int number = WaitOpening(nth_opening);
        EXPECT_TRUE(host.WaitJournal(IdentifiedLine(name, number)));
        return number;
    }

    // The links of an object, read under the registry lock.
    struct Links {
        TLinkContext* internal;
        TLinkContext* pending_internal;
        TLinkContext* external;
        TLinkContext* pending_external;
    };
    static Links LinksOf(TTreeNodeData* object) {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        return {object->Links.Internal, object->Links.PendingInternal, object->Links.External,
                object->Links.PendingExternal};
    }

    // Waits until the object's link of one side is a linked context.
    bool WaitLinked(TTreeNodeData* object, bool internal_side) {
        return WaitFor([&] {
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            TLinkContext* link = internal_side ? object->Links.Internal : object->Links.External;
            return link != nullptr && static_cast<TContextInfo*>(link)->State() == cxLinked;
        });
    }

    EngineHost host;
    int external = 0;
    std::vector<int> unknown_ports;
    std::vector<int> internal;
};

}  // namespace orvalis::test
