#pragma once
// JSON text written by hand (the validation results, the scale report): a
// string in quotes with what JSON requires escaped. Plain C++17, so that the
// packet-level validation host, which shares the result writer, builds it too.

#include <string>
#include <string_view>

namespace hostkit {

// `text` as a JSON string: quotes and backslashes escaped, control
// characters as \n, \t, \r or \u00XX; other bytes (UTF-8 included) as they are.
std::string jsonQuoted(std::string_view text);

}  // namespace hostkit
