// The fold as data (fold_plan.hpp). Tested in tests/sql/sql_test.cpp.
#include "sql/fold_plan.hpp"

#include <map>

#include "core/text_form.hpp"

namespace natjoin {

Plan make_plan(const std::vector<std::size_t>& query, const std::vector<CsvTable>& tables) {
    Plan plan;
    std::vector<std::string> names;
    std::vector<Source> sources;
    std::map<std::string, std::size_t> accumulated;  // name -> position in `names`
    // The query must name at least one table, since front() is undefined on an empty one. Query
    // {0, 1} folds as {0, 0, 1}.
    std::vector<std::size_t> fold{query.front()};
    fold.insert(fold.end(), query.begin(), query.end());
    for (std::size_t alias = 0; alias < fold.size(); ++alias) {
        Operand operand{fold[alias], {}};
        const std::vector<std::string>& columns = tables[fold[alias]].column_names;
        for (std::size_t column = 0; column < columns.size(); ++column) {
            // A name keeps the position of its first appearance, so later aliases pair with that
            // earliest source. With tables (a, b) and (b, c), a2 pairs both its columns with a1's;
            // a3 pairs b with a1's b and adds c at position 2.
            auto [entry, added] = accumulated.try_emplace(columns[column], names.size());
            if (!added) {
                operand.on.emplace_back(column, sources[entry->second]);
                continue;
            }
            sources.push_back({alias, column, names.size()});
            names.push_back(columns[column]);
        }
        plan.operands.push_back(std::move(operand));
    }
    for (std::size_t k : name_order(names)) {
        plan.result_names.push_back(names[k]);
        plan.result_sources.push_back(sources[k]);
    }
    // Moved only now because the loop above still copies from `sources`.
    plan.accumulated = std::move(sources);
    return plan;
}

}  // namespace natjoin
