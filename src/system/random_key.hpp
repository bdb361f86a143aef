// A key that an input cannot predict, for the join's hash: drawn from the system's
// random source. natjoin's main hands it to the core (core/row_hash.hpp).
#pragma once

#include <cstdint>

namespace natjoin {

// 64 random bits; the clock's count when no random source works, and then the join
// index's fallback still bounds the cost of colliding keys.
std::uint64_t random_key();

}  // namespace natjoin
