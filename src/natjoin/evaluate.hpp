// One run over the bytes of an input file: read the query and the tables, write
// their echo, fold the joins and write the result. Tested in tests/evaluate_test.cpp
// and end to end by tests/cases.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "core/line_sink.hpp"
#include "output/progress.hpp"

namespace natjoin {

// Writes the whole output for `input` to `out`. A fault in the input throws RunError
// with exit_bad_input and a message "INPUT_PATH:LINE: ..."; `out` then holds the
// complete lines written before the fault.
void evaluate(std::shared_ptr<const std::string> input, const std::string& input_path,
              LineSink& out);
// The same, telling `progress` each step: echoing, each join, writing the result.
void evaluate(std::shared_ptr<const std::string> input, const std::string& input_path,
              LineSink& out, Progress& progress);
void evaluate(std::shared_ptr<const std::string> input, const std::string& input_path,
              std::ostream& out);

}  // namespace natjoin
