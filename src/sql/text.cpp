// UTF-8 as RFC 3629 defines it, which is what PostgreSQL and DuckDB accept.
#include "sql/text.hpp"

namespace natjoin {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the character that starts at `text[pos]`, or 0 when it is invalid.
std::size_t character_length(std::string_view text, std::size_t pos) {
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

}  // namespace

std::size_t valid_utf8_prefix(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = character_length(text, pos);
        if (length == 0) return pos;
        pos += length;
    }
    return pos;
}

std::string text_refusal(std::string_view text, bool needs_utf8) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        return "holds a NUL byte (byte " + std::to_string(nul + 1) +
               "), which no SQL engine stores in text";
    if (needs_utf8) {
        const std::size_t valid = valid_utf8_prefix(text);
        if (valid < text.size())
            return "is not valid UTF-8 (byte " + std::to_string(valid + 1) +
                   "), which this engine refuses in text; --engine sqlite keeps such bytes";
    }
    return "";
}

std::size_t postgres_stored_bytes(std::string_view text) {
    // The server keeps a value of up to 20 bytes as it is, behind a one-byte header. A
    // longer one is a candidate for TOAST: tried for compression, then moved out to an
    // 18-byte pointer while the row is too long. A compressed value of at most 24 bytes
    // (an 8-byte header and 16 of data) stays in the row, 4-byte aligned: up to 27 bytes.
    // Compressed data holds each distinct byte at least once as a literal, so a value
    // with 17 distinct bytes or more never gets there.
    if (text.size() <= 20) return 1 + text.size();
    bool seen[256] = {};
    std::size_t distinct = 0;
    for (unsigned char byte : text) {
        if (seen[byte]) continue;
        seen[byte] = true;
        if (++distinct == 17) return 18;
    }
    return 27;
}

void append_csv_field(std::string& line, std::string_view text) {
    line += '"';
    for (std::size_t pos = 0;;) {
        const std::size_t quote = text.find('"', pos);
        if (quote == std::string_view::npos) {
            line.append(text.substr(pos));
            break;
        }
        line.append(text.substr(pos, quote + 1 - pos));
        line += '"';
        pos = quote + 1;
    }
    line += '"';
}

}  // namespace natjoin
