// Opening and checking the files, reading the input whole, and turning every
// failure into one line on the console and an exit status.
#include "natjoin/command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "core/quote.hpp"
#include "core/run_error.hpp"
#include "core/table.hpp"
#include "natjoin/evaluate.hpp"
#include "output/progress.hpp"
#include "output/writer_thread.hpp"
#include "system/output_file.hpp"
#include "system/terminal.hpp"

namespace natjoin {
namespace {

constexpr const char* usage = "Usage: natjoin INPUT OUTPUT";
constexpr const char* description =
    "Reads the query line \"join(T1,T2,...)\" and the tables of INPUT, writes every table\n"
    "to OUTPUT with its columns in sorted order, then the natural join of the named tables\n"
    "(a cross product where two tables share no column), named \"result\".\n"
    "Exit status: 0 done, 1 the input cannot be evaluated, 2 a file cannot be used.";

struct InputFile {
    int fd = -1;
    ~InputFile() {
        if (fd >= 0) ::close(fd);
    }
};

bool is_directory(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ignored;
    return std::filesystem::equivalent(a, b, ignored);
}

// Reads straight into the buffer that the tables then point into; a regular file
// is read in one call, with one byte to spare for the read that finds the end.
std::shared_ptr<const std::string> read_whole(int fd, const std::string& path, Progress& progress) {
    auto bytes = std::make_shared<std::string>();
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    progress.start(Progress::Step::reading);
    if (sized) progress.expect(static_cast<std::size_t>(st.st_size));
    bytes->resize(sized ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t{1} << 16);
    std::size_t size = 0;
    for (;;) {
        if (size == bytes->size()) bytes->resize(2 * size);
        const ssize_t n = ::read(fd, bytes->data() + size, bytes->size() - size);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw RunError(exit_file_fault, "natjoin: cannot read input " + quote_path(path) +
                                                ": " + std::generic_category().message(errno));
        size += static_cast<std::size_t>(n);
        progress.add(static_cast<std::size_t>(n));
    }
    bytes->resize(size);
    return bytes;
}

// The lines go to the file from a writer thread. Before any message the thread has
// written every line handed to it; a failed write of one of those lines comes first
// in the output's order, so it is the fault reported.
void write_output(std::shared_ptr<const std::string> bytes, const std::string& input_path,
                  OutputFile& output, Progress& progress) {
    WriterThread writer(output);
    try {
        evaluate(std::move(bytes), input_path, writer, progress);
    } catch (...) {
        writer.finish();
        throw;
    }
    writer.finish();
}

void run_files(const std::string& input_path, const std::string& output_path, Progress& progress) {
    InputFile input;
    input.fd = is_directory(input_path) ? -1 : ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
    // Emptying the output first would destroy the input before it is read.
    if (same_file(input_path, output_path))
        throw RunError(exit_file_fault, "natjoin: " + quote_path(output_path) +
                                            " is the same file as the input " +
                                            quote_path(input_path) + "; refusing to overwrite it");
    OutputFile output(output_path);
    const bool output_open = output.open();
    if (input.fd < 0) throw RunError(exit_file_fault, "Sorry, cannot find the specified file");
    if (!output_open) throw RunError(exit_file_fault, output.failure("open"));

    auto bytes = read_whole(input.fd, input_path, progress);
    ::close(input.fd);
    input.fd = -1;
    write_output(std::move(bytes), input_path, output, progress);
    output.close();
}

}  // namespace

int run_command(int argc, const char* const argv[], std::ostream& console) {
    const std::string_view first = argc > 1 ? argv[1] : "";  // allocates nothing outside the try
    if (argc == 2 && (first == "-h" || first == "--help")) {
        console << usage << '\n' << description << '\n' << std::flush;
        return exit_ok;
    }
    if (argc == 2 && first == "--version") {
        console << "natjoin " NATJOIN_VERSION "\n" << std::flush;
        return exit_ok;
    }
    if (argc < 3) {
        console << usage << '\n' << std::flush;
        return exit_file_fault;
    }
    return report_failures(console, "natjoin", [&] {
        try {
            // The progress line is cleared when `progress` goes, so before any message.
            StderrTerminal terminal;
            Progress progress(stderr_is_own_terminal(argv[1], argv[2]) ? &terminal : nullptr);
            run_files(argv[1], argv[2], progress);
            return int{exit_ok};
        } catch (const JoinTooLarge& error) {
            if (error.step.empty()) throw;
            char rows[32];
            console << "natjoin: out of memory: " << error.step << " has "
                    << std::string_view(rows, write_grouped(rows, error.rows())) << " rows\n"
                    << std::flush;
            return int{exit_bad_input};
        }
    });
}

}  // namespace natjoin
