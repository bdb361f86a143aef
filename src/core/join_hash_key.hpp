// The secret that seeds the join's hash. A run draws one at random, so that nobody
// can pick key values that collide in advance; no result depends on it. Tests, the
// sweeps and the fuzz target fix it, so that any failure replays. Implemented in
// src/join.cpp; tested in tests/hostile_keys_test.cpp.
#pragma once

#include <cstdint>

namespace natjoin {

// Every later join hashes with `key` instead of the one drawn at random.
void fix_join_hash_key(std::uint64_t key);

}  // namespace natjoin
