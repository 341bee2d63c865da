// Text conversions of the full free-port list (48361 ports), beside a
// baseline that writes and reads the same values as plain comma-separated
// numbers with the standard conversions.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "server/engine/port_list.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of several rounds, in microseconds per operation.
template <class F>
double Measure(F&& operation, int rounds = 30) {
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

void Report(const char* name, double figure, double baseline) {
    std::printf("%-34s %10.1f us   baseline %10.1f us   ratio %6.2f\n", name, figure, baseline,
                figure / baseline);
}

}  // namespace

int main() {
    using orvalis::TIntList;
    const TIntList free_ports = TIntList::CreateFromText(orvalis::DefaultFreePorts);
    const std::vector<std::int32_t>& values = free_ports.Items();
    std::printf("free-port list: %d ports, text %zu bytes\n", free_ports.Count(),
                free_ports.AsText().size());

    // Baseline: every value written out and read back one by one.
    std::string plain;
    const double write_base = Measure([&] {
        plain.clear();
        char buffer[16];
        for (std::int32_t v : values) {
            if (!plain.empty()) plain += ',';
            auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
            plain.append(buffer, r.ptr);
        }
        sink = plain.size();
    });
    const double read_base = Measure([&] {
        std::vector<std::int32_t> out;
        const char* p = plain.data();
        const char* end = p + plain.size();
        while (p < end) {
            std::int32_t v = 0;
            auto r = std::from_chars(p, end, v);
            out.push_back(v);
            p = r.ptr + 1;
        }
        sink = out.size();
    });

    const double as_text = Measure([&] { sink = free_ports.AsText().size(); });
    const double set_as_text = Measure([&] {
        TIntList list;
        list.SetAsText(orvalis::DefaultFreePorts);
        sink = static_cast<std::size_t>(list.Count());
    });
    const std::string expanded_text = plain;
    const double set_expanded = Measure([&] {
        TIntList list;
        list.SetAsText(expanded_text);
        sink = static_cast<std::size_t>(list.Count());
    });
    const double remove_text = Measure([&] {
        TIntList list = free_ports;
        list.RemoveText(orvalis::DefaultFreePorts);
        sink = static_cast<std::size_t>(list.Count());
    });
    const double remove_base = Measure([&] {
        std::vector<std::int32_t> copy = values;
        copy.clear();
        copy = values;
        sink = copy.size();
    });

    Report("AsText (full list)", as_text, write_base);
    Report("SetAsText (built-in ranges)", set_as_text, read_base);
    Report("SetAsText (48361 single values)", set_expanded, read_base);
    Report("copy + RemoveText (built-in)", remove_text, remove_base + read_base);
    return 0;
}
