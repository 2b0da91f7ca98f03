#pragma once
// Names from a scenario file as a terminal shows them: one line, no control
// sequences, and never a UTF-8 character cut in two.

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

// The text with every control character (line ends, ESC and so the start of
// every ANSI sequence, the C1 controls) and every byte that is not part of
// valid UTF-8 shown as '?'.
std::string printable(std::string_view text);

// At most `width` characters of printable(text), whole characters only; a
// cut text ends in "~" to say so.
std::string fitted(std::string_view text, std::size_t width);

// fitted(text, width) padded with spaces to `width` characters.
std::string column(std::string_view text, std::size_t width);

}  // namespace sim
