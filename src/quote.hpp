// Names and values in messages stand in double quotes, so that blanks show;
// very long texts are cut so that a message stays one readable line.
#pragma once

#include <string>
#include <string_view>

namespace natjoin {

inline std::string quote(std::string_view text) {
    constexpr std::size_t shown = 60;
    std::string out = "\"";
    out.append(text.substr(0, shown));
    out += text.size() > shown ? "...\"" : "\"";
    return out;
}

}  // namespace natjoin
