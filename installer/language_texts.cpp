/*
 * Turns a raw language text into what the user sees and holds the wording for texts that an older
 * language file may lack. FormatLanguageText puts the value in first and breaks lines second, each
 * step only where TakesValue or BreaksLines names the id. Both decide by the id and never by the
 * text, so a new text stays as written until its id is entered there.
 */
#include "installer/language_texts.h"

#include <optional>

namespace tarvos {

// A "%" in a text whose id is not listed here has no meaning: "100%%" is then shown with both
// signs.
bool TakesValue(TLanguageText id) {
    switch (id) {
        case ltWelcomeTitle:
        case ltWelcomeText:
        case ltLicenseText:
        case ltNeedsNT:
        case ltDestText:
        case ltFreeSpace:
        case ltCancelQuestion:
        case ltCopying:
        case ltRegistering:
        case ltFinishText:
        case ltFinishReboot:
        case ltFinishFailed:
        case ltDestNotFull:
        case ltDestNotSpelled: return true;
        default: return false;
    }
}

// Each id here is in TakesValue too, so its value is already in the text when the lines are
// broken.
bool BreaksLines(TLanguageText id) {
    return id == ltWelcomeText || id == ltCancelQuestion || id == ltFinishFailed;
}

std::string DefaultText(TLanguageText id) {
    // Both languages of the installer's own texts: the user may have picked either.
    if (id == ltFinishFailed) {
        // The literal holds a backslash and an "n", not a line break; FormatLanguageText makes CR
        // LF of them, as in a text read from a language file.
        return "Установка %s не завершена.\\nThe installation of %s did not complete.";
    }
    if (id == ltFailedTitle) return "Установка не завершена / Setup did not complete";
    if (id == ltDestNotFull) {
        return "Папка установки «%s» — не полный путь (он начинается с «/»). / "
               "The destination \"%s\" is not a full path (one that begins with \"/\").";
    }
    if (id == ltDestNotSpelled) {
        return "В имени папки установки «%s» есть символ, которого нет в кодовой странице 1251, "
               "в которой сохраняется журнал удаления. / "
               "The destination \"%s\" holds a character that code page 1251, in which the uninstall "
               "record is kept, cannot hold.";
    }
    return {};
}

namespace {

// One pass over `raw`; the value is appended whole and never scanned, so a "%" inside it does no
// harm. "%s: 5%%" with the value "A%s" gives "A%s: 5%". Every "%s" gets the same value.
std::optional<std::string> Format(const std::string& raw, const std::string& value) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        // A "%" at the very end has no directive; the whole text fails and the part built so far
        // is dropped.
        if (i + 1 >= raw.size()) return std::nullopt;
        char directive = raw[++i];
        if (directive == 's') {
            out += value;
        } else if (directive == '%') {
            out += '%';
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

std::string FormatLanguageText(TLanguageText id, const std::string& raw, const std::string& value) {
    std::string text = raw;
    if (TakesValue(id)) {
        // A wrong directive is a fault of the language file; the text as
        // written still tells the user something.
        if (auto formatted = Format(raw, value)) text = *formatted;
    }
    if (!BreaksLines(id)) return text;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has no letter after it and is copied like any other
        // character.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'N')) {
            out += "\r\n";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace tarvos
