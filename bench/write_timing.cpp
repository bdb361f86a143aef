// A preloaded library that times every write(2) and pwrite(2) of a program, per
// thread: how long each call takes, and how long the thread runs between two calls
// (its own work plus any wait for lines). At each writing thread's end it appends
// one line to the file that NATJOIN_WRITE_TIMING names:
//
//   calls N call_ns MEAN MEDIAN gap_ns MEAN MEDIAN waits K MS first_ms F long_calls L MS
//   last_ms E
//
// waits: the gaps over 32,768 clock ticks (about 12 us at 2.6 GHz) and their sum in
// ms; long_calls: the calls over as long, and their sum; the medians leave both out.
// first_ms: the first call after the library was loaded; last_ms: the end of the
// last call. bench/write_timing.py runs natjoin and the floor with it. Nothing is
// written when the variable is not set. With NATJOIN_WRITE_WAITS=1 each thread also
// gives its 64 longest waits, after that line, as "wait AT_MS LENGTH_MS" (AT_MS from
// the library's load), to tell the start's wait from those between the lines.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Ticks of the cheapest clock there is; converted to time with the steady clock
// read at the first and the last call.
std::uint64_t ticks() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
#endif
}

const std::uint64_t loaded_ticks = ticks();

// Buckets of 4 ticks up to 32,768 ticks (about 12 us at 2.6 GHz); a longer interval
// is counted apart: between two calls it is a wait, not work.
struct Histogram {
    static constexpr std::uint64_t width = 4, buckets = 8192, limit = width * buckets;
    std::array<std::uint32_t, buckets> counts{};
    std::uint64_t sum = 0, n = 0, long_n = 0, long_sum = 0;
    void add(std::uint64_t t) {
        ++n;
        sum += t;
        if (t < limit) {
            ++counts[t / width];
        } else {
            ++long_n;
            long_sum += t;
        }
    }
    double mean() const { return n == 0 ? 0 : static_cast<double>(sum) / static_cast<double>(n); }
    // Of the intervals under the limit; placed within its bucket by interpolation.
    double median() const {
        const double half = static_cast<double>(n - long_n) / 2;
        double seen = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            if (seen + counts[b] >= half && counts[b] > 0)
                return static_cast<double>(width) *
                       (static_cast<double>(b) + (half - seen) / counts[b]);
            seen += counts[b];
        }
        return 0;
    }
};

struct ThreadTiming {
    Histogram call, gap;
    std::uint64_t first = 0, last_end = 0;
    Clock::time_point first_time;
    // The longest waits: (length, end) in ticks, the shortest first.
    std::array<std::pair<std::uint64_t, std::uint64_t>, 64> longest{};

    void keep_wait(std::uint64_t length, std::uint64_t end) {
        if (length <= longest[0].first) return;
        longest[0] = {length, end};
        for (std::size_t i = 1; i < longest.size() && longest[i - 1] > longest[i]; ++i)
            std::swap(longest[i - 1], longest[i]);
    }

    void before(std::uint64_t t) {
        if (first == 0) {
            first = t;
            first_time = Clock::now();
        } else {
            gap.add(t - last_end);
            if (t - last_end >= Histogram::limit) keep_wait(t - last_end, t);
        }
    }
    void after(std::uint64_t start, std::uint64_t end) {
        call.add(end - start);
        last_end = end;
    }
    ~ThreadTiming() {
        const char* path = std::getenv("NATJOIN_WRITE_TIMING");
        if (path == nullptr || call.n < 2) return;
        // Nanoseconds per tick, from the steady clock over the span of the calls.
        const std::uint64_t now = ticks();
        const double span_ns =
            std::chrono::duration<double, std::nano>(Clock::now() - first_time).count();
        const double ns = now > first ? span_ns / static_cast<double>(now - first) : 1;
        std::FILE* f = std::fopen(path, "a");
        if (f == nullptr) return;
        std::fprintf(f,
                     "calls %llu call_ns %.1f %.1f gap_ns %.1f %.1f waits %llu %.2f first_ms %.2f "
                     "long_calls %llu %.2f last_ms %.2f\n",
                     static_cast<unsigned long long>(call.n), call.mean() * ns, call.median() * ns,
                     gap.mean() * ns, gap.median() * ns,
                     static_cast<unsigned long long>(gap.long_n),
                     static_cast<double>(gap.long_sum) * ns / 1e6,
                     static_cast<double>(first - loaded_ticks) * ns / 1e6,
                     static_cast<unsigned long long>(call.long_n),
                     static_cast<double>(call.long_sum) * ns / 1e6,
                     static_cast<double>(last_end - loaded_ticks) * ns / 1e6);
        const char* waits = std::getenv("NATJOIN_WRITE_WAITS");
        if (waits != nullptr && waits[0] == '1')
            for (const auto& [length, end] : longest)
                if (length > 0)
                    std::fprintf(f, "wait %.3f %.3f\n",
                                 static_cast<double>(end - length - loaded_ticks) * ns / 1e6,
                                 static_cast<double>(length) * ns / 1e6);
        std::fclose(f);
    }
};

thread_local ThreadTiming timing;

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    const std::uint64_t start = ticks();
    timing.before(start);
    const ssize_t n = real(fd, data, size);
    timing.after(start, ticks());
    return n;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    const std::uint64_t start = ticks();
    timing.before(start);
    const ssize_t n = real(fd, data, size, offset);
    timing.after(start, ticks());
    return n;
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    return pwrite(fd, data, size, offset);
}

}  // extern "C"
