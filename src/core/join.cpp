// The natural join and the cross product as built tables, through the rows of
// core/joined_rows.hpp. Tested in tests/core/join_test.cpp, against a nested-loop
// reference, and in tests/core/hostile_keys_test.cpp.
#include "core/join.hpp"
#include "core/joined_rows.hpp"
#include "core/table.hpp"

namespace natjoin {

Table Table::join(const Table& a, const Table& b) { return join(a, b, JoinOptions{}); }

Table Table::join(const Table& a, const Table& b, const JoinOptions& options) {
    JoinedRows rows(a);
    rows.join(b, options);
    return rows.to_table();
}

Table Table::direct_thing(const Table& a, const Table& b) { return join(a, b); }

}  // namespace natjoin
