// Text conversions of the full free-port list (48361 ports). Each figure is
// printed beside a baseline from the same run that does the least work any
// conversion of the same values must do, so a ratio near 1 means linear.
// Then texts of many ranges that cover each other (K copies of 1..65534):
// read with repeats kept and each port once, and a project load whose two
// lists hold such a text, its time and peak memory in a process of its own
// beside a load of the same lists written once; and a load of telephone
// numbers (a list of two) whose value is millions of commas, beside one of
// digits.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_project.h"
#include "bench/child_process.h"
#include "server/engine/port_list.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of several rounds, in microseconds.
template <class F>
double Measure(F&& operation, int rounds = 50) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        operation();
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        best = std::min(best, us);
    }
    return best;
}

volatile std::size_t sink;

void Report(const char* name, double figure, const char* baseline_name, double baseline) {
    std::printf("%-36s %9.1f us | %-34s %9.1f us | ratio %5.2f\n", name, figure, baseline_name,
                baseline, figure / baseline);
}

std::string PlainText(const std::vector<std::int32_t>& values) {
    std::string text;
    text.reserve(values.size() * 7);
    char buffer[16];
    for (std::int32_t v : values) {
        if (!text.empty()) text += ',';
        auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        text.append(buffer, r.ptr);
    }
    return text;
}

std::string WideRanges(int copies) {
    std::string text;
    for (int i = 0; i < copies; ++i) text += i == 0 ? "1..65534" : ",1..65534";
    return text;
}

using orvalis::bench::InChild;
using orvalis::bench::Outcome;

// A project load of `text`, with what it then holds.
Outcome LoadText(const std::string& text) {
    return InChild([&] {
        orvalis::bench::BenchProject bench;
        const std::string file = (bench.folder / "load.orv").string();
        orvalis::test::WriteBytes(file, text);
        bench.project.Load(file);
        std::lock_guard<std::mutex> guard(orvalis::PortListLock());
        return "loaded, " + std::to_string(orvalis::ExternalPorts->Count()) + " + " +
               std::to_string(orvalis::UnknownObjectsPortList->Count()) + " ports";
    });
}

// A project load whose external and unknown-object lists both hold `list`.
Outcome LoadWithLists(const std::string& list) {
    return LoadText("[Server]\r\n[ExternalPorts]\r\nValue=" + list + "\r\n[UnknownObjectsPortList]\r\nValue=" +
                    list + "\r\n");
}

// A project of one object whose telephone numbers are `phones`.
std::string OnePhoneBook(const std::string& phones) {
    return "[OBJECT(0)]\r\nPath=\\\\A\r\nName=O\r\nPhoneBook=" + phones + "\r\n[Server]\r\n";
}

void ReportLoad(const char* name, const Outcome& figure, const char* baseline_name, const Outcome& baseline) {
    std::printf("%-36s %7.3f s %7.1f MB (%s) | %-24s %7.3f s %7.1f MB (%s)\n", name, figure.seconds,
                figure.peak_kb / 1024.0, figure.text, baseline_name, baseline.seconds, baseline.peak_kb / 1024.0,
                baseline.text);
}

void WideRangeFigures() {
    using orvalis::TIntList;
    // Reading a text of K copies with repeats kept, beside filling a fresh
    // vector with as many values one by one (the least any reading of them
    // must do, allocation and first touch of its memory included): a ratio
    // near 1 means linear. Read once, the time stays near that of one copy.
    const double one_copy = Measure([&] { sink = TIntList::CreateFromText(WideRanges(1)).Count(); }, 20);
    for (int copies : {100, 300}) {
        const std::string text = WideRanges(copies);
        const double kept = Measure([&] { sink = TIntList::CreateFromText(text).Count(); }, 5);
        const double filled = Measure([&] {
            std::vector<std::int32_t> out;
            for (int copy = 0; copy < copies; ++copy)
                for (std::int32_t v = 1; v <= 65534; ++v) out.push_back(v);
            sink = out.size();
        }, 5);
        char name[64];
        std::snprintf(name, sizeof name, "SetAsText, %d copies", copies);
        Report(name, kept, "push_back of as many values", filled);
    }
    for (int copies : {1000, 100000}) {
        const std::string text = WideRanges(copies);
        const double once = Measure([&] { sink = TIntList::CreateFromTextOnce(text).Count(); }, 3);
        const double typed = Measure([&] { sink = TIntList::CreateFromTypedTextOnce(text).Count(); }, 3);
        char name[64];
        std::snprintf(name, sizeof name, "SetAsTextOnce, %d copies", copies);
        Report(name, once, "SetAsText, one copy", one_copy);
        std::snprintf(name, sizeof name, "typed, each port once, %d copies", copies);
        Report(name, typed, "SetAsText, one copy", one_copy);
    }
    // Goal: 1,000 copies in both lists load within a second and under 336 MB.
    const Outcome once = LoadWithLists(WideRanges(1));
    const Outcome thousand = LoadWithLists(WideRanges(1000));
    ReportLoad("load, both lists 1,000 x 1..65534", thousand, "load, both lists 1..65534", once);
    // The two telephone numbers are the first two pieces of their value cut
    // at its commas: a value of commas costs what one of digits costs.
    const std::size_t length = 20000000;
    const Outcome commas = LoadText(OnePhoneBook("8" + std::string(length, ',') + "555"));
    const Outcome digits = LoadText(OnePhoneBook("8," + std::string(length, '5')));
    ReportLoad("load, PhoneBook of 20M commas", commas, "PhoneBook of 20M digits", digits);
}

}  // namespace

int main() {
    using orvalis::TIntList;
    const TIntList free_ports = TIntList::CreateFromText(orvalis::DefaultFreePorts);
    const std::vector<std::int32_t>& values = free_ports.Items();
    const std::string singles = PlainText(values);
    std::printf("free-port list: %d ports; range text %zu bytes, single-value text %zu bytes\n",
                free_ports.Count(), orvalis::DefaultFreePorts.size(), singles.size());

    const double write_plain = Measure([&] { sink = PlainText(values).size(); });
    const double as_text = Measure([&] { sink = free_ports.AsText().size(); });
    Report("AsText", as_text, "every value to_chars", write_plain);

    const double fill = Measure([&] {
        std::vector<std::int32_t> out;
        for (std::int32_t v : values) out.push_back(v);
        sink = out.size();
    });
    const double read_ranges = Measure([&] { sink = TIntList::CreateFromText(orvalis::DefaultFreePorts).Count(); });
    Report("SetAsText, built-in range text", read_ranges, "push_back of every value", fill);

    const double read_plain = Measure([&] {
        std::vector<std::int32_t> out;
        const char* p = singles.data();
        const char* end = p + singles.size();
        while (p < end) {
            std::int32_t v = 0;
            auto r = std::from_chars(p, end, v);
            out.push_back(v);
            p = r.ptr + 1;
        }
        sink = out.size();
    });
    const double read_singles = Measure([&] { sink = TIntList::CreateFromText(singles).Count(); });
    Report("SetAsText, 48361 single values", read_singles, "every value from_chars", read_plain);

    // RemoveText must copy nothing but read its text; the baseline is the
    // copy of the list plus that reading.
    const double copy_and_read = Measure([&] {
        TIntList copy = free_ports;
        sink = copy.Count() + TIntList::CreateFromText(singles).Count();
    });
    const double remove_text = Measure([&] {
        TIntList copy = free_ports;
        copy.RemoveText(singles);
        sink = copy.Count();
    });
    Report("copy + RemoveText, single values", remove_text, "copy + SetAsText of the text", copy_and_read);

    TIntList reversed;
    for (auto it = values.rbegin(); it != values.rend(); ++it) reversed.Add(*it);
    const double as_text_reversed = Measure([&] { sink = reversed.AsText().size(); });
    Report("AsText, list in reverse order", as_text_reversed, "every value to_chars", write_plain);

    WideRangeFigures();
    return 0;
}
