// A hint that memory will be read soon, for loops whose reads jump around a large
// table; it changes no result. Compilers without the hint get a no-op.
#pragma once

namespace natjoin {

inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

}  // namespace natjoin
