// One pass over the input for natjoin-sql: the checks that natjoin makes, and the CSV
// file of each table that the query names. Tested by tests/sql/usage.sh and, on the
// engines, by tests/sql/run.sh.
#pragma once

#include <string>
#include <vector>

#include "sql/chunked_lines.hpp"
#include "sql/script.hpp"
#include "system/staging_folder.hpp"

namespace natjoin {

struct Conversion {
    std::vector<std::size_t> query;  // for each name of the query, its index in `tables`
    std::vector<CsvTable> tables;    // t1.csv, t2.csv, ...
};

// Reads every line once; writes t1.csv, ... into `folder`. A fault throws RunError: natjoin's
// message for what natjoin refuses, then "PATH:LINE:" for text that `engine` cannot
// hold, at the first such line of the blocks that the CSV files hold.
Conversion write_tables(ChunkedLines& lines, const std::string& input_path,
                        const StagingFolder& folder, const Engine& engine);

}  // namespace natjoin
