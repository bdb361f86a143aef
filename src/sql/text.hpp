// What a name or value must be for an SQL engine to hold it as text, and the CSV
// form in which natjoin-sql hands it over. Tested in tests/sql_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace natjoin {

// The length of the longest prefix of `text` that is valid UTF-8 (no overlong forms,
// no surrogates, nothing above U+10FFFF); text.size() when all of it is.
std::size_t valid_utf8_prefix(std::string_view text);

// Why an engine cannot take `text` as text, or "" when it can: a NUL byte never;
// invalid UTF-8 only when `needs_utf8`.
std::string text_refusal(std::string_view text, bool needs_utf8);

// Appends `text` as one RFC 4180 field: always in double quotes, a quote doubled.
void append_csv_field(std::string& line, std::string_view text);

}  // namespace natjoin
