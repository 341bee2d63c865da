// Loading a project of 100,000 objects beside compressed files of blank
// lines that inflate far beyond any project, and beside small files of
// objects each under a chain of 1,000 (or 10) groups of its own (a legal
// depth) that would build far more group nodes than text: the time and the peak memory
// of each load, each in a process of its own, beside the peak memory of a
// process that only reads the file (the baseline of the same run).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_project.h"
#include "bench/child_process.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/zlib_stream.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/port_list.h"
#include "server/engine/program_port_lists.h"

using namespace orvalis;

namespace {

using Clock = std::chrono::steady_clock;


// One zlib stream of `count` copies of `piece`, written without holding the
// whole text in memory.
void WriteCompressedRepeat(const std::string& file, const std::string& piece, std::size_t count) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    std::string chunk;
    for (int i = 0; i < 65536; ++i) chunk += piece;
    const std::size_t per_chunk = 65536;
    unsigned char buffer[65536];
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(per_chunk, count - done);
        done += n;
        z.next_in = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_in = static_cast<uInt>(n * piece.size());
        const int flush = done == count ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            std::fwrite(buffer, 1, sizeof buffer - z.avail_out, out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::fclose(out);
}

using orvalis::bench::InChild;
using orvalis::bench::Outcome;

}  // namespace

// The text of a project of n objects of one shape.
using Shape = std::string (*)(int n);

std::string OneLineObjects(int n) {
    std::string text = "[TREE]\r\n";
    for (int i = 0; i < n; ++i) text += "OBJECT[" + std::to_string(i) + "].Path=\\\\A\r\n";
    return text + "[Server]\r\n";
}

std::string OrdinaryObjects(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += "[OBJECT(" + std::to_string(i) + ")]\r\nPath=\\\\Area " + std::to_string(i / 1000) +
                "\r\nName=Object " + std::to_string(i) + "\r\nId=" + std::to_string(1000000000 + i) +
                "\r\nPassword=abcdef\r\nPort=0\r\nPhoneBook=+7 900 000 00 00,+7 900 000 00 01\r\n"
                "Comments=A comment of an ordinary length for an object\r\n";
    }
    return text + "[Server]\r\n";
}

std::string FlatGroups(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += "[OBJECT(" + std::to_string(i) + ")]\r\nPath=\\\\G" + std::to_string(i) + "\r\nName=O\r\n";
    }
    return text + "[Server]\r\n";
}

// The largest n whose project a load accepts.
int LargestAccepted(Shape shape) {
    int low = 1, high = 1;
    while (ProjectLoadMemory(shape(high)) <= MaxProjectTextMemory) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        (ProjectLoadMemory(shape(middle)) <= MaxProjectTextMemory ? low : high) = middle;
    }
    return low;
}

int main(int argc, char** argv) {
    // --keep DIR: the largest accepted projects are also left there, for
    // measuring the program itself on them.
    const std::string keep = argc > 2 && std::strcmp(argv[1], "--keep") == 0 ? argv[2] : "";
    bench::BenchProject bench_project;
    const std::filesystem::path& folder = bench_project.folder;
    TORVProjectFile& project = bench_project.project;

    const std::string real = (folder / "real.orv").string();
    bench::BuildProject(4000, 25);
    project.CheckAdminPassword("582613");
    project.Save(real);
    const std::size_t objects = static_cast<std::size_t>(ObjectRegistry->Count());
    project.ClearTree();
    ObjectRegistry->Clear();
    ::malloc_trim(0);

    struct Bomb {
        const char* name;
        std::string file;
        std::size_t lines;
    };
    const Bomb bombs[] = {
        {"bomb of 16 MiB blank lines", (folder / "bomb16.orv").string(), std::size_t{8} << 20},
        {"bomb of 255 MiB blank lines", (folder / "bomb255.orv").string(), std::size_t{255} << 19},
        {"bomb of 60 MiB blank lines", (folder / "bomb60.orv").string(), std::size_t{30} << 20},
    };
    for (const Bomb& bomb : bombs) WriteCompressedRepeat(bomb.file, "\r\n", bomb.lines);

    // Objects each under "\\C<n>\g\g...": 1,000 levels (or 10), every
    // chain its own.
    struct Chains {
        std::string name;
        std::string file;
    };
    std::vector<Chains> chains;
    for (const auto& [count, levels] : {std::pair{200, 1000}, {1000, 1000}, {8000, 1000}, {30000, 1000}, {20000, 10}}) {
        std::string level_names;
        for (int level = 1; level < levels; ++level) level_names += "\\g";
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "[OBJECT(" + std::to_string(i) + ")]\r\nPath=\\\\C" + std::to_string(i) + level_names +
                    "\r\nName=O\r\n";
        }
        text += "[Server]\r\n";
        const std::string file =
            (folder / ("chains" + std::to_string(count) + "x" + std::to_string(levels) + ".orv")).string();
        FileSystem::Default().ReplaceFile(file, ZlibCompress(text));
        chains.push_back({std::to_string(count) + " chains of " + std::to_string(levels) + " groups", file});
    }

    std::printf("project caps: text %zu MiB, parsed text %zu MiB; target: a failing load under 300 MB, fast\n",
                MaxProjectFileSize >> 20, MaxProjectTextMemory >> 20);
    auto report = [](const char* name, std::uintmax_t bytes, const Outcome& load, const Outcome& base) {
        std::printf("%-30s %9ju bytes  load %.3f s  peak %6ld MB  (baseline read: peak %6ld MB)  %s\n", name, bytes,
                    load.seconds, load.peak_kb / 1024, base.peak_kb / 1024, load.text);
    };
    auto load = [&](const std::string& file) {
        return InChild([&] {
            project.Load(file);
            return std::string("loaded, ") + std::to_string(ObjectRegistry->Count()) + " objects";
        });
    };
    auto read_only = [&](const std::string& file) {
        return InChild([&] { return std::to_string(FileSystem::Default().ReadFile(file).size()) + " bytes read"; });
    };
    report((std::to_string(objects) + " objects").c_str(), std::filesystem::file_size(real), load(real),
           read_only(real));
    for (const Bomb& bomb : bombs) {
        Outcome outcome = load(bomb.file);
        // The reason, after the file's name.
        if (const char* reason = std::strstr(outcome.text, "прочитан. ")) {
            std::memmove(outcome.text, reason, std::strlen(reason) + 1);
        }
        report(bomb.name, std::filesystem::file_size(bomb.file), outcome, read_only(bomb.file));
    }
    for (const Chains& shape : chains) {
        Outcome outcome = load(shape.file);
        if (const char* reason = std::strstr(outcome.text, "прочитан. ")) {
            std::memmove(outcome.text, reason, std::strlen(reason) + 1);
        }
        report(shape.name.c_str(), std::filesystem::file_size(shape.file), outcome, read_only(shape.file));
    }
    // The largest projects of three shapes that the bound accepts: what a
    // load of each takes at its peak, beside the bound.
    struct Largest {
        const char* name;
        Shape shape;
    };
    for (const Largest& shape : {Largest{"one-line objects (older layout)", OneLineObjects},
                                 Largest{"ordinary objects", OrdinaryObjects},
                                 Largest{"groups of one object each", FlatGroups}}) {
        const int n = LargestAccepted(shape.shape);
        const std::string name = std::string("largest-") + std::to_string(n) + ".orv";
        const std::string file = (folder / name).string();
        FileSystem::Default().ReplaceFile(file, ZlibCompress(shape.shape(n)));
        if (!keep.empty()) std::filesystem::copy_file(file, std::filesystem::path(keep) / name,
                                                      std::filesystem::copy_options::overwrite_existing);
        const std::string label = std::to_string(n) + " " + shape.name;
        report(label.c_str(), std::filesystem::file_size(file), load(file), read_only(file));
    }
    std::printf("(bound %zu MiB: the largest of each shape above is what the bound accepts)\n",
                MaxProjectTextMemory >> 20);
    project.ClearTree();
    return 0;
}
