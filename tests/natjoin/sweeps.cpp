// Failure sweeps: one small end-to-end case (two joins over three tables, the last a
// cross product) is run through natjoin::run_command again and again, each time with
// one fault injected at a later point, until a run completes without meeting it. Each
// sweep also checks that it met a fault at every call of its kind that the case makes.
//
//   natjoin_sweeps allocation  the Nth memory allocation throws std::bad_alloc, for
//                              every N: status 1, the one line "natjoin: out of memory"
//                              (for a join's rows, with ": join K of 3 (...) has N rows";
//                              running out while reading, with " while reading ..."),
//                              nothing leaked, the output file only complete lines; or,
//                              where the run can do without (a sort's scratch buffer, the
//                              writer thread), status 0 and the full output.
//   natjoin_sweeps write       the Kth write to a file fails with ENOSPC, for every K:
//                              status 2, "natjoin: cannot write output ...", and the
//                              output file holds exactly the first K-1 lines. Also
//                              checks that every write hands over exactly one line.
//   natjoin_sweeps short       the Kth write is cut short, for every K: the rest of the
//                              line follows in one more write and the output is whole;
//                              and when that next write fails, the file is cut back
//                              to the first K-1 lines.
//   natjoin_sweeps order       an input with a content error in its last table, run with
//                              the Kth write failing and the Nth allocation failing, for
//                              every K and N: the fault reported is the first in output
//                              order, a failed write of a line handed over before a later
//                              content error or memory fault. (Allocations stop failing
//                              once the write has failed: the report itself allocates.)
//   natjoin_sweeps close       closing the output fails with EIO, every time or only the
//                              first time (the writer thread's copy): status 2.
//   natjoin_sweeps read        the Kth read of the input fails with EIO, for every K:
//                              status 2, "natjoin: cannot read input ...", nothing written.
//
// Allocations are counted by replacing the global operator new in this executable;
// writes, reads and closes by linking it with -Wl,--wrap=write,--wrap=pwrite,--wrap=read,
// --wrap=close (tests/CMakeLists.txt), so that the tool itself stays untouched.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/row_hash.hpp"
#include "natjoin/command.hpp"

// ---------------------------------------------------------------------------
// Allocation counting. While `alloc_armed`, allocation number `alloc_fail_at`
// (counting from 1) throws std::bad_alloc; `live_allocations` counts blocks in use.
namespace {

bool alloc_armed = false;
std::size_t alloc_count = 0;
std::size_t alloc_fail_at = 0;  // 0: never
bool alloc_failed = false;
bool alloc_failed_nothrow = false;  // the failed one was a nothrow new, which returned null
// Atomic: the writer thread, which allocates nothing, frees its own start-up record
// (the std::thread state) when it ends, beside the main thread's allocations.
std::atomic<long> live_allocations{0};

// Set by the write wrapper when it fails a write: from then on no allocation fails,
// since what follows is the report of that failure, not more of the run.
std::atomic<bool> write_fault_met{false};

void* allocate(std::size_t size, bool nothrow = false) {
    if (alloc_armed && !write_fault_met.load()) {
        ++alloc_count;
        if (alloc_count == alloc_fail_at) {
            alloc_failed = true;
            alloc_failed_nothrow = nothrow;
            throw std::bad_alloc();
        }
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    ++live_allocations;
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    --live_allocations;
    std::free(p);
}

}  // namespace

void* replaced_allocate(std::size_t size, bool nothrow) { return allocate(size, nothrow); }
void replaced_release(void* p) noexcept { release(p); }
#include "../lib/replaced_new.hpp"

// ---------------------------------------------------------------------------
// I/O faults through the linker's --wrap: the tool's calls to write, pwrite, read and
// close land here. The writes come from the writer thread or, without one, from the main
// thread, never from both at once; the state is armed before a run starts its thread
// and read after the run has joined it.
namespace {

struct WriteFaults {
    bool armed = false;
    std::size_t count = 0;     // writes so far
    std::size_t fail_at = 0;   // this write fails with ENOSPC (0: none)
    std::size_t short_at = 0;  // this write writes only half its bytes (0: none)
    bool failed = false;
    std::size_t shorts = 0;        // writes cut short
    bool after_short = false;      // the last write was cut short
    bool not_one_line = false;     // a write that did not finish a line held other than one line
    bool continued_badly = false;  // a write after a short one was not its line's rest
    int fd = -1;                   // the descriptor written, i.e. the output
    std::size_t other_fds = 0;
    std::size_t rest = 0;    // bytes of the line cut short that are still to come
    std::uint64_t end = 0;   // bytes written so far: where a pwrite must write
    bool misplaced = false;  // a pwrite at another offset than `end`
};

struct ReadFaults {
    bool armed = false;
    std::size_t count = 0;
    std::size_t fail_at = 0;
    bool failed = false;
};

WriteFaults writes;
ReadFaults reads;
// Closes of the output that fail with EIO: none, the first only (the writer
// thread's copy of the descriptor, when there is a writer thread), or every one.
enum class CloseFaults { none, first, every };
CloseFaults close_faults = CloseFaults::none;
std::atomic<int> output_closes{0};

bool one_line(const char* data, std::size_t n) {
    return n > 0 && data[n - 1] == '\n' && std::memchr(data, '\n', n - 1) == nullptr;
}

}  // namespace

extern "C" {
ssize_t __real_write(int fd, const void* data, std::size_t n);
ssize_t __real_pwrite(int fd, const void* data, std::size_t n, off_t offset);
ssize_t __real_read(int fd, void* data, std::size_t n);
int __real_close(int fd);
}

namespace {

// A write or pwrite of the output, through `real`, which writes the n bytes given.
template <class Real>
ssize_t faulty_write(int fd, const void* data, std::size_t n, Real real) {
    WriteFaults& w = writes;
    if (w.fd < 0) w.fd = fd;
    if (fd != w.fd) ++w.other_fds;
    ++w.count;
    const char* bytes = static_cast<const char*>(data);
    if (w.after_short) {
        if (n != w.rest) w.continued_badly = true;
    } else if (!one_line(bytes, n)) {
        w.not_one_line = true;
    }
    if (w.count == w.fail_at) {
        w.failed = true;
        write_fault_met.store(true);
        errno = ENOSPC;
        return -1;
    }
    const bool cut = w.count == w.short_at && n > 1;
    const ssize_t done = real(cut ? n / 2 : n);
    if (cut) ++w.shorts;
    if (done > 0) w.end += static_cast<std::uint64_t>(done);
    w.after_short = done >= 0 && static_cast<std::size_t>(done) < n;
    w.rest = w.after_short ? n - static_cast<std::size_t>(done) : 0;
    return done;
}

}  // namespace

extern "C" {

ssize_t __wrap_write(int fd, const void* data, std::size_t n) {
    if (!writes.armed) return __real_write(fd, data, n);
    return faulty_write(fd, data, n, [&](std::size_t k) { return __real_write(fd, data, k); });
}

ssize_t __wrap_pwrite(int fd, const void* data, std::size_t n, off_t offset) {
    if (!writes.armed) return __real_pwrite(fd, data, n, offset);
    if (fd == writes.fd || writes.fd < 0)
        if (offset < 0 || static_cast<std::uint64_t>(offset) != writes.end) writes.misplaced = true;
    return faulty_write(fd, data, n,
                        [&](std::size_t k) { return __real_pwrite(fd, data, k, offset); });
}

ssize_t __wrap_read(int fd, void* data, std::size_t n) {
    if (reads.armed && ++reads.count == reads.fail_at) {
        reads.failed = true;
        errno = EIO;
        return -1;
    }
    return __real_read(fd, data, n);
}

int __wrap_close(int fd) {
    if (close_faults != CloseFaults::none && fd == writes.fd &&
        (++output_closes == 1 || close_faults == CloseFaults::every)) {
        __real_close(fd);
        errno = EIO;
        return -1;
    }
    return __real_close(fd);
}
}

// ---------------------------------------------------------------------------
namespace {

namespace fs = std::filesystem;

const char* const case_input =
    "join(emp,dept,site)\n"
    "\n"
    "emp(name, dept)\n"
    "ann,1\n"
    "bob,2\n"
    "cy,1\n"
    "\n"
    "dept(dept, title)\n"
    "1,eng\n"
    "2,ops\n"
    "\n"
    "site(city)\n"
    "leeds\n"
    "york\n";

int failures = 0;

void check(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::cout << "FAILED: " << what << '\n';
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end - pos + 1));  // with its line feed
        pos = end + 1;
    }
    return lines;
}

// The first `k` lines of `text`.
std::string first_lines(const std::string& text, std::size_t k) {
    std::string out;
    for (const std::string& line : lines_of(text)) {
        if (k-- == 0) break;
        out += line;
    }
    return out;
}

// True when `part` is `whole` cut after a line feed (or empty).
bool is_line_prefix(const std::string& part, const std::string& whole) {
    return whole.starts_with(part) && (part.empty() || part.back() == '\n');
}

struct Files {
    fs::path dir, input, output;
    explicit Files(const std::string& content = case_input) {
        dir = fs::temp_directory_path() / ("natjoin-sweeps-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        input = dir / "in.txt";
        output = dir / "out.txt";
        std::ofstream(input, std::ios::binary) << content;
    }
    ~Files() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

class ConsoleBuffer final : public std::streambuf {
public:
    ConsoleBuffer() { setp(data_, data_ + sizeof data_); }
    std::string_view view() const { return {pbase(), static_cast<std::size_t>(pptr() - pbase())}; }

private:
    char data_[8192];
};

struct Run {
    int status;
    std::string console;
    long leaked;  // allocations the run left live
};

Run run(const Files& files, void (*arm)(), void (*disarm)()) {
    std::error_code ignored;
    fs::remove(files.output, ignored);
    const std::string in = files.input.string(), out = files.output.string();
    const char* argv[] = {"natjoin", in.c_str(), out.c_str()};
    Run result{};
    result.console.reserve(4096);  // so that taking the console's text allocates nothing
    const long live_before = live_allocations;
    {
        ConsoleBuffer
            buffer;  // writing to it allocates nothing, so only the tool's allocations fail
        std::ostream console(&buffer);
        arm();
        result.status = natjoin::run_command(3, argv, console);
        disarm();
        result.console.assign(buffer.view());
    }
    result.leaked = live_allocations - live_before;
    return result;
}

std::string reference_output(const Files& files) {
    Run plain = run(
        files, [] {}, [] {});
    check(plain.status == 0 && plain.console.empty(), "the case runs without faults (status " +
                                                          std::to_string(plain.status) + ", \"" +
                                                          plain.console + "\")");
    return read_file(files.output);
}

void sweep_allocation() {
    Files files;
    const std::string expected = reference_output(files);
    run(
        files, [] {}, [] {});  // once more, so that one-time allocations of the library are made
    std::size_t n = 1, steps_named = 0;
    for (;; ++n) {
        static std::size_t at;
        at = n;
        const Run r = run(
            files,
            [] {
                alloc_count = 0;
                alloc_fail_at = at;
                alloc_failed = false;
                alloc_failed_nothrow = false;
                alloc_armed = true;
            },
            [] { alloc_armed = false; });
        const std::string label = "allocation " + std::to_string(n) + ": ";
        check(r.leaked == 0, label + std::to_string(r.leaked) + " allocations leaked");
        if (!alloc_failed || r.status == 0) {
            // No failure, or one that the run did without (a sort's scratch buffer, the
            // writer thread, whose lines are then written on the main thread): the run
            // must then be complete and right.
            check(r.status == 0 && r.console.empty(),
                  label + "the run without a failure did not succeed");
            check(read_file(files.output) == expected,
                  label + "the run without a failure wrote another output");
            if (!alloc_failed) break;
            continue;
        }
        check(r.status == 1, label + "status " + std::to_string(r.status) + ", expected 1");
        const bool one_line = r.console.find('\n') + 1 == r.console.size();
        const bool step_named = r.console.starts_with("natjoin: out of memory: join ") &&
                                r.console.ends_with(" rows\n");
        steps_named += step_named;
        const bool phase_named = r.console.starts_with("natjoin: out of memory while reading ");
        check(one_line && (r.console == "natjoin: out of memory\n" || step_named || phase_named),
              label + "console \"" + r.console + "\"");
        check(is_line_prefix(read_file(files.output), expected),
              label + "the output file is not a line-complete prefix of the full output");
    }
    check(n > 1, "no allocation was made, so none failed");
    check(steps_named > 0, "no failed allocation was reported with the join it was for");
    std::cout << "allocation sweep: " << n - 1 << " allocations failed one at a time ("
              << steps_named << " for the rows of a join), then a full run\n";
}

void arm_writes(std::size_t fail_at, std::size_t short_at) {
    writes = WriteFaults{};
    write_fault_met.store(false);
    writes.fail_at = fail_at;
    writes.short_at = short_at;
    writes.armed = true;
}

// What every run of the write sweeps must show about the writes themselves.
void check_writes(const std::string& label, const Run& r) {
    check(writes.other_fds == 0, label + "the run wrote to more than one descriptor");
    check(!writes.not_one_line, label + "a write held other than one whole line");
    check(!writes.continued_badly,
          label + "a short write was not followed by the rest of its line");
    check(!writes.misplaced, label + "a pwrite was not at the end of the bytes written before it");
    check(r.leaked == 0, label + std::to_string(r.leaked) + " allocations leaked");
}

std::string write_message(const Files& files) {
    return "natjoin: cannot write output \"" + files.output.string() +
           "\": No space left on device\n";
}

void sweep_write() {
    Files files;
    const std::string expected = reference_output(files);
    const std::size_t line_count = lines_of(expected).size();
    std::size_t k = 1;
    for (;; ++k) {
        static std::size_t at;
        at = k;
        const Run r = run(
            files, [] { arm_writes(at, 0); }, [] { writes.armed = false; });
        const std::string label = "write " + std::to_string(k) + ": ";
        check_writes(label, r);
        if (!writes.failed) {
            check(r.status == 0 && r.console.empty(),
                  label + "the run without a failure did not succeed");
            check(read_file(files.output) == expected,
                  label + "the run without a failure wrote another output");
            check(writes.count == line_count, "the full output of " + std::to_string(line_count) +
                                                  " lines took " + std::to_string(writes.count) +
                                                  " writes; expected one write per line");
            break;
        }
        check(r.status == 2, label + "status " + std::to_string(r.status) + ", expected 2");
        check(r.console == write_message(files), label + "console \"" + r.console + "\"");
        check(writes.count == k, label + "the run went on writing after the failed write");
        check(read_file(files.output) == first_lines(expected, k - 1),
              label + "the output file does not hold exactly the first " + std::to_string(k - 1) +
                  " lines");
    }
    check(k - 1 == line_count, "faults were injected at " + std::to_string(k - 1) + " writes of " +
                                   std::to_string(line_count));
    std::cout << "write sweep: " << k - 1 << " writes failed one at a time, then a full run of "
              << line_count << " lines\n";
}

// Line K's write is cut short; the rest of it follows, or fails.
void sweep_short() {
    Files files;
    const std::string expected = reference_output(files);
    const std::vector<std::string> lines = lines_of(expected);
    std::size_t cut_lines = 0;
    for (std::size_t k = 1; k <= lines.size(); ++k) {
        if (lines[k - 1].size() < 2) continue;  // a lone line feed cannot be cut
        ++cut_lines;
        static std::size_t at;
        at = k;
        const std::string label = "short write " + std::to_string(k) + ": ";
        Run r = run(
            files, [] { arm_writes(0, at); }, [] { writes.armed = false; });
        check_writes(label, r);
        check(writes.shorts == 1, label + "the write was not cut short");
        check(r.status == 0 && r.console.empty(), label + "the run did not succeed");
        check(read_file(files.output) == expected, label + "the output is not whole");
        check(writes.count == lines.size() + 1, label + std::to_string(writes.count) +
                                                    " writes for " + std::to_string(lines.size()) +
                                                    " lines and one short write");

        r = run(
            files, [] { arm_writes(at + 1, at); }, [] { writes.armed = false; });
        check_writes(label + "then a failure: ", r);
        check(r.status == 2 && r.console == write_message(files),
              label + "then a failure: status " + std::to_string(r.status) + ", console \"" +
                  r.console + "\"");
        check(read_file(files.output) == first_lines(expected, k - 1),
              label + "then a failure: the file is not cut back to the first " +
                  std::to_string(k - 1) + " lines");
    }
    check(cut_lines > 0, "no line was long enough to be cut short");
    std::cout << "short write sweep: " << cut_lines
              << " lines cut short, each finished and each failed\n";
}

void sweep_order() {
    const std::string content = "join(a,b)\n\na(x, y)\n1,p\n2,q\n\nb(y, z)\nq,u\nq,v,w\n";
    Files files(content);
    Run plain = run(
        files, [] {}, [] {});
    const std::string before_fault = read_file(files.output);
    check(plain.status == 1 &&
              plain.console.ends_with(":9: row has 3 values but table \"b\" has 2 columns\n"),
          "order: the plain run reports the bad row (\"" + plain.console + "\")");
    const std::size_t lines = lines_of(before_fault).size();
    std::size_t runs = 0;
    for (std::size_t k = 1; k <= lines + 1; ++k) {
        for (std::size_t n = 0;; ++n) {  // n = 0: no allocation fails
            static std::size_t write_at, alloc_at;
            write_at = k;
            alloc_at = n;
            const Run r = run(
                files,
                [] {
                    arm_writes(write_at, 0);
                    alloc_count = 0;
                    alloc_fail_at = alloc_at;
                    alloc_failed = false;
                    alloc_armed = true;
                },
                [] {
                    alloc_armed = false;
                    writes.armed = false;
                });
            ++runs;
            const std::string label =
                "order: write " + std::to_string(k) + ", allocation " + std::to_string(n) + ": ";
            const std::string file = read_file(files.output);
            check(r.leaked == 0, label + std::to_string(r.leaked) + " allocations leaked");
            if (writes.failed) {
                // Line k was handed over before anything else went wrong.
                check(r.status == 2 && r.console == write_message(files),
                      label + "status " + std::to_string(r.status) + ", console \"" + r.console +
                          "\"");
                check(file == first_lines(before_fault, k - 1),
                      label + "the file is not the first k-1 lines");
            } else if (alloc_failed && r.console.starts_with("natjoin: out of memory")) {
                check(r.status == 1, label + "status " + std::to_string(r.status));
                check(is_line_prefix(file, before_fault),
                      label + "the file is not a prefix of the lines before the fault");
            } else {  // no fault met, or one the run did without
                check(r.status == 1 && r.console == plain.console,
                      label + "console \"" + r.console + "\"");
                check(file == before_fault, label + "the file is not the lines before the bad row");
            }
            if (n > 0 && !alloc_failed) break;
        }
    }
    std::cout << "order sweep: " << runs
              << " runs with a failed write, a failed allocation and a bad row\n";
}

void check_close() {
    Files files;
    reference_output(files);
    for (const CloseFaults faults : {CloseFaults::every, CloseFaults::first}) {
        static CloseFaults armed;
        armed = faults;
        const std::string label =
            faults == CloseFaults::every ? "failed closes: " : "failed first close: ";
        const Run r = run(
            files,
            [] {
                arm_writes(0, 0);
                output_closes = 0;
                close_faults = armed;
            },
            [] {
                writes.armed = false;
                close_faults = CloseFaults::none;
            });
        check(writes.fd >= 0, label + "the run wrote nothing");
        check(output_closes >= 1, label + "the output was not closed");
        check(r.status == 2, label + "status " + std::to_string(r.status) + ", expected 2");
        check(r.console == "natjoin: cannot write output \"" + files.output.string() +
                               "\": Input/output error\n",
              label + "console \"" + r.console + "\"");
        check(r.leaked == 0, label + std::to_string(r.leaked) + " allocations leaked");
    }
    std::cout << "close check: done\n";
}

void sweep_read() {
    std::string content = case_input;
    content += "\nlong(k)\n";
    for (int row = 0; row < 20000; ++row) content += std::to_string(row) + "\n";
    Files files(content);
    reference_output(files);
    run(
        files,
        [] {
            reads = ReadFaults{true, 0, 0, false};
        },
        [] { reads.armed = false; });
    const std::size_t read_count = reads.count;
    const std::string message =
        "natjoin: cannot read input \"" + files.input.string() + "\": Input/output error\n";
    std::size_t k = 1;
    for (;; ++k) {
        static std::size_t at;
        at = k;
        const Run r = run(
            files,
            [] {
                reads = ReadFaults{true, 0, at, false};
            },
            [] { reads.armed = false; });
        const std::string label = "read " + std::to_string(k) + ": ";
        check(r.leaked == 0, label + std::to_string(r.leaked) + " allocations leaked");
        if (!reads.failed) {
            check(r.status == 0 && r.console.empty(),
                  label + "the run without a failure did not succeed");
            break;
        }
        check(r.status == 2, label + "status " + std::to_string(r.status) + ", expected 2");
        check(r.console == message, label + "console \"" + r.console + "\"");
        check(read_file(files.output).empty(), label + "the output file is not empty");
    }
    check(read_count > 0 && k - 1 == read_count, "faults were injected at " +
                                                     std::to_string(k - 1) + " reads of " +
                                                     std::to_string(read_count));
    std::cout << "read sweep: " << k - 1 << " reads failed one at a time, then a full run\n";
}

}  // namespace

int main(int argc, char** argv) {
    natjoin::fix_join_hash_key(0x6a09e667f3bcc908ULL);  // so that every run hashes alike
    const std::string which = argc == 2 ? argv[1] : "";
    if (which == "allocation") {
        sweep_allocation();
    } else if (which == "write") {
        sweep_write();
    } else if (which == "order") {
        sweep_order();
    } else if (which == "short") {
        sweep_short();
    } else if (which == "close") {
        check_close();
    } else if (which == "read") {
        sweep_read();
    } else {
        std::cout << "usage: natjoin_sweeps allocation|write|short|order|close|read\n";
        return 2;
    }
    std::cout << (failures == 0 ? "passed\n" : std::to_string(failures) + " checks failed\n");
    return failures == 0 ? 0 : 1;
}
