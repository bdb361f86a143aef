// What a name or value must be for an SQL engine to hold it as text, and the CSV
// form in which natjoin-sql hands it over; the UTF-8 check (valid_utf8_prefix) is the
// core's, which the messages share. Tested in tests/sql_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/quote.hpp"

namespace natjoin {

// Why an engine cannot take `text` as text, or "" when it can: a NUL byte never;
// invalid UTF-8 only when `needs_utf8`.
std::string text_refusal(std::string_view text, bool needs_utf8);

// Appends `text` as one RFC 4180 field: always in double quotes, a quote doubled.
void append_csv_field(std::string& line, std::string_view text);

}  // namespace natjoin
