// Opening and checking the files, reading the input whole, and turning every
// failure into one line on the console and an exit status.
#include "command.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "evaluate.hpp"
#include "output_file.hpp"
#include "progress.hpp"
#include "quote.hpp"
#include "run_error.hpp"
#include "table.hpp"
#include "terminal.hpp"

namespace natjoin {
namespace {

// Takes one natjoin command from its arguments to its exit status. run_command answers the help
// and version options itself and otherwise passes the two paths to run_files, which opens both
// files, reads the input into one shared string and gives that to evaluate with the open output.
// The console stream is not passed down, so failures travel up to run_command as exceptions.
constexpr const char* usage = "Usage: natjoin INPUT OUTPUT";
constexpr const char* description =
    "Reads the query line \"join(T1,T2,...)\" and the tables of INPUT, writes every table\n"
    "to OUTPUT with its columns in sorted order, then the natural join of the named tables\n"
    "(a cross product where two tables share no column), named \"result\".\n"
    "Exit status: 0 done, 1 the input cannot be evaluated, 2 a file cannot be used.";

struct InputFile {
    std::FILE* file = nullptr;
    ~InputFile() {
        if (file) std::fclose(file);
    }
};

bool is_directory(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

// Compares the files themselves, not the spelling of the paths, so a link to the input is caught
// too. An output that does not exist yet gives false, and the run goes on.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ignored;
    return std::filesystem::equivalent(a, b, ignored);
}

std::shared_ptr<const std::string> read_whole(std::FILE* file, const std::string& path,
                                              Progress& progress) {
    auto bytes = std::make_shared<std::string>();
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path, ignored);
    progress.start(Progress::Step::reading);
    // The size is only a hint for the buffer and the progress total. On an error, as for a pipe,
    // file_size returns the largest value of its type, which must not reach reserve; the string
    // then grows as the loop reads.
    if (!ignored) {
        bytes->reserve(size);
        progress.expect(size);
    }
    char chunk[1 << 16];
    std::size_t got;
    errno = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes->append(chunk, got);
        progress.add(got);
    }
    // fread returns 0 both at the end and on a fault, and ferror tells them apart. EIO stands in
    // where errno is still 0.
    if (std::ferror(file))
        throw RunError(exit_file_fault, "natjoin: cannot read input " + quote_path(path) + ": " +
                                            std::generic_category().message(errno ? errno : EIO));
    return bytes;
}

void run_files(const std::string& input_path, const std::string& output_path, Progress& progress) {
    InputFile input;
    // On Linux fopen can open a directory and only the reads fail, so a directory is treated as a
    // file that was not found.
    input.file = is_directory(input_path) ? nullptr : std::fopen(input_path.c_str(), "rb");
    // Emptying the output first would destroy the input before it is read.
    if (same_file(input_path, output_path))
        throw RunError(exit_file_fault, "natjoin: " + quote_path(output_path) +
                                            " is the same file as the input " +
                                            quote_path(input_path) + "; refusing to overwrite it");
    OutputFile output(output_path);
    // Both opens are tried before either failure is reported; if both fail, the message is about
    // the input.
    const bool output_open = output.open();
    if (!input.file) throw RunError(exit_file_fault, "Sorry, cannot find the specified file");
    if (!output_open) throw RunError(exit_file_fault, output.failure("open"));

    evaluate(read_whole(input.file, input_path, progress), input_path, output, progress);
    std::fclose(input.file);
    // Keeps the destructor from closing the file a second time.
    input.file = nullptr;
    output.close();
}

}  // namespace

int run_command(int argc, const char* const argv[], std::ostream& console) {
    const std::string_view first = argc > 1 ? argv[1] : "";  // allocates nothing outside the try
    // Options count only as the sole argument: "natjoin --help out" takes --help as the input's
    // path.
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
    try {
        // The progress line is cleared when `progress` goes, so before any message below.
        StderrTerminal terminal;
        // The terminal is declared first so that it outlives the progress object, which is given
        // its address.
        Progress progress(stderr_is_own_terminal(argv[1], argv[2]) ? &terminal : nullptr);
        run_files(argv[1], argv[2], progress);
        return exit_ok;
    } catch (const RunError& error) {
        console << error.what() << '\n' << std::flush;
        return error.status();
    } catch (const JoinTooLarge& error) {
        char rows[32];
        console << "natjoin: out of memory";
        if (!error.step.empty())
            console << ": " << error.step << " has "
                    << std::string_view(rows, write_grouped(rows, error.rows())) << " rows";
        console << '\n' << std::flush;
        return exit_bad_input;
    } catch (const std::bad_alloc&) {
        console << "natjoin: out of memory\n" << std::flush;
        return exit_bad_input;
    } catch (const std::length_error&) {
        // Strings and vectors throw this when asked to grow past max_size, so it is reported like
        // a failed allocation.
        console << "natjoin: out of memory\n" << std::flush;
        return exit_bad_input;
    }
}

}  // namespace natjoin
