// UTF-8 as RFC 3629 defines it (valid_utf8_prefix, shared with the messages in
// core/quote.hpp), which is what PostgreSQL and DuckDB accept.
#include "sql/text.hpp"

namespace natjoin {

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
