// The engine table (engine.hpp); each entry is defined beside its script writer.
// Tested in tests/sql/sql_test.cpp.
#include "sql/engine.hpp"

namespace natjoin {
namespace {

constexpr const Engine* table[] = {&sqlite_engine, &duckdb_engine, &postgres_engine, &dask_engine};

}  // namespace

std::span<const Engine* const> engines() { return table; }

const Engine* engine_named(std::string_view name) {
    for (const Engine* engine : table)
        if (name == engine->name) return engine;
    return nullptr;
}

std::string engine_names(const char* separator, const char* last_separator) {
    std::string out;
    for (std::size_t k = 0; k < std::size(table); ++k) {
        if (k > 0) out += k + 1 == std::size(table) ? last_separator : separator;
        out += table[k]->name;
    }
    return out;
}

}  // namespace natjoin
