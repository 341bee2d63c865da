#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

// The built-in list of ports free for objects (48361 ports from 717 to 49151).
inline constexpr std::string_view DefaultFreePorts =
    "717..728,732..740,743,745..746,755..756,766,768,778..779,781..799,"
    "802..809,811..827,834..846,849..859,862..872,874..885,889..899,904..909,"
    "914..988,1000..1009,1011..1020,1024..49151";

// A list of TCP ports in the order they were added (not sorted, repeats
// kept), with a text form of values and ranges: "10...12,20,21". Only values
// between LowBound and HighBound (both exclusive) enter it. No lock of its
// own: the program-wide lists are guarded by the port-list lock.
//
// Failures raise orvalis::Error with the range error or the index error.
class TIntList {
public:
    static constexpr std::int32_t LowBound = 0;
    static constexpr std::int32_t HighBound = 65536;

    TIntList() = default;
    // CreateCopy.
    TIntList(const TIntList& Other) = default;
    TIntList& operator=(const TIntList& Other) = default;
    TIntList(TIntList&&) noexcept = default;
    TIntList& operator=(TIntList&&) noexcept = default;

    // Reads Text by SetAsText.
    static TIntList CreateFromText(std::string_view Text);
    // The lists the program keeps from a text (external and unknown-object
    // ports, read from a project file or typed): as CreateFromText, but each
    // port enters once, where the text first names it. Such a list means a
    // set of ports (its text form names every port once), and a text of many
    // overlapping ranges then costs no more than the ports that exist, in
    // time linear in the text.
    static TIntList CreateFromTextOnce(std::string_view Text);
    // CreateFromTextOnce of a text an operator typed: the range error names
    // the refused value as it was typed ("abc", "99999999999"; an empty item
    // as ""; past 1024 characters cut, "…" after them), not as the number it
    // counts for.
    static TIntList CreateFromTypedTextOnce(std::string_view Text);
    // The list of DefaultFreePorts, read once.
    static const TIntList& DefaultFree();

    int Count() const noexcept { return static_cast<int>(items_.size()); }
    const std::vector<std::int32_t>& Items() const noexcept { return items_; }

    // Index 0 to Count - 1, else the index error.
    std::int32_t GetItem(int Index) const;
    // Value is tested first (range error); Index < Count replaces, Index ==
    // Count appends, any other Index raises the index error.
    void SetItem(int Index, std::int32_t Value);
    // Appends a valid value (repeats included), else the range error.
    void Add(std::int32_t Value);
    // Appends every value of Other in order; nothing for nullptr.
    void AddList(const TIntList* Other);
    // Appends the values read from Text; nothing changes when Text cannot be
    // read.
    void AddText(std::string_view Text);
    void Clear() noexcept { items_.clear(); }
    // The index of the first occurrence of Value, or -1.
    int IndexOf(std::int32_t Value) const noexcept;
    // Index < 0: removes the first occurrence of Value, if any. Index >= 0:
    // removes the value at Index (index error when there is none).
    void Delete(std::int32_t Value, int Index = -1);
    // Removes every occurrence of Value.
    void Remove(std::int32_t Value);
    // Removes every occurrence of every value read from Text; nothing
    // changes when Text cannot be read.
    void RemoveText(std::string_view Text);
    // Removes every occurrence of every value of the lists (nullptr
    // skipped), in one pass; the values left keep their order.
    void RemoveLists(std::initializer_list<const TIntList*> Lists);

    // Runs of consecutive values, in the order of their first values: three
    // or more as "first...last", two as "a,b", one alone; joined by ",".
    std::string AsText() const;
    // Empties the list and reads Text into it: items cut at ",", blanks
    // around them ignored, ranges "a...b" or "a..b". On a range error the
    // values read before the failing item stay.
    void SetAsText(std::string_view Text);
    // SetAsText, each port entering once (see CreateFromTextOnce).
    void SetAsTextOnce(std::string_view Text);

    friend bool operator==(const TIntList&, const TIntList&) = default;

private:
    // SetAsText; with `typed`, a refused value is named as written in Text;
    // with `once`, a port already read is not appended again.
    void Read(std::string_view Text, bool typed, bool once);

    std::vector<std::int32_t> items_;
};

}  // namespace orvalis
