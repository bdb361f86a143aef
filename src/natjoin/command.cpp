// Opening and checking the files, reading the input whole, and turning every
// failure into one line on the console and an exit status.
#include "natjoin/command.hpp"

#include <memory>
#include <new>
#include <string>

#include "core/command_line.hpp"
#include "core/quote.hpp"
#include "core/run_error.hpp"
#include "output/echo_threads.hpp"
#include "output/progress.hpp"
#include "output/writer_thread.hpp"
#include "system/input_file.hpp"
#include "system/output_file.hpp"
#include "system/signals.hpp"
#include "system/terminal.hpp"

namespace natjoin {
namespace {

constexpr CommandHelp help{
    .program = "natjoin",
    .usage = "Usage: natjoin INPUT OUTPUT",
    .description =
        "Reads the query line \"join(T1,T2,...)\" and the tables of INPUT, writes every table\n"
        "to OUTPUT with its columns in sorted order, then the natural join of the named tables\n"
        "(a cross product where two tables share no column), named \"result\".\n"
        "Exit status: 0 done, 1 the input cannot be evaluated, 2 a file cannot be used.",
    .options =
        "  -h, --help     show this help and exit\n"
        "      --version  show the version and the licence, and exit\n"
        "      --         the next two arguments are the paths, even when they start\n"
        "                 with \"-\"; a path such as \"-v\" may also be written \"./-v\"\n",
    .version = NATJOIN_VERSION,
    .copyright = NATJOIN_COPYRIGHT,
};

// The lines go to the file through the writer. Before any message it has written
// every line handed to it; a failed write of one of those lines comes first in the
// output's order, so it is the fault reported. After a stop signal the file keeps
// whole lines only; a writer held up by a reader that has stopped is left as it is,
// and the process ends at once.
void write_output(std::shared_ptr<const std::string> bytes, const std::string& input_path,
                  OutputFile& output, Progress& progress, const RunSettings& settings) {
    WriterThread writer(output, &progress);
    EchoThreads sink(writer, &progress);
    try {
        evaluate(std::move(bytes), input_path, sink, progress, settings);
        sink.finish();
    } catch (const RunStopped& stop) {
        if (!sink.end_on_stop()) {
            progress.clear();
            end_as_signal(stop.signal);
        }
        throw;
    } catch (...) {
        sink.finish();
        throw;
    }
    throw_if_stopped();
}

[[noreturn]] void refuse_same_file(const std::string& input_path, const std::string& output_path) {
    throw RunError(exit_file_fault, "natjoin: " + quote_path(output_path) +
                                        " is the same file as the input " + quote_path(input_path) +
                                        "; refusing to overwrite it");
}

// The output is opened without emptying it and compared with the input as opened, so
// that neither a second name for the input nor a path swapped meanwhile can make the
// run empty its own input.
void run_files(const std::string& input_path, const std::string& output_path, Progress& progress,
               const RunSettings& settings) {
    InputFile input("natjoin", input_path);
    OutputFile output("natjoin", output_path);
    const bool output_open = output.open();
    if (input.is_open()) {
        const FileId output_id = output_open ? output.id() : file_id_of(output_path);
        if (input.id().same_as(output_id)) refuse_same_file(input_path, output_path);
    }
    const bool output_empty = output_open && output.empty();
    if (!input.is_open()) throw InputFile::not_found();
    if (!output_empty) throw RunError(exit_file_fault, output.failure("open"));

    progress.start(Progress::Step::reading);
    auto bytes = [&] {
        try {
            return input.read_whole(progress);
        } catch (const std::bad_alloc&) {
            throw out_of_memory_while("natjoin", "reading the input", input.bytes_read());
        }
    }();
    input.close();
    write_output(std::move(bytes), input_path, output, progress, settings);
    output.close();
}

// Where the two paths start in argv: after `--` when that is first. 0 for any other
// first argument that looks like an option, since taken as a path it would be one
// of the files (a slip such as `natjoin -v keep.txt` would empty keep.txt).
int first_path(int argc, const char* const argv[]) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "--") return 2;
    return first.size() > 1 && first.starts_with('-') ? 0 : 1;
}

}  // namespace

int run_command(int argc, const char* const argv[], std::ostream& console,
                const RunSettings& settings) {
    if (print_help_or_version(argc, argv, help, console)) return exit_ok;
    const int paths = first_path(argc, argv);
    if (paths == 0) console << "natjoin: unknown option " << quote(argv[1]) << '\n';
    if (paths == 0 || argc < paths + 2) {
        console << help.usage << '\n' << std::flush;
        return exit_file_fault;
    }
    install_signal_handling();
    try {
        return report_failures(console, "natjoin", [&] {
            // The progress line is cleared when `progress` goes, so before any message.
            StderrTerminal terminal;
            const char* const input = argv[paths];
            const char* const output = argv[paths + 1];
            Progress progress(stderr_is_own_terminal(input, output) ? &terminal : nullptr);
            run_files(input, output, progress, settings);
            return int{exit_ok};
        });
    } catch (const RunStopped& stop) {
        end_as_signal(stop.signal);
    }
}

}  // namespace natjoin
