// UTF-8 as RFC 3629 defines it (valid_utf8_prefix, shared with the messages in
// core/quote.hpp), which is what PostgreSQL and DuckDB accept.
#include "sql/text.hpp"

#include "sql/engine.hpp"

namespace natjoin {
namespace {

// "--engine sqlite or --engine dask": the engines that keep bytes outside UTF-8.
std::string engines_keeping_any_bytes() {
    std::vector<const char*> names;
    for (const Engine* engine : engines())
        if (!engine->needs_utf8) names.push_back(engine->name);
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) out += k + 1 == names.size() ? " or " : ", ";
        out += "--engine ";
        out += names[k];
    }
    return out;
}

}  // namespace

std::string text_refusal(std::string_view text, bool needs_utf8) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        return "holds a NUL byte (byte " + std::to_string(nul + 1) +
               "), which none of the engines keeps in text";
    if (needs_utf8) {
        const std::size_t valid = valid_utf8_prefix(text);
        if (valid < text.size())
            return "is not valid UTF-8 (byte " + std::to_string(valid + 1) +
                   "), which this engine refuses in text; " + engines_keeping_any_bytes() +
                   " keeps such bytes";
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

std::string hex_digits(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

}  // namespace natjoin
