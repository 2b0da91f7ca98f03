#include "tabletext.h"

namespace sim {
namespace {

// The length of the UTF-8 character starting at text[at], 0 if none starts
// there (a stray continuation byte, an overlong or cut sequence).
std::size_t characterLength(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2
                       : lead >= 0xE0 && lead < 0xF0                  ? 3
                       : lead >= 0xF0 && lead < 0xF5                  ? 4
                                                                      : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    if (length == 3 && ((lead == 0xE0 && byte(at + 1) < 0xA0) || (lead == 0xED && byte(at + 1) >= 0xA0)))
        return 0;  // overlong, or a surrogate
    if (length == 4 && ((lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) >= 0x90)))
        return 0;  // overlong, or past U+10FFFF
    return length;
}

bool isControl(std::string_view character) {
    auto first = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return first < 0x20 || first == 0x7F;
    // U+0080 to U+009F, the C1 controls (CSI among them).
    return character.size() == 2 && first == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

// Calls each(character) for every character of printable(text), in order.
template <typename Each>
void forEachCharacter(std::string_view text, Each each) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = characterLength(text, at);
        std::string_view character = text.substr(at, length == 0 ? 1 : length);
        if (length == 0 || isControl(character)) character = "?";
        if (!each(character)) return;
        at += length == 0 ? 1 : length;
    }
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    forEachCharacter(text, [&](std::string_view c) {
        out += c;
        return true;
    });
    return out;
}

std::string fitted(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t count = 0;
    std::size_t lastEnd = 0;  // bytes of out before its last character
    bool cut = false;
    forEachCharacter(text, [&](std::string_view c) {
        if (count == width) {
            cut = true;
            return false;
        }
        lastEnd = out.size();
        out += c;
        ++count;
        return true;
    });
    if (cut && width > 0) {
        out.resize(lastEnd);
        out += '~';
    }
    return out;
}

std::string column(std::string_view text, std::size_t width) {
    std::string out = fitted(text, width);
    std::size_t count = 0;
    forEachCharacter(out, [&](std::string_view) { return ++count, true; });
    return out + std::string(width > count ? width - count : 0, ' ');
}

}  // namespace sim
