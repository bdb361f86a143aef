// The script of an engine and its refusals, from the engine table (engine.hpp): the
// fold as data (fold_plan.cpp), cut into the steps that the engine's limits allow
// (limits.cpp), written by the engine's writer. Tested in tests/sql/sql_test.cpp.
#include "sql/script.hpp"

#include <stdexcept>

#include "sql/engine.hpp"

namespace natjoin {

std::string engine_refusal(const Engine& engine, const std::vector<std::size_t>& query,
                           const std::vector<CsvTable>& tables) {
    return limits_refusal(engine.shown, engine.limits, make_plan(query, tables), tables);
}

std::string engine_script(const Engine& engine, const std::vector<std::size_t>& query,
                          const std::vector<CsvTable>& tables) {
    const Plan plan = make_plan(query, tables);
    const std::vector<Step> steps = fold_steps(engine.limits, plan, tables);
    if (steps.empty()) throw std::logic_error("engine_script: a query that engine_refusal refuses");
    return engine.write_script(plan, tables, steps);
}

}  // namespace natjoin
