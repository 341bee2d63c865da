#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvos {

// A piece of text with one character format.
struct TRtfRun {
    std::string text;  // UTF-8; "\n" ends a paragraph or line, "\t" is a tab
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const TRtfRun&) const = default;
};

// Whether the bytes are rich text ("{\rtf" at the start).
bool LooksLikeRtf(std::string_view bytes);

// The text of a rich-text document (code page 1251 bytes) as formatted runs.
// Reads the control words for paragraphs, tabs, bold, italic and underline,
// "\'hh" bytes of code page 1251 and "\uN" characters (with "\ucN"), and
// skips the font, colour and style tables, pictures, document information
// and every "\*" destination. Never fails: what it does not know is dropped.
std::vector<TRtfRun> ReadRtf(std::string_view bytes);

// The file read as lines, each followed by CR LF; empty when it cannot be read.
std::string LoadTextFile(const std::string& path);

}  // namespace tarvos
