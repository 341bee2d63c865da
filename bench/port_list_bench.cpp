// Text conversions of the full free-port list (48361 ports). Each figure is
// printed beside a baseline from the same run that does the least work any
// conversion of the same values must do, so a ratio near 1 means linear.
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
    return 0;
}
