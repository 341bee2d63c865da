// A program that writes a statistics file shared with another copy of it, as
// two programs whose projects live in one folder do:
//
//   statistics_writer <folder> <object name> <bytes per round> <least rounds>
//
// Its project "<folder>/<name>.orv" holds the object \\Area\<name>. Once a
// line arrives on its input it counts the bytes and runs the traffic tick,
// round after round with nothing between, so that its writes meet the other
// copy's. It goes on past the least rounds until one copy has found the
// file's lock taken (it then leaves "<folder>/met" for the other), or for
// at most 50 times the least rounds; then it ticks until nothing is left to
// write. Prints the rounds and the ticks that left counts pending, and
// exits 0.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/traffic_info.h"
#include "tests/support/object_model.h"

int main(int argc, char** argv) {
    using namespace orvalis;
    if (argc != 5) return 2;
    const std::string folder = argv[1];
    const std::string name = argv[2];
    const std::uint32_t bytes = static_cast<std::uint32_t>(std::stoul(argv[3]));
    const long least = std::stol(argv[4]);
    const std::string met = folder + "/met";
    long rounds = 0, busy = 0;
    {
        test::ScopedObjectModel model;
        model.Project().file_name = folder + "/" + name + ".orv";
        model.Project().traffic_enabled = true;
        auto* object = new TTreeNodeData();
        object->SetPath("\\\\Area");
        object->SetName(name);
        object->GroupNode()->Data()->Add(object);
        std::string go;
        if (!std::getline(std::cin, go)) return 3;
        while (rounds < least || (busy == 0 && !std::filesystem::exists(met) && rounds < 50 * least)) {
            object->Traffic.Add(tdInternalIn, bytes);
            TrafficTimerTick();
            ++rounds;
            if (PendingStatistics() > 0 && busy++ == 0) {
                if (std::FILE* f = std::fopen(met.c_str(), "w")) std::fclose(f);
            }
        }
        // The other copy holds the lock for one write at a time.
        for (int tries = 0; PendingStatistics() > 0 && tries < 1'000'000; ++tries) {
            std::this_thread::yield();
            TrafficTimerTick();
        }
        if (PendingStatistics() > 0) return 4;
    }
    std::printf("%ld %ld\n", rounds, busy);
    return 0;
}
