// A text is shown piece by piece, each piece a whole character or one escape, so that
// cutting a long text between pieces can split neither.
#include "core/quote.hpp"

namespace natjoin {
namespace {

constexpr std::size_t shown_limit = 60;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void append_escape(std::string& out, unsigned char byte) {
    switch (byte) {
        case '\0': out += "\\0"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\\': out += "\\\\"; return;
    }
    constexpr char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
}

// The code point of the valid 2- or 3-byte character at `text[pos]`.
char32_t code_point(std::string_view text, std::size_t pos, std::size_t length) {
    const auto byte = [&](std::size_t k) { return static_cast<char32_t>(text[pos + k]) & 0xFF; };
    if (length == 2) return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
}

// Characters that reorder or break the rest of a line on a terminal that follows them.
bool is_bidi_or_separator(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

// Appends the piece of `text` that starts at `pos` and returns the number of bytes of
// `text` that it shows.
std::size_t append_piece(std::string& out, std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
    const std::size_t length = utf8_character_length(text, pos);
    if (length == 0 || (length == 1 && (byte(0) < 0x20 || byte(0) == 0x7F || byte(0) == '\\'))) {
        append_escape(out, byte(0));
        return 1;
    }
    if (length == 2 && byte(0) == 0xC2 && byte(1) <= 0x9F) {  // U+0080 to U+009F
        append_escape(out, byte(0));
        append_escape(out, byte(1));
        return 2;
    }
    if ((length == 2 || length == 3) && is_bidi_or_separator(code_point(text, pos, length))) {
        constexpr char hex[] = "0123456789abcdef";
        const char32_t c = code_point(text, pos, length);
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        return length;
    }
    out.append(text.substr(pos, length));
    return length;
}

}  // namespace

std::size_t utf8_character_length(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (pos + length > text.size() || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (!is_continuation(byte(k))) return 0;
    return length;
}

std::size_t valid_utf8_prefix(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = utf8_character_length(text, pos);
        if (length == 0) return pos;
        pos += length;
    }
    return pos;
}

std::string escaped(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) pos += append_piece(out, text, pos);
    return out;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t before = out.size();
        const std::size_t length = append_piece(out, text, pos);
        if (out.size() - 1 > shown_limit) {
            out.resize(before);
            break;
        }
        pos += length;
    }
    out += pos < text.size() ? "...\"" : "\"";
    return out;
}

std::string quote_path(std::string_view path) { return '"' + escaped(path) + '"'; }

}  // namespace natjoin
