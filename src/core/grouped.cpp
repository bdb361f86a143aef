// Numbers with their digits grouped by three.
#include "core/grouped.hpp"

namespace natjoin {

char* write_grouped(char* out, std::size_t n) {
    char digits[20];
    int length = 0;
    // The digits come last first; the body runs once even for 0, giving "0".
    do {
        digits[length++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    for (int i = length - 1; i >= 0; --i) {
        *out++ = digits[i];
        // `i` digits remain: 1234567 gets commas at 6 and 3.
        if (i > 0 && i % 3 == 0) *out++ = ',';
    }
    return out;
}

std::string grouped(std::size_t n) {
    char text[32];
    // No terminating null is written, so the returned end bounds the text.
    return std::string(text, write_grouped(text, n));
}

}  // namespace natjoin
