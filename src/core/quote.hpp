// Names, values and paths in messages. Every byte that a terminal could act on (the
// C0 and C1 controls, DEL, the bidirectional controls and line separators) and every
// byte outside valid UTF-8 shows as an escape, so that a message is always one line,
// prints as it reads and cannot move the cursor, reverse the text,
// retitle the window or be cut short by a NUL. Names and values also stand in double
// quotes, so that blanks show, and very long ones are cut so that a message stays one
// readable line; file paths are always shown whole. Tested in tests/core/quote_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace natjoin {

// `text` with \0, \t, \n, \r for those bytes, \\ for a backslash and \xNN (two
// lower-case hex digits) for every other control byte, for each byte of a C1 control
// (\xc2\x9b) and for each byte that is not part of a valid UTF-8 character; \uNNNN
// (lower-case hex) for the bidirectional controls and the line and paragraph
// separators, which would show the rest of a line reordered or broken. Anything else,
// non-ASCII letters included, is kept as it is.
std::string escaped(std::string_view text);

// `text` escaped, in double quotes, and cut after 60 shown bytes with "..." inside
// the closing quote; the cut never splits an escape or a UTF-8 character.
std::string quote(std::string_view text);

// `path` escaped and in double quotes, never cut.
std::string quote_path(std::string_view path);

// The length of the valid UTF-8 character (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF) that starts at `text[pos]`, or 0 when none does.
std::size_t utf8_character_length(std::string_view text, std::size_t pos);

// The length of the longest prefix of `text` that is valid UTF-8; text.size() when all
// of it is.
std::size_t valid_utf8_prefix(std::string_view text);

}  // namespace natjoin
