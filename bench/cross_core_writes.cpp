// cross_core_writes SOURCE DIR WRITER_CPU PRODUCER_CPU [REPS] [MODE...]
//
// What one pwrite(2) of an output line costs the thread that makes it, by where the
// line's bytes come from: the lines of SOURCE (a natjoin output) are written to a file
// in DIR, one pwrite each, from a ring laid out as natjoin's writer thread lays it out
// (lines packed one after the other, 4,096 in flight, back to the front after 256 KiB).
// The modes alternate, REPS rounds; each prints the medians over the rounds of the
// writing thread's time in a call, its system and user time a line, and its wall time.
// Read in bench/README.md ("What makes each write dearer beside the producer").
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The modes, each a way for a line to reach the writing thread.
//   same          the writing thread copies each line into the ring and writes it
//   same-busy     as same, while another thread of the process spins on its own memory
//   same-shared   as same-busy, the writing thread sharing the process's descriptor table
//   handed        another thread (on PRODUCER_CPU) copies the lines in; no prefetch
//   handed-pf4    as handed, the writer prefetching the line 4 lines ahead (natjoin's)
//   handed-pf32   as handed, 32 lines ahead
//   handed-copy   as handed-pf4, the writer copying each line to a buffer of its own first
//   handed-clwb   as handed-pf4, the producer writing back each line's cache lines (clwb)
//   handed-flush  as handed-pf4, the producer flushing them (clflushopt)
//   handed-far    as handed-pf4, a ring of 65,536 lines and 8 MiB kept full: a line is
//                 written about 1.5 MB of lines after it was formed
//   same-emptied, handed-emptied  as same and handed-pf4, the file of the round before
//                 emptied by a thread on PRODUCER_CPU (as natjoin's run empties it on
//                 the run's own thread), where the others empty it on the writer's
struct Mode {
    std::string name;
    bool handed = false, busy = false, own_table = true, copy = false, empty_beside = false;
    int prefetch_ahead = 0;
    int flush = 0;  // 1 clwb, 2 clflushopt
    std::size_t lines = 4096, bytes = 16u << 20, wrap_after = 256u << 10, keep_full = 0;
};

std::vector<Mode> all_modes() {
    std::vector<Mode> m(12);
    m[0].name = "same";
    m[1].name = "same-busy", m[1].busy = true;
    m[2].name = "same-shared", m[2].busy = true, m[2].own_table = false;
    m[3].name = "handed", m[3].handed = true;
    m[4].name = "handed-pf4", m[4].handed = true, m[4].prefetch_ahead = 4;
    m[5].name = "handed-pf32", m[5].handed = true, m[5].prefetch_ahead = 32;
    m[6] = m[4], m[6].name = "handed-copy", m[6].copy = true;
    m[7] = m[4], m[7].name = "handed-clwb", m[7].flush = 1;
    m[8] = m[4], m[8].name = "handed-flush", m[8].flush = 2;
    m[9] = m[4], m[9].name = "handed-far", m[9].lines = 65536, m[9].bytes = 16u << 20,
    m[9].wrap_after = 8u << 20, m[9].keep_full = 60000;
    m[10] = m[0], m[10].name = "same-emptied", m[10].empty_beside = true;
    m[11] = m[4], m[11].name = "handed-emptied", m[11].empty_beside = true;
    return m;
}

void pin(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

double thread_seconds(bool sys) {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    const timeval t = sys ? ru.ru_stime : ru.ru_utime;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The ring: one producer, one writer, as in src/output/writer_thread.cpp.
struct Ring {
    struct Entry {
        std::size_t start, size;
    };
    explicit Ring(const Mode& m) : mode(m), bytes(new char[m.bytes]), entries(new Entry[m.lines]) {
        std::memset(bytes.get(), 0, m.bytes);
    }
    const Mode& mode;
    std::unique_ptr<char[]> bytes;
    std::unique_ptr<Entry[]> entries;
    std::size_t write_at = 0;
    alignas(64) std::atomic<std::uint64_t> handed{0};
    alignas(64) std::atomic<std::uint64_t> written{0};
    alignas(64) std::atomic<bool> done{false};

    // Where a line of `size` bytes goes, or false when the ring has no room yet.
    bool room(std::size_t size, std::uint64_t w, std::size_t& at) const {
        const std::uint64_t h = handed.load(std::memory_order_relaxed);
        if (h - w == mode.lines) return false;
        if (h == w) return at = 0, true;
        const std::size_t oldest = entries[w % mode.lines].start;
        const std::size_t newest = entries[(h - 1) % mode.lines].start;
        if (oldest <= newest) {
            if (write_at >= mode.wrap_after && size <= oldest) return at = 0, true;
            if (write_at + size <= mode.bytes) return at = write_at, true;
            if (size <= oldest) return at = 0, true;
            return false;
        }
        at = write_at;
        return write_at + size <= oldest;
    }

    void flush(const char* p, std::size_t n) const {
        const auto first = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{63};
        for (std::uintptr_t a = first; a < reinterpret_cast<std::uintptr_t>(p) + n; a += 64)
            if (mode.flush == 1)
                _mm_clwb(reinterpret_cast<void*>(a));
            else
                _mm_clflushopt(reinterpret_cast<void*>(a));
    }

    // The producer: copies each line in, naps 1 ms on a full ring (natjoin's nap).
    void produce(const std::vector<std::string_view>& lines) {
        for (const std::string_view line : lines) {
            std::size_t at = 0;
            for (;;) {
                const std::uint64_t w = written.load(std::memory_order_acquire);
                const bool full_enough =
                    mode.keep_full == 0 ||
                    handed.load(std::memory_order_relaxed) - w < mode.keep_full;
                if (full_enough && room(line.size(), w, at)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::memcpy(bytes.get() + at, line.data(), line.size());
            if (mode.flush != 0) flush(bytes.get() + at, line.size());
            const std::uint64_t h = handed.load(std::memory_order_relaxed);
            entries[h % mode.lines] = {at, line.size()};
            write_at = at + line.size();
            handed.store(h + 1, std::memory_order_release);
        }
        done.store(true);
    }
};

struct Result {
    double call_ns = 0, call_median_ns = 0, sys_ns = 0, user_ns = 0, wall_ms = 0;
};

struct Writer {
    int fd = -1;
    std::uint64_t offset = 0;
    std::vector<std::uint64_t> ticks;  // per call
    char own[1 << 16];

    void write(const char* p, std::size_t n) {
        const std::uint64_t start = __rdtsc();
        const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(offset));
        ticks.push_back(__rdtsc() - start);
        if (w != static_cast<ssize_t>(n)) {
            std::perror("pwrite");
            std::exit(2);
        }
        offset += n;
    }
};

Result run(const Mode& mode, const std::vector<std::string_view>& lines, const std::string& path,
           int writer_cpu, int producer_cpu) {
    Ring ring(mode);
    std::atomic<bool> stop_busy{false};
    Result r;
    if (mode.empty_beside)
        std::thread([&] {
            pin(producer_cpu);
            if (truncate(path.c_str(), 0) != 0) std::perror("truncate");
        }).join();
    std::thread other;
    if (mode.handed)
        other = std::thread([&] {
            pin(producer_cpu);
            ring.produce(lines);
        });
    else if (mode.busy)
        other = std::thread([&] {
            pin(producer_cpu);
            std::vector<std::uint64_t> own(4096);
            for (std::uint64_t i = 0; !stop_busy.load(std::memory_order_relaxed); ++i)
                own[i % own.size()] += i;
        });
    std::thread writer([&] {
        pin(writer_cpu);
        if (mode.own_table) unshare(CLONE_FILES);
        Writer w;
        w.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        w.ticks.reserve(lines.size());
        const double sys0 = thread_seconds(true), user0 = thread_seconds(false);
        const auto t0 = std::chrono::steady_clock::now();
        const std::uint64_t tsc0 = __rdtsc();
        if (!mode.handed) {
            for (const std::string_view line : lines) {
                std::memcpy(ring.bytes.get() + ring.write_at, line.data(), line.size());
                w.write(ring.bytes.get() + ring.write_at, line.size());
                ring.write_at = ring.write_at + line.size() >= mode.wrap_after
                                    ? 0
                                    : ring.write_at + line.size();
            }
        } else {
            std::uint64_t written = 0;
            while (written < lines.size()) {
                const std::uint64_t handed = ring.handed.load(std::memory_order_acquire);
                if (handed == written) _mm_pause();
                for (; written < handed; ++written) {
                    const std::uint64_t ahead = written + mode.prefetch_ahead;
                    if (mode.prefetch_ahead > 0 && ahead < handed) {
                        const Ring::Entry e = ring.entries[ahead % mode.lines];
                        __builtin_prefetch(ring.bytes.get() + e.start);
                        __builtin_prefetch(ring.bytes.get() + e.start + e.size - 1);
                        if (ahead + mode.prefetch_ahead < handed)
                            __builtin_prefetch(
                                &ring.entries[(ahead + mode.prefetch_ahead) % mode.lines]);
                    }
                    const Ring::Entry e = ring.entries[written % mode.lines];
                    const char* p = ring.bytes.get() + e.start;
                    if (mode.copy) {
                        std::memcpy(w.own, p, e.size);
                        p = w.own;
                    }
                    w.write(p, e.size);
                    if ((written + 1) % 32 == 0)
                        ring.written.store(written + 1, std::memory_order_release);
                }
                ring.written.store(written, std::memory_order_release);
            }
        }
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double ns_per_tick = secs * 1e9 / static_cast<double>(__rdtsc() - tsc0);
        const double n = static_cast<double>(lines.size());
        r.sys_ns = (thread_seconds(true) - sys0) * 1e9 / n;
        r.user_ns = (thread_seconds(false) - user0) * 1e9 / n;
        r.wall_ms = secs * 1e3;
        std::uint64_t sum = 0;
        for (const std::uint64_t t : w.ticks) sum += t;
        r.call_ns = static_cast<double>(sum) * ns_per_tick / n;
        std::nth_element(w.ticks.begin(), w.ticks.begin() + w.ticks.size() / 2, w.ticks.end());
        r.call_median_ns = static_cast<double>(w.ticks[w.ticks.size() / 2]) * ns_per_tick;
        close(w.fd);
    });
    writer.join();
    stop_busy.store(true);
    if (other.joinable()) other.join();
    return r;
}

double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return xs[xs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: cross_core_writes SOURCE DIR WRITER_CPU PRODUCER_CPU [REPS] "
                     "[MODE...]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < source.size();) {
        const std::size_t end = std::min(source.find('\n', at), source.size() - 1) + 1;
        lines.push_back(std::string_view(source).substr(at, end - at));
        at = end;
    }
    const std::string path = std::string(argv[2]) + "/cross_core_writes.out";
    const int writer_cpu = std::atoi(argv[3]), producer_cpu = std::atoi(argv[4]);
    const int reps = argc > 5 ? std::atoi(argv[5]) : 5;
    std::vector<Mode> modes;
    for (const Mode& m : all_modes())
        if (argc <= 6 || std::find_if(argv + 6, argv + argc,
                                      [&](const char* a) { return m.name == a; }) != argv + argc)
            modes.push_back(m);
    std::map<std::string, std::vector<Result>> results;
    for (int rep = 0; rep < reps; ++rep)
        for (std::size_t i = 0; i < modes.size(); ++i) {
            // The order turns each round, so that no mode always follows the same one.
            const Mode& m = modes[(i + static_cast<std::size_t>(rep)) % modes.size()];
            results[m.name].push_back(run(m, lines, path, writer_cpu, producer_cpu));
        }
    unlink(path.c_str());
    std::printf("%zu lines, %zu bytes, %d rounds; medians over the rounds, and of the ratios\n",
                lines.size(), source.size(), reps);
    // Each mode against the first in the same round: the machine's drift cancels.
    std::printf("%-13s %9s %10s %8s %8s %8s %10s %9s\n", "mode", "call ns", "median ns", "sys ns",
                "user ns", "wall ms", "call/first", "wall/first");
    const std::vector<Result>& first = results[modes[0].name];
    for (const Mode& m : modes) {
        const std::vector<Result>& rs = results[m.name];
        const auto med = [&](double Result::*f, bool ratio) {
            std::vector<double> xs;
            for (std::size_t i = 0; i < rs.size(); ++i)
                xs.push_back(ratio ? rs[i].*f / (first[i].*f) : rs[i].*f);
            return median(xs);
        };
        std::printf("%-13s %9.1f %10.1f %8.1f %8.1f %8.1f %10.3f %9.3f\n", m.name.c_str(),
                    med(&Result::call_ns, false), med(&Result::call_median_ns, false),
                    med(&Result::sys_ns, false), med(&Result::user_ns, false),
                    med(&Result::wall_ms, false), med(&Result::call_ns, true),
                    med(&Result::wall_ms, true));
    }
    return 0;
}
