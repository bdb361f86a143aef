// Names and values in messages stand in double quotes, so that blanks show;
// very long texts from the input are cut so that a message stays one readable
// line. File paths are always shown whole.
#pragma once

#include <string>
#include <string_view>

namespace natjoin {

inline std::string quote(std::string_view text) {
    std::size_t shown = 60;
    if (text.size() > shown) {
        // Cut before a UTF-8 continuation byte, never inside a character.
        while (shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) --shown;
    }
    std::string out = "\"";
    out.append(text.substr(0, shown));
    out += text.size() > shown ? "...\"" : "\"";
    return out;
}

inline std::string quote_path(std::string_view path) {
    std::string out = "\"";
    out.append(path);
    out += '"';
    return out;
}

}  // namespace natjoin
