// Names from a file on a terminal: one line, no control sequences, whole
// UTF-8 characters.

#include "tabletext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The expected width counts characters, not bytes: "héllo wörld" at width 7 gives six characters
// and the ~ mark, though é alone takes two bytes.
TEST(TableText, NamesAreShownAsOneLineOfWholeCharacters) {
    struct Row {
        const char* why;
        std::string text;
        std::size_t width;
        std::string shown;  // column(text, width)
    };
    // A valid two-byte C1 control turns into one ?, while broken UTF-8 gives one ? per byte, so
    // \xe2\x82 becomes two. The literal "\xff" "b" is split because a hex escape would otherwise
    // take the b as another digit.
    const Row rows[] = {
        {"plain, padded", "bulk", 6, "bulk  "},
        {"an ANSI sequence loses its ESC", "\x1b[31mred", 12, "?[31mred    "},
        {"a line end and a tab", "a\nb\tc", 5, "a?b?c"},
        {"a C1 control (CSI) is a control too", "x\xc2\x9by", 3, "x?y"},
        {"a byte outside UTF-8", "a\xff" "b", 3, "a?b"},
        {"a cut sequence at the end: a ? per byte", "ab\xe2\x82", 4, "ab??"},
        {"an overlong encoding of '/'", "\xc0\xaf", 2, "??"},
        {"cut after whole characters, marked", "h\xc3\xa9llo w\xc3\xb6rld", 7, "h\xc3\xa9llo ~"},
        {"three-byte characters are not split", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86", 3,
         "\xe6\x97\xa5\xe6\x9c\xac~"},
        {"exactly the width: not cut", "12345", 5, "12345"},
        {"four-byte character kept whole", "\xf0\x9f\x99\x82!", 2, "\xf0\x9f\x99\x82!"},
    };
    for (const Row& row : rows) EXPECT_EQ(sim::column(row.text, row.width), row.shown) << row.why;
    // Used alone, printable neither pads nor cuts: the euro sign keeps its three bytes and only
    // the line end is replaced.
    EXPECT_EQ(sim::printable("ok \xe2\x82\xac\n"), "ok \xe2\x82\xac?");
}

}  // namespace
