// A run over input bytes with no progress line, its lines going to a sink or a stream:
// how the tests run the tool without its files.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "natjoin/evaluate.hpp"
#include "stream_sink.hpp"

namespace natjoin {

inline void evaluate_into(std::shared_ptr<const std::string> input, const std::string& path,
                          LineSink& out) {
    Progress none(nullptr);
    evaluate(std::move(input), path, out, none);
}

inline void evaluate_into(std::shared_ptr<const std::string> input, const std::string& path,
                          std::ostream& out) {
    StreamSink sink(out);
    evaluate_into(std::move(input), path, sink);
}

}  // namespace natjoin
