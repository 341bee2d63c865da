#include "server/engine/port_list.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "platform/error.h"
#include "server/engine/text_helpers.h"

namespace orvalis {

namespace {

constexpr std::size_t kValueSpan = static_cast<std::size_t>(TIntList::HighBound);

[[noreturn]] void RaiseRangeError(std::string_view value) {
    throw Error("Величина " + std::string(value) + " вне области допустимых значений [" +
                std::to_string(TIntList::LowBound + 1) + "..." +
                std::to_string(TIntList::HighBound - 1) + "]");
}

[[noreturn]] void RaiseRangeError(std::int64_t value) { RaiseRangeError(std::to_string(value)); }

// Characters of a typed value named in a message: a pasted text of pages
// would make a message box of hundreds of megabytes.
constexpr std::size_t kNamedChars = 1024;

// `written` (UTF-8) cut after kNamedChars characters, followed by "…",
// never inside a character; whole when not longer.
std::string Named(std::string_view written) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if ((static_cast<unsigned char>(written[i]) & 0xC0) == 0x80) continue;
        if (chars == kNamedChars) return std::string(written.substr(0, i)) + "\xE2\x80\xA6";
        ++chars;
    }
    return std::string(written);
}

// A refused value of a read text: the number it counts for, or, for a typed
// text, the value as written there.
[[noreturn]] void RaiseRangeError(std::int64_t value, std::string_view written, bool typed) {
    if (!typed) RaiseRangeError(value);
    written = Trim(written);
    RaiseRangeError(written.empty() ? std::string("\"\"") : Named(written));
}

[[noreturn]] void RaiseIndexError() {
    throw Error("Недопустимое значения индекса массива целых чисел");
}

bool IsValid(std::int64_t value) {
    return value > TIntList::LowBound && value < TIntList::HighBound;
}

// A decimal signed 32-bit integer; anything else counts as LowBound.
std::int32_t ReadInt(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return TIntList::LowBound;
    return value;
}

void AppendNumber(std::string& out, std::int32_t value) {
    char buffer[16];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    out.append(buffer, ptr);
}

}  // namespace

TIntList TIntList::CreateFromText(std::string_view Text) {
    TIntList list;
    list.SetAsText(Text);
    return list;
}

TIntList TIntList::CreateFromTextOnce(std::string_view Text) {
    TIntList list;
    list.SetAsTextOnce(Text);
    return list;
}

TIntList TIntList::CreateFromTypedTextOnce(std::string_view Text) {
    TIntList list;
    list.Read(Text, true, true);
    return list;
}

const TIntList& TIntList::DefaultFree() {
    // Never destroyed: loads may run until the very end of the program.
    static const TIntList* list = new TIntList(CreateFromText(DefaultFreePorts));
    return *list;
}

std::int32_t TIntList::GetItem(int Index) const {
    if (Index < 0 || Index >= Count()) RaiseIndexError();
    return items_[static_cast<std::size_t>(Index)];
}

void TIntList::SetItem(int Index, std::int32_t Value) {
    if (Index < 0) RaiseIndexError();
    if (!IsValid(Value)) RaiseRangeError(Value);
    if (Index < Count()) {
        items_[static_cast<std::size_t>(Index)] = Value;
    } else if (Index == Count()) {
        items_.push_back(Value);
    } else {
        RaiseIndexError();
    }
}

void TIntList::Add(std::int32_t Value) { SetItem(Count(), Value); }

void TIntList::AddList(const TIntList* Other) {
    if (Other == nullptr) return;
    // Other's values are valid already; a copy keeps AddList(this) sound.
    const std::vector<std::int32_t> values = Other->items_;
    items_.insert(items_.end(), values.begin(), values.end());
}

void TIntList::AddText(std::string_view Text) {
    const TIntList other = CreateFromText(Text);
    AddList(&other);
}

int TIntList::IndexOf(std::int32_t Value) const noexcept {
    // Blocks of values are tested without a branch per value, which the
    // compiler turns into vector compares: the free-port list of some
    // 48,000 values is searched for every port an object gives back.
    constexpr std::size_t kBlock = 64;
    const std::int32_t* values = items_.data();
    const std::size_t size = items_.size();
    std::size_t start = 0;
    for (; start + kBlock <= size; start += kBlock) {
        std::uint32_t hits = 0;
        for (std::size_t i = 0; i < kBlock; ++i) hits |= static_cast<std::uint32_t>(values[start + i] == Value);
        if (hits != 0) break;
    }
    for (std::size_t i = start; i < size; ++i) {
        if (values[i] == Value) return static_cast<int>(i);
    }
    return -1;
}

void TIntList::Delete(std::int32_t Value, int Index) {
    if (Index < 0) {
        Index = IndexOf(Value);
        if (Index < 0) return;
    } else if (Index >= Count()) {
        RaiseIndexError();
    }
    items_.erase(items_.begin() + Index);
}

void TIntList::Remove(std::int32_t Value) { std::erase(items_, Value); }

void TIntList::RemoveText(std::string_view Text) {
    if (Text.empty()) return;
    // Removing a value a second time removes nothing.
    const TIntList other = CreateFromTextOnce(Text);
    RemoveLists({&other});
}

void TIntList::RemoveLists(std::initializer_list<const TIntList*> Lists) {
    if (items_.empty()) return;
    // Removing each value in turn comes to removing every value of the set.
    // A byte a value and a plain pass: the free-port list holds some 48,000
    // values and goes through here at every project load.
    bool any = false;
    for (const TIntList* list : Lists) any = any || (list != nullptr && !list->items_.empty());
    if (!any) return;
    std::vector<std::uint8_t> drop(kValueSpan, 0);
    for (const TIntList* list : Lists) {
        if (list == nullptr) continue;
        for (std::int32_t value : list->items_) drop[static_cast<std::size_t>(value)] = 1;
    }
    std::size_t kept = 0;
    for (std::int32_t value : items_) {
        if (drop[static_cast<std::size_t>(value)] == 0) items_[kept++] = value;
    }
    items_.resize(kept);
}

std::string TIntList::AsText() const {
    std::string result;
    if (items_.empty()) return result;
    // Marks of the values still to write; a run starts at the first value
    // left in list order and takes every next higher value left.
    std::vector<std::uint8_t> left(kValueSpan, 0);
    for (std::int32_t value : items_) left[static_cast<std::size_t>(value)] = 1;
    result.reserve(items_.size() * 2);
    for (std::int32_t first : items_) {
        if (left[static_cast<std::size_t>(first)] == 0) continue;
        left[static_cast<std::size_t>(first)] = 0;
        std::int32_t last = first;
        while (last + 1 < HighBound && left[static_cast<std::size_t>(last + 1)] != 0) {
            ++last;
            left[static_cast<std::size_t>(last)] = 0;
        }
        if (!result.empty()) result += ',';
        AppendNumber(result, first);
        if (last - first >= 2) {
            result += "...";
            AppendNumber(result, last);
        } else if (last - first == 1) {
            result += ',';
            AppendNumber(result, last);
        }
    }
    return result;
}

void TIntList::SetAsText(std::string_view Text) { Read(Text, false, false); }

void TIntList::SetAsTextOnce(std::string_view Text) { Read(Text, false, true); }

namespace {

// The ports not read yet: from any value, the next one at or after it, found
// by pointers that skip every run already read (shortened as they are
// followed). A range covered many times is so passed at the cost of its
// new ports, not of its length.
class UnreadPorts {
public:
    UnreadPorts() : next_(kValueSpan + 1) {
        for (std::size_t v = 0; v < next_.size(); ++v) next_[v] = static_cast<std::int32_t>(v);
    }
    // The first port not read yet at or after `value` (HighBound when none).
    std::int32_t From(std::int32_t value) {
        std::int32_t v = value;
        while (next_[static_cast<std::size_t>(v)] != v) {
            std::int32_t& step = next_[static_cast<std::size_t>(v)];
            step = next_[static_cast<std::size_t>(step)];
            v = step;
        }
        return v;
    }
    void Take(std::int32_t value) { next_[static_cast<std::size_t>(value)] = value + 1; }

private:
    std::vector<std::int32_t> next_;
};

}  // namespace

void TIntList::Read(std::string_view Text, bool typed, bool once) {
    items_.clear();
    std::unique_ptr<UnreadPorts> unread;
    if (once) unread = std::make_unique<UnreadPorts>();
    std::size_t start = 0;
    while (start < Text.size()) {
        // A "," at the very end adds no item; one at the start or two in a
        // row give an empty item, which reads as 0 and is refused.
        std::size_t comma = Text.find(',', start);
        std::string_view item = Text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        start = comma == std::string_view::npos ? Text.size() : comma + 1;

        item = Trim(item);
        std::size_t separator = item.find("...");
        std::size_t separator_size = 3;
        if (separator == std::string_view::npos) {
            separator = item.find("..");
            separator_size = 2;
        }
        if (separator == std::string_view::npos) {
            const std::int32_t value = ReadInt(item);
            if (!IsValid(value)) RaiseRangeError(value, item, typed);
            if (unread) {
                if (unread->From(value) != value) continue;
                unread->Take(value);
            }
            items_.push_back(value);
            continue;
        }
        const std::string_view first_text = item.substr(0, separator);
        const std::string_view last_text = item.substr(separator + separator_size);
        const std::int64_t first = ReadInt(first_text);
        const std::int64_t last = ReadInt(last_text);
        if (last < first) continue;
        // Values outside the bounds stop the range with the range error.
        if (!IsValid(first)) RaiseRangeError(first, first_text, typed);
        const std::int64_t valid_last = std::min<std::int64_t>(last, HighBound - 1);
        if (unread) {
            for (std::int32_t value = unread->From(static_cast<std::int32_t>(first)); value <= valid_last;
                 value = unread->From(value + 1)) {
                items_.push_back(value);
                unread->Take(value);
            }
        } else {
            // Grown by at least half each time: a room of exactly what this
            // range needs would copy the whole list at every range.
            const std::size_t needed = items_.size() + static_cast<std::size_t>(valid_last - first + 1);
            if (needed > items_.capacity()) items_.reserve(std::max(needed, items_.capacity() + items_.capacity() / 2));
            for (std::int64_t value = first; value <= valid_last; ++value) {
                items_.push_back(static_cast<std::int32_t>(value));
            }
        }
        if (last > valid_last) {
            if (typed) RaiseRangeError(last, last_text, typed);
            RaiseRangeError(valid_last + 1);
        }
    }
}

}  // namespace orvalis
