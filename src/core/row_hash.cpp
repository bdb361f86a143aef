// The tool's seeded hash of a row's key texts, and the drawing of its seed.
// Tested in tests/hostile_keys_test.cpp (no result depends on the seed).
#include "core/row_hash.hpp"

#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>

#include "core/prefetch.hpp"

namespace natjoin {
namespace {

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
}

constexpr std::uint64_t odd_constant = 0x9e3779b97f4a7c15ULL;

// Adds `text` to the running hash `h`, eight bytes at a time.
std::uint64_t add_text(std::uint64_t h, std::string_view text) {
    h = (h ^ text.size()) * odd_constant;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        h = (h ^ word) * odd_constant;
        h ^= h >> 32;
    }
    if (i < text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, text.size() - i);
        h = (h ^ word) * odd_constant;
        h ^= h >> 32;
    }
    return h;
}

std::optional<std::uint64_t> fixed_hash_key;

// A key that an input cannot predict; if no random source works, the index's
// fallback still bounds the cost of colliding keys.
std::uint64_t draw_hash_key() {
    try {
        std::random_device device;
        return std::uint64_t{device()} << 32 ^ device();
    } catch (...) {
        return static_cast<std::uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

std::uint64_t hash_key() {
    if (fixed_hash_key) return *fixed_hash_key;
    static const std::uint64_t drawn = draw_hash_key();
    return drawn;
}

}  // namespace

std::vector<std::uint64_t> seeded_row_hashes(const Table& table, const KeyColumns& key,
                                             std::size_t first, std::size_t count) {
    std::vector<std::uint64_t> hashes(count, hash_key());
    // The texts lie anywhere in memory: each is asked for a few rows before it is read.
    constexpr std::size_t ahead = 8;
    for (const Table::Column* column : key) {
        const Cell* cells = column->data() + first;
        for (std::size_t r = 0; r < count; ++r) {
            if (r + ahead < count) prefetch(table.text(cells[r + ahead]).data());
            hashes[r] = add_text(hashes[r], table.text(cells[r]));
        }
    }
    for (std::uint64_t& h : hashes) h = mix(h);
    return hashes;
}

void fix_join_hash_key(std::uint64_t key) { fixed_hash_key = key; }

}  // namespace natjoin
