// Numbers as messages and the progress line show them: a comma between groups of
// three digits ("10,000,000,000"). Tested in tests/core/quote_test.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace natjoin {

// Writes `n` grouped into `out`, which has room for at least 26 characters; returns
// the end of what it wrote. Allocates nothing, for the progress line's fixed buffer.
char* write_grouped(char* out, std::size_t n);

// 1234567 as "1,234,567".
std::string grouped(std::size_t n);

}  // namespace natjoin
