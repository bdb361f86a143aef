// std::random_device, and the clock behind it when it fails.
#include "system/random_key.hpp"

#include <chrono>
#include <random>

namespace natjoin {

std::uint64_t random_key() {
    try {
        std::random_device device;
        return std::uint64_t{device()} << 32 ^ device();
    } catch (...) {
        return static_cast<std::uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

}  // namespace natjoin
