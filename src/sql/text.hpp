// What a name or value must be for an SQL engine to hold it as text, what it takes in
// a PostgreSQL row, and the CSV form in which natjoin-sql hands it over; the UTF-8
// check (valid_utf8_prefix) is the core's, which the messages share. Tested in
// tests/sql/sql_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/quote.hpp"

namespace natjoin {

// Why an engine cannot take `text` as text, or "" when it can: a NUL byte never;
// invalid UTF-8 only when `needs_utf8`.
std::string text_refusal(std::string_view text, bool needs_utf8);

// The most bytes that `text` can take in a stored PostgreSQL row (a temporary table of
// text columns), once the server has moved long values out of the row: 1 + length up to
// 20 bytes, an 18-byte pointer when longer, but up to 27 bytes when the value may
// compress to 16 bytes or less and then stays in the row (fewer than 17 distinct bytes).
std::size_t postgres_stored_bytes(std::string_view text);

// `bytes` as lower-case hexadecimal digits, two a byte: how names reach a script.
std::string hex_digits(std::string_view bytes);

// Appends `text` as one RFC 4180 field: always in double quotes, a quote doubled.
void append_csv_field(std::string& line, std::string_view text);

}  // namespace natjoin
