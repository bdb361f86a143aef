// Options come before the two paths. The input is read once, into a temporary folder
// beside DIR that is renamed to DIR only when all of it has been read and checked.
#include "sql/command.hpp"

#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/run_error.hpp"
#include "sql/convert.hpp"
#include "sql/script.hpp"
#include "system/staging_folder.hpp"

namespace natjoin {
namespace {

constexpr const char* usage = "Usage: natjoin-sql [--engine sqlite|duckdb|postgres] INPUT DIR";
constexpr const char* description =
    "Checks INPUT as natjoin does and writes into DIR (a new or empty folder) the tables\n"
    "of its query as CSV files t1.csv, t2.csv, ..., a script query.sql for the engine\n"
    "(default sqlite) and README.txt. Run from DIR with the engine's client, the script\n"
    "writes result.csv: natjoin's result, its column names first.\n"
    "Exit status: 0 done, 1 the input cannot be evaluated, 2 a file cannot be used or\n"
    "the command line is wrong.";

struct Arguments {
    Engine engine = Engine::sqlite;
    std::vector<std::string> paths;
};

// The arguments, or nothing when they are not a valid command line.
std::optional<Arguments> parse_arguments(int argc, const char* const argv[]) {
    Arguments arguments;
    int k = 1;
    for (; k < argc; ++k) {
        const std::string_view arg = argv[k];
        std::optional<Engine> engine;
        if (arg == "--") {
            ++k;
            break;
        } else if (arg == "--engine" && k + 1 < argc) {
            engine = engine_named(argv[++k]);
        } else if (arg.starts_with("--engine=")) {
            engine = engine_named(arg.substr(9));
        } else if (arg.size() > 1 && arg.starts_with('-')) {
            return std::nullopt;
        } else {
            break;
        }
        if (!engine) return std::nullopt;
        arguments.engine = *engine;
    }
    for (; k < argc; ++k) arguments.paths.emplace_back(argv[k]);
    if (arguments.paths.size() != 2) return std::nullopt;
    return arguments;
}

struct InputFile {
    std::FILE* file = nullptr;
    ~InputFile() {
        if (file) std::fclose(file);
    }
};

void run_conversion(const Arguments& arguments) {
    const std::string& input_path = arguments.paths[0];
    const std::string& dir = arguments.paths[1];
    check_target_folder(dir);
    InputFile input;
    std::error_code ignored;
    if (!std::filesystem::is_directory(input_path, ignored))
        input.file = std::fopen(input_path.c_str(), "rb");
    if (!input.file) throw RunError(exit_file_fault, "Sorry, cannot find the specified file");

    StagingFolder folder(dir);
    ChunkedLines lines(input.file, input_path);
    const Conversion conversion =
        write_tables(lines, input_path, folder.file(""), arguments.engine);
    write_whole_file(folder.file("query.sql"),
                     sql_script(arguments.engine, conversion.query, conversion.tables));
    write_whole_file(folder.file("README.txt"),
                     readme_text(arguments.engine, input_path, conversion.tables.size()));
    folder.publish();
}

}  // namespace

int run_sql_command(int argc, const char* const argv[], std::ostream& console) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "-h" || first == "--help")) {
        console << usage << '\n' << description << '\n' << std::flush;
        return exit_ok;
    }
    if (argc == 2 && first == "--version") {
        console << "natjoin-sql " NATJOIN_VERSION "\n" << std::flush;
        return exit_ok;
    }
    return report_failures(console, "natjoin-sql", [&] {
        const std::optional<Arguments> arguments = parse_arguments(argc, argv);
        if (!arguments) {
            console << usage << '\n' << std::flush;
            return int{exit_file_fault};
        }
        run_conversion(*arguments);
        return int{exit_ok};
    });
}

}  // namespace natjoin
