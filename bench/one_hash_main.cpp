// natjoin_one_hash INPUT OUTPUT: natjoin with every key hashed to one value, the worst
// that crafted keys can do to any hash, for the hostile-keys workload (bench/hostile.py).
// Its output must equal natjoin's; hostile.py compares the two.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <utility>
#include <vector>

#include "core/row_hash.hpp"
#include "natjoin/command.hpp"

namespace {

// Keeps the real hashes computed, as they cost time in the tool.
volatile std::uint64_t computed_hashes;

class OneHash final : public natjoin::RowHasher {
public:
    std::vector<std::uint64_t> hash_rows(const natjoin::Table& table,
                                         const natjoin::KeyColumns& key, std::size_t first,
                                         std::size_t count) const override {
        std::vector<std::uint64_t> hashes = natjoin::seeded_row_hashes(table, key, first, count);
        std::uint64_t all = 0;
        for (std::uint64_t& h : hashes) all ^= std::exchange(h, 0x2545f4914f6cdd1dULL);
        computed_hashes = all;
        return hashes;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    static const OneHash one_hash;
    return natjoin::run_command(argc, argv, std::cout, natjoin::RunSettings{.hasher = &one_hash});
}
