// One run over the bytes of an input file: read the query and the tables, write
// their echo, fold the joins and write the result. Tested in tests/natjoin/evaluate_test.cpp
// and end to end by tests/cases.
#pragma once

#include <memory>
#include <string>

#include "core/line_sink.hpp"
#include "output/progress.hpp"

namespace natjoin {

class RowHasher;

// What a run may be given besides its files; the tool's defaults are all empty.
struct RunSettings {
    const RowHasher* hasher = nullptr;  // null: the tool's seeded hash (core/row_hash.hpp)
};

// Writes the whole output for `input` to `out`, telling `progress` each step; it is
// the run's control (the stop, the count, the memory left: core/run_control.hpp). A fault
// in the input throws RunError with exit_bad_input and a message "INPUT_PATH:LINE: ...";
// `out` then holds the complete lines handed over before the fault.
void evaluate(std::shared_ptr<const std::string> input, const std::string& input_path,
              LineSink& out, Progress& progress, const RunSettings& settings = {});

}  // namespace natjoin
