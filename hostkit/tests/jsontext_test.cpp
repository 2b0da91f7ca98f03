// Strings written into hand-made JSON read back as themselves.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "hostkit/jsontext.h"

namespace {

TEST(JsonText, QuotedStringsReadBackAsThemselves) {
    struct Row {
        const char* why;
        std::string text;
        const char* quoted;
    };
    const Row rows[] = {
        {"plain", "dumbbell", R"("dumbbell")"},
        {"empty", "", R"("")"},
        {"a quote and a backslash", R"(a "b" \c)", R"("a \"b\" \\c")"},
        {"line ends and tabs", "a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {"other control characters", std::string("a\x01" "b\x1f", 4), R"("a\u0001b\u001f")"},
        {"UTF-8 as it is", "d\xc3\xa9j\xc3\xa0", "\"d\xc3\xa9j\xc3\xa0\""},
    };
    for (const Row& row : rows) {
        const std::string quoted = hostkit::jsonQuoted(row.text);
        EXPECT_EQ(quoted, row.quoted) << row.why;
        EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(), row.text) << row.why;
    }
}

}  // namespace
