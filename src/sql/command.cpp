// Options come anywhere among the two paths. The input is read once, into a temporary folder
// beside DIR that is renamed to DIR only when all of it has been read and checked.
#include "sql/command.hpp"

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/command_line.hpp"
#include "core/quote.hpp"
#include "core/run_control.hpp"
#include "core/run_error.hpp"
#include "sql/convert.hpp"
#include "sql/engine.hpp"
#include "sql/script.hpp"
#include "system/input_file.hpp"
#include "system/memory.hpp"
#include "system/signals.hpp"
#include "system/staging_folder.hpp"

namespace natjoin {
namespace {

// The usage line and the --engine option's lines, with the names from the engine table.
std::string usage_line() {
    return "Usage: natjoin-sql [--engine " + engine_names("|", "|") + "] INPUT DIR";
}
std::string engine_option() {
    std::string text = "      --engine NAME  the engine the script is for:", line;
    std::string words = engine_names(", ", " or ") + "; also --engine=NAME";
    words.insert(words.find(','), " (the default)");
    std::size_t width = text.size();
    for (std::size_t start = 0; start < words.size();) {
        std::size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        if (width + 1 + (end - start) > 86) {
            text += "\n                    ";
            width = 20;
        }
        text += ' ';
        text.append(words, start, end - start);
        width += 1 + end - start;
        start = end + 1;
    }
    return text + "\n";
}

const CommandHelp& help() {
    static const std::string usage = usage_line();
    static const std::string options =
        engine_option() +
        "      --             the arguments after it are paths\n"
        "  -h, --help         show this help and exit\n"
        "      --version      show the version and the licence, and exit\n";
    static const CommandHelp help{
        .program = "natjoin-sql",
        .usage = usage,
        .description =
            "Checks INPUT as natjoin does and writes into DIR (a new or empty folder) the tables\n"
            "of its query as CSV files t1.csv, t2.csv, ..., a script for the engine (default\n"
            "sqlite) and README.txt. Run from DIR with the engine's client, the script writes\n"
            "result.csv: natjoin's result, its column names first.\n"
            "Exit status: 0 done, 1 the input cannot be evaluated, 2 a file cannot be used or\n"
            "the command line is wrong.",
        .options = options,
        .version = NATJOIN_VERSION,
        .copyright = NATJOIN_COPYRIGHT,
    };
    return help;
}

struct Arguments {
    const Engine* engine = engines().front();
    std::vector<std::string> paths;
    std::string_view answer;  // -h, --help or --version, which is answered instead
};

// A mistake on the command line: what is wrong, then where to read how it goes.
RunError usage_error(const std::string& what) {
    return RunError(exit_file_fault, "natjoin-sql: " + what + "\nTry 'natjoin-sql --help'");
}

const Engine* engine_argument(std::string_view name) {
    if (const Engine* engine = engine_named(name)) return engine;
    throw RunError(exit_file_fault, "natjoin-sql: unknown engine " + quote(name) +
                                        "; --engine takes " + engine_names(", ", " or "));
}

void check_paths(const std::vector<std::string>& paths) {
    if (paths.empty()) throw usage_error("missing INPUT and DIR");
    if (paths.size() == 1) throw usage_error("missing DIR, the folder to write into");
    if (paths.size() > 2) throw usage_error("one argument too many: " + quote(paths[2]));
}

// Options may come before, between or after the two paths, as GNU tools take them;
// after `--` every argument is a path. The first mistake throws RunError (status 2).
Arguments parse_arguments(int argc, const char* const argv[]) {
    Arguments arguments;
    bool options = true;
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        if (!options || arg == "-" || !arg.starts_with('-')) {
            arguments.paths.emplace_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "--engine") {
            if (k + 1 == argc) throw usage_error("option \"--engine\" needs an engine's name");
            arguments.engine = engine_argument(argv[++k]);
        } else if (arg.starts_with("--engine=")) {
            arguments.engine = engine_argument(arg.substr(9));
        } else if (arg == "-h" || arg == "--help" || arg == "--version") {
            arguments.answer = arg;
            return arguments;
        } else {
            throw usage_error("unknown option " + quote(arg));
        }
    }
    check_paths(arguments.paths);
    return arguments;
}

// Whether the input's path gives it again, from its start: a regular file, not named
// through one of the process's descriptors (/dev/stdin, /dev/fd/N, /proc/self/fd/N).
bool read_again(const InputFile& input) {
    const std::string& path = input.path();
    return input.id().regular && !path.starts_with("/dev/") && !path.starts_with("/proc/");
}

// natjoin-sql draws no progress line, so its run control only looks for a stop signal
// at each tick, as natjoin's progress line does.
class StopControl final : public RunControl {
public:
    void tick(std::size_t) override { throw_if_stopped(); }
    void waiting() override {}
    bool wants_total() const override { return false; }
    void expect(std::size_t) override {}
    std::uint64_t memory_available() override { return available_memory_now(); }
};

void run_conversion(const Arguments& arguments) {
    const std::string& input_path = arguments.paths[0];
    const std::string dir = target_folder(arguments.paths[1]);
    check_target_folder(dir);
    InputFile input("natjoin-sql", input_path);
    if (!input.is_open()) throw InputFile::not_found();

    StagingFolder folder(dir);
    StopControl control;
    ChunkedLines lines(input, &control);
    const Conversion conversion = write_tables(lines, input_path, folder, *arguments.engine);
    // After natjoin's checks, as its refusals come first; the folder goes with the throw.
    const std::string refusal =
        engine_refusal(*arguments.engine, conversion.query, conversion.tables);
    if (!refusal.empty()) throw RunError(exit_bad_input, refusal);
    const Engine& engine = *arguments.engine;
    folder.write_whole_file(engine.script_file,
                            engine_script(engine, conversion.query, conversion.tables));
    if (engine.runner_file) folder.write_whole_file(engine.runner_file, engine.write_runner());
    folder.write_whole_file("README.txt",
                            readme_text(engine, input_path, read_again(input), conversion.tables));
    folder.publish();
}

}  // namespace

int run_sql_command(int argc, const char* const argv[], std::ostream& console) {
    try {
        return report_failures(console, "natjoin-sql", [&] {
            const Arguments arguments = parse_arguments(argc, argv);
            if (print_help_or_version(arguments.answer, help(), console)) return int{exit_ok};
            // Before anything else: "" names no folder, which would be found out only at
            // the rename, after the whole input has been read.
            if (arguments.paths[1].empty())
                throw RunError(exit_file_fault,
                               "natjoin-sql: DIR is empty (\"\"), which names no folder; name a "
                               "new folder or an empty one");
            install_signal_handling();
            run_conversion(arguments);
            return int{exit_ok};
        });
    } catch (const RunStopped& stop) {
        end_as_signal(stop.signal);  // the staging folder went as the run unwound
    }
}

}  // namespace natjoin
