// The tool's seeded hash of a row's key texts, and another hasher's asked for by pieces.
// Tested in tests/core/hostile_keys_test.cpp (no result depends on the seed) and, for
// the ticks, in tests/core/join_test.cpp.
#include "core/row_hash.hpp"

#include <cstring>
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

template <typename Word>
std::uint64_t load(const char* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The `n` bytes at `bytes`, 0 < n < 8, as a number whose low byte is the first, each
// read with two loads of a fixed size that overlap rather than a copy of n bytes.
std::uint64_t short_word(const char* bytes, std::size_t n) {
    if (n >= 4)
        return load<std::uint32_t>(bytes) | load<std::uint32_t>(bytes + n - 4) << 8 * (n - 4);
    if (n >= 2)
        return load<std::uint16_t>(bytes) | load<std::uint16_t>(bytes + n - 2) << 8 * (n - 2);
    return static_cast<unsigned char>(bytes[0]);
}

// Adds `text` to the running hash `h`, eight bytes at a time (on a little-endian
// machine, the words that copies of them into a zeroed word would give).
std::uint64_t add_text(std::uint64_t h, std::string_view text) {
    h = (h ^ text.size()) * odd_constant;
    const std::size_t size = text.size();
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        h = (h ^ load<std::uint64_t>(text.data() + i)) * odd_constant;
        h ^= h >> 32;
    }
    if (i < size) {
        // A text of eight bytes or more reads its tail as its last eight bytes, shifted.
        const std::size_t rest = size - i;
        const std::uint64_t word =
            size >= 8 ? load<std::uint64_t>(text.data() + size - 8) >> 8 * (8 - rest)
                      : short_word(text.data(), rest);
        h = (h ^ word) * odd_constant;
        h ^= h >> 32;
    }
    return h;
}

// Until a key is set, a constant one: a program that never sets one still joins
// right, only its hashes can be foreseen.
std::uint64_t hash_key_in_use = odd_constant;

}  // namespace

std::vector<std::uint64_t> seeded_row_hashes(const Table& table, const KeyColumns& key,
                                             std::size_t first, std::size_t count,
                                             RunControl* control) {
    std::vector<std::uint64_t> hashes(count, hash_key_in_use);
    Ticker ticker(control);
    // The texts lie anywhere in memory: each is asked for a few rows before it is read.
    constexpr std::size_t ahead = 8;
    for (const Table::Column* column : key) {
        const Cell* cells = column->data() + first;
        for (std::size_t r = 0; r < count; ++r) {
            if (r + ahead < count) prefetch(table.text(cells[r + ahead]).data());
            const std::string_view text = table.text(cells[r]);
            hashes[r] = add_text(hashes[r], text);
            ticker.item(text.size());
        }
    }
    for (std::uint64_t& h : hashes) h = mix(h);
    return hashes;
}

// A piece ends after tick_items rows, or at the row whose key texts bring it to
// tick_bytes: the texts' sizes are in the cells, so finding the end reads no text.
std::vector<std::uint64_t> hashes_by_pieces(const RowHasher& hasher, const Table& table,
                                            const KeyColumns& key, std::size_t first,
                                            std::size_t count, RunControl* control) {
    if (!control) return hasher.hash_rows(table, key, first, count);
    std::vector<std::uint64_t> hashes;
    hashes.reserve(count);
    for (std::size_t done = 0; done < count;) {
        std::size_t rows = 0, bytes = 0;
        while (done + rows < count && rows < RunControl::tick_items &&
               bytes < RunControl::tick_bytes) {
            for (const Table::Column* column : key)
                bytes += table.text((*column)[first + done + rows]).size();
            ++rows;
        }
        const std::vector<std::uint64_t> piece = hasher.hash_rows(table, key, first + done, rows);
        hashes.insert(hashes.end(), piece.begin(), piece.end());
        done += rows;
        control->tick();
    }
    return hashes;
}

void fix_join_hash_key(std::uint64_t key) { hash_key_in_use = key; }

}  // namespace natjoin
