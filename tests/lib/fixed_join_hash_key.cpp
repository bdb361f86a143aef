// Linked into the test programs: every join in them hashes with one fixed key, so
// that a failing case replays exactly.
#include <cstdint>

#include "core/row_hash.hpp"

namespace natjoin {

extern const std::uint64_t test_hash_key;
const std::uint64_t test_hash_key = 0x6a09e667f3bcc908ULL;

namespace {

const bool key_fixed = (fix_join_hash_key(test_hash_key), true);

}  // namespace
}  // namespace natjoin
