// The natural join and the cross product as built tables (core/joined_rows.hpp), and
// the check for distinct rows. Tested in tests/join_test.cpp, against
// a nested-loop reference, and in tests/hostile_keys_test.cpp.
#include <type_traits>

#include "core/join.hpp"
#include "core/join_pairs.hpp"
#include "core/joined_rows.hpp"
#include "core/row_hash.hpp"
#include "core/row_index.hpp"
#include "core/table.hpp"

namespace natjoin {

Table Table::join(const Table& a, const Table& b) { return join(a, b, JoinOptions{}); }

Table Table::join(const Table& a, const Table& b, const JoinOptions& options) {
    JoinedRows rows(a);
    rows.join(b, options);
    return rows.to_table();
}

Table Table::direct_thing(const Table& a, const Table& b) { return join(a, b); }

bool rows_distinct(const Table& table, const JoinOptions& options) {
    const KeyColumns key = columns_of(table, table.column_names);
    return with_row_index(table.row_count(), [&]<typename Index>(std::type_identity<Index>) {
        const RowIndex<Index> index(table, key, row_hashes(table, key, options.hasher),
                                    options.comparisons);
        return index.self_join_rows() == table.row_count();
    });
}

}  // namespace natjoin
