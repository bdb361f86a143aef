// Failure sweeps: one small end-to-end case (two joins over three tables, the last a
// cross product) is run through natjoin::run_command again and again, each time with
// one fault injected at a later point, until a run completes without meeting it.
//
//   natjoin_sweeps allocation  the Nth memory allocation throws std::bad_alloc, for
//                              every N: status 1, the one line "natjoin: out of memory"
//                              (for a join's rows, with ": join K of 3 (...) has N rows"),
//                              nothing leaked, the output file only complete lines
//                              (a failed nothrow allocation may be done without: the
//                              run must then succeed with the full output).
//   natjoin_sweeps write       the Kth write to a file fails with ENOSPC, for every K:
//                              status 2, "natjoin: cannot write output ...", and the
//                              output file holds exactly the first K-1 lines. Also
//                              checks that every output line is one write.
//   natjoin_sweeps close       closing the output fails with EIO: status 2.
//   natjoin_sweeps read        the Kth read of the input fails (the input is big enough
//                              for several reads), for every K: status 2,
//                              "natjoin: cannot read input ...", nothing written.
//
// Allocations are counted by replacing the global operator new in this executable;
// writes, reads and closes by linking it with -Wl,--wrap=fwrite,--wrap=fread,
// --wrap=fclose (tests/CMakeLists.txt), so that the tool itself stays untouched.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "command.hpp"
#include "join_hash_key.hpp"

// ---------------------------------------------------------------------------
// Allocation counting. While `alloc_armed`, allocation number `alloc_fail_at`
// (counting from 1) throws std::bad_alloc; `live_allocations` counts blocks in use.
namespace {

bool alloc_armed = false;
std::size_t alloc_count = 0;
std::size_t alloc_fail_at = 0;  // 0: never
bool alloc_failed = false;
bool alloc_failed_nothrow = false;  // the failed one was a nothrow new, which returned null
long live_allocations = 0;

void* allocate(std::size_t size, bool nothrow = false) {
    if (alloc_armed) {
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

void* replaced_allocate(std::size_t size, bool nothrow) {
    return allocate(size, nothrow);
}
void replaced_release(void* p) noexcept { release(p); }
#include "../replaced_new.hpp"

// ---------------------------------------------------------------------------
// I/O faults through the linker's --wrap: calls the tool makes to fwrite, fread and
// fclose land here. While armed, call number `fail_at` (counting from 1) fails.
namespace {

struct IoFault {
    bool armed = false;
    std::size_t count = 0;
    std::size_t fail_at = 0;  // 0: never
    bool failed = false;
    void arm(std::size_t at) { *this = IoFault{true, 0, at, false}; }
    bool hit() { return armed && ++count == fail_at && (failed = true); }
};

IoFault write_fault, read_fault;
bool fail_output_close = false;
std::FILE* written_stream = nullptr;  // the stream the tool writes, i.e. the output
std::size_t streams_written = 0;

}  // namespace

extern "C" {
std::size_t __real_fwrite(const void* data, std::size_t size, std::size_t n, std::FILE* stream);
std::size_t __real_fread(void* data, std::size_t size, std::size_t n, std::FILE* stream);
int __real_fclose(std::FILE* stream);

std::size_t __wrap_fwrite(const void* data, std::size_t size, std::size_t n, std::FILE* stream) {
    if (write_fault.armed && stream != written_stream) {
        written_stream = stream;
        ++streams_written;
    }
    if (write_fault.hit()) {
        errno = ENOSPC;
        return 0;
    }
    return __real_fwrite(data, size, n, stream);
}

std::size_t __wrap_fread(void* data, std::size_t size, std::size_t n, std::FILE* stream) {
    // A read after the end of the file was seen does no I/O, so it cannot fail.
    if (!std::feof(stream) && read_fault.hit()) {
        // A real read error on the stream: its descriptor now names a directory, so the
        // read fails (EISDIR) and the stream's error indicator is set.
        const int directory = ::open("/", O_RDONLY | O_DIRECTORY);
        if (directory < 0 || ::dup2(directory, ::fileno(stream)) < 0) std::abort();
        ::close(directory);
    }
    return __real_fread(data, size, n, stream);
}

int __wrap_fclose(std::FILE* stream) {
    if (fail_output_close && stream == written_stream) {
        __real_fclose(stream);
        errno = EIO;
        return EOF;
    }
    return __real_fclose(stream);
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
        std::ostringstream console;
        arm();
        result.status = natjoin::run_command(3, argv, console);
        disarm();
        result.console.assign(console.view());
    }
    result.leaked = live_allocations - live_before;
    return result;
}

std::string reference_output(const Files& files) {
    Run plain = run(files, [] {}, [] {});
    check(plain.status == 0 && plain.console.empty(), "the case runs without faults (status " +
                                                          std::to_string(plain.status) + ", \"" +
                                                          plain.console + "\")");
    return read_file(files.output);
}

void sweep_allocation() {
    Files files;
    const std::string expected = reference_output(files);
    run(files, [] {}, [] {});  // once more, so that one-time allocations of the library are made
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
        if (!alloc_failed || (alloc_failed_nothrow && r.status == 0)) {
            // No failure, or a nothrow allocation whose caller did without it (such as a
            // sort's scratch buffer): the run must then be complete and right.
            check(r.status == 0 && r.console.empty(), label + "the run without a failure did not succeed");
            check(read_file(files.output) == expected, label + "the run without a failure wrote another output");
            if (!alloc_failed) break;
            continue;
        }
        check(r.status == 1, label + "status " + std::to_string(r.status) + ", expected 1");
        const bool one_line = r.console.find('\n') + 1 == r.console.size();
        const bool step_named = r.console.starts_with("natjoin: out of memory: join ") &&
                                r.console.ends_with(" rows\n");
        steps_named += step_named;
        check(one_line && (r.console == "natjoin: out of memory\n" || step_named),
              label + "console \"" + r.console + "\"");
        check(is_line_prefix(read_file(files.output), expected),
              label + "the output file is not a line-complete prefix of the full output");
    }
    check(steps_named > 0, "no failed allocation was reported with the join it was for");
    std::cout << "allocation sweep: " << n - 1 << " allocations failed one at a time (" << steps_named
              << " for the rows of a join), then a full run\n";
}

void sweep_write() {
    Files files;
    const std::string expected = reference_output(files);
    const std::size_t line_count = lines_of(expected).size();
    const std::string message = "natjoin: cannot write output \"" + files.output.string() +
                                "\": No space left on device\n";
    std::size_t k = 1;
    for (;; ++k) {
        static std::size_t at;
        at = k;
        streams_written = 0;
        written_stream = nullptr;
        const Run r = run(files, [] { write_fault.arm(at); }, [] { write_fault.armed = false; });
        const std::string label = "write " + std::to_string(k) + ": ";
        check(streams_written == 1, label + "the run wrote to " + std::to_string(streams_written) + " streams");
        check(r.leaked == 0, label + std::to_string(r.leaked) + " allocations leaked");
        if (!write_fault.failed) {
            check(r.status == 0 && r.console.empty(), label + "the run without a failure did not succeed");
            check(read_file(files.output) == expected, label + "the run without a failure wrote another output");
            check(write_fault.count == line_count, "the full output of " + std::to_string(line_count) +
                                                       " lines took " + std::to_string(write_fault.count) +
                                                       " writes; expected one write per line");
            break;
        }
        check(r.status == 2, label + "status " + std::to_string(r.status) + ", expected 2");
        check(r.console == message, label + "console \"" + r.console + "\"");
        check(write_fault.count == k, label + "the run went on writing after the failed write");
        check(read_file(files.output) == first_lines(expected, k - 1),
              label + "the output file does not hold exactly the first " + std::to_string(k - 1) + " lines");
    }
    std::cout << "write sweep: " << k - 1 << " writes failed one at a time, then a full run of "
              << line_count << " lines\n";
}

void check_close() {
    Files files;
    const std::string expected = reference_output(files);
    streams_written = 0;
    written_stream = nullptr;
    const Run r = run(
        files,
        [] {
            write_fault.arm(0);
            fail_output_close = true;
        },
        [] {
            write_fault.armed = false;
            fail_output_close = false;
        });
    check(r.status == 2, "failed close: status " + std::to_string(r.status) + ", expected 2");
    check(r.console == "natjoin: cannot write output \"" + files.output.string() + "\": Input/output error\n",
          "failed close: console \"" + r.console + "\"");
    check(r.leaked == 0, "failed close: " + std::to_string(r.leaked) + " allocations leaked");
    std::cout << "close check: done\n";
}

void sweep_read() {
    // Big enough that the input takes several reads.
    std::string content = case_input;
    content += "\nlong(k)\n";
    for (int row = 0; row < 20000; ++row) content += std::to_string(row) + "\n";
    Files files(content);
    reference_output(files);
    const std::string message = "natjoin: cannot read input \"" + files.input.string() + "\": Is a directory\n";
    std::size_t k = 1;
    for (;; ++k) {
        static std::size_t at;
        at = k;
        const Run r = run(files, [] { read_fault.arm(at); }, [] { read_fault.armed = false; });
        const std::string label = "read " + std::to_string(k) + ": ";
        check(r.leaked == 0, label + std::to_string(r.leaked) + " allocations leaked");
        if (!read_fault.failed) {
            check(k > 1, "the input was read without calling fread; the read fault was never injected");
            check(r.status == 0 && r.console.empty(), label + "the run without a failure did not succeed");
            break;
        }
        check(r.status == 2, label + "status " + std::to_string(r.status) + ", expected 2");
        check(r.console == message, label + "console \"" + r.console + "\"");
        check(read_file(files.output).empty(), label + "the output file is not empty");
    }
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
    } else if (which == "close") {
        check_close();
    } else if (which == "read") {
        sweep_read();
    } else {
        std::cout << "usage: natjoin_sweeps allocation|write|close|read\n";
        return 2;
    }
    std::cout << (failures == 0 ? "passed\n" : std::to_string(failures) + " checks failed\n");
    return failures == 0 ? 0 : 1;
}
