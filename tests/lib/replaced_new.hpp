// The global operator new and delete of a test executable, routed to two functions
// that the including file defines: replaced_allocate (throws std::bad_alloc, or
// gives up quietly for a nothrow new) and replaced_release. Include it in one file.
#pragma once

#include <cstddef>
#include <new>

void* replaced_allocate(std::size_t size, bool nothrow);
void replaced_release(void* p) noexcept;

void* operator new(std::size_t size) { return replaced_allocate(size, false); }
void* operator new[](std::size_t size) { return replaced_allocate(size, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return replaced_allocate(size, true);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return replaced_allocate(size, true);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { replaced_release(p); }
void operator delete[](void* p) noexcept { replaced_release(p); }
void operator delete(void* p, std::size_t) noexcept { replaced_release(p); }
void operator delete[](void* p, std::size_t) noexcept { replaced_release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { replaced_release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { replaced_release(p); }
