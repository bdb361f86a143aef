// What an engine can run, as data in its entry of the engine table (engine.hpp): the
// widths and sizes past which it refuses a statement, how each was found, and the
// steps that the fold is cut into to stay within them. Tested in tests/sql/sql_test.cpp
// (the messages) and tests/sql/run.sh (each limit on the real engine).
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "sql/fold_plan.hpp"

namespace natjoin {

constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();

// What each engine takes, found by running the clients that tests/sql/run.sh installs:
// sqlite3 3.40.1 (Debian 12), psql and PostgreSQL 15, DuckDB 1.5 (@duckdb/node-api).
// Each limit was found by growing one statement until the engine refused it.
struct Limits {
    // Columns of a table. sqlite3: CREATE TEMP TABLE t with 2,001 columns gives "too many
    // columns on t". PostgreSQL: 1,601 give "tables can have at most 1600 columns", for
    // a view as well. DuckDB: 300,000 run.
    std::size_t table_columns;
    // Entries of a SELECT. sqlite3: 2,001 columns give "too many columns in result set",
    // also in a UNION ALL and beside a window function, whose sort keys do not count;
    // 2,001 ORDER BY terms give "too many terms in ORDER BY clause". PostgreSQL: 1,665
    // columns give "target lists can have at most 1664 entries", and ORDER BY keys that
    // are not selected count as entries (one column and 1,664 keys are refused). DuckDB:
    // 300,000 columns and 30,000 sort keys run.
    std::size_t select_entries;
    bool sort_keys_are_entries;
    // sqlite3's last SELECT carries each result line as one text; the others' carry the
    // result's columns, which COPY quotes.
    bool result_columns_selected;
    // Tables joined in one SELECT. sqlite3: 65 give "at most 64 tables in a join". The
    // others take more; their number is the fastest found for join(t,u,t,...,t) of 5,000
    // names over tables of three and two rows: DuckDB takes 4.5 s in steps of 16, 5 s in
    // steps of 12 or 24, 18 s in steps of 8 and 25 s in steps of 64; PostgreSQL 0.5 s in
    // steps of 64 and 0.8 s in steps of 16 (with the settings of postgres_script).
    std::size_t step_tables;
    // Columns of one join: each table's row number and columns. PostgreSQL:
    // join(t,t,...,u) of 69 names with t of 511 columns (a first step of 64 tables of
    // 512) gives "joins can have at most 32767 columns", and so does one of 30 names with
    // 1,056 columns. So a step takes fewer tables where they are wide; a step of one
    // table and the previous step's is at most two tables of 1,600 columns, so every
    // query that passes the other limits has steps that run.
    std::size_t join_columns;
    // Pairs of columns compared in one join: each table's columns shared with those
    // before it. sqlite3: join(t,t,...,u) of 22 names with t of 1,000 columns (21,000
    // pairs) gives "no query solution", and so do 15 names with t of 1,500 columns
    // (21,000) and 12 with 1,999 (21,989); 21 names of 1,000 columns (20,000), 18 of
    // 1,200 (20,400) and 11 of 1,999 (19,990) run. Narrower tables take more (41 names
    // of 999 columns, 39,960 pairs, run, and so do 22,000 pairs where a cross join
    // comes second), but 20,000 is below every failure seen. A step of one table
    // compares at most 1,999 pairs, so a fold always has steps that run.
    std::size_t join_pairs = no_limit;
    // Columns of a row that a join inside a step hands up to a hash table or a sort,
    // which PostgreSQL stores as a tuple of at most 1,664 columns. A join keeps the
    // columns that a join above it compares, and where later tables compare the same
    // columns, its tables' own too: join(t,v,v,...) with t and v of 1,000 columns gives
    // "number of columns (21021) exceeds limit (1664)" for 21 names (the hash of a1..a21,
    // 21 of the 22 operands), "(16016)" for 16 and "(2002)" for 12 (a9 joined with a10 in
    // an order of the planner's, then hashed); 3 to 8 names ran, in plans that stored no
    // wide join. An array as a sort key adds one: a join of two tables of 832 columns,
    // all compared by a third table as one array, gives "(1665)" as a merge join's sorted
    // input and runs hashed; one of 833 gives "(1666)" hashed. So the columns of the
    // tables below any join but the step's top, with their row numbers and one sort key,
    // stay within it: all the step's tables but the narrowest where PostgreSQL may
    // reorder them (a fold of one step), all but the last where the steps are joined as
    // written. A step of one table and the previous step's hands up no join, so a fold
    // always has steps that run.
    std::size_t stored_join_columns = no_limit;
    // Bytes of a stored row, 0 for no limit. PostgreSQL: a row of 1,357 text columns of
    // 5 bytes, 388 of 20 bytes or 453 of 24 bytes or more gives "row is too big: size
    // 8168, maximum size 8160" (postgres_stored_bytes says why).
    std::size_t row_bytes;
    // Bytes of a line of a CSV file that the engine loads, and of a result line, counted
    // from the longest value of each column; 0 for no limit. Beside each line the engine
    // holds `spare_bytes` a column (and 1,024 in all for a result line's sort keys):
    // sqlite3 a header of up to 5 bytes a value where the line has 2 quotes and a comma,
    // PostgreSQL 4 bytes and up to 3 of alignment a value where a sorted row is a tuple.
    // sqlite3: length(zeroblob(1000000000)) runs, 1000000001 bytes or a concatenation of
    // 1,000,000,002 give "string or blob too big", in a text or a row. PostgreSQL: \copy
    // loads a line of 1,073,741,767 bytes; one of 1,073,741,807 gives "invalid memory
    // alloc request size 1073741860"; COPY TO writes a line of 1,072,000,007 bytes, and
    // one of 1,200,000,007 gives "Cannot enlarge string buffer containing 600000001 bytes
    // by 600000000 more bytes" (1,073,741,822 at most, a string's limit).
    std::size_t table_line_bytes;
    std::size_t result_line_bytes;
    std::size_t spare_bytes;
};
// Not limits: each engine limits the depth of an expression (sqlite3 refuses a chain of
// 1,000 ANDs or of 1,001 concatenations with "Expression tree is too large (maximum
// depth 1000)", DuckDB one of 994 concatenations), so long chains are written as
// balanced trees; PostgreSQL and DuckDB run 30,000 ANDs, and a join on 1,999 columns
// runs on sqlite3 as a tree.

// One step when the whole fold fits one SELECT; else steps of as many tables as fit
// beside the result's columns (at least two: the rows so far and one table), or none.
std::vector<Step> fold_steps(const Limits& limits, const Plan& plan,
                             const std::vector<CsvTable>& tables);

// Why an engine of these limits, shown as `engine`, cannot run the fold: one line, or "".
std::string limits_refusal(const char* engine, const Limits& limits, const Plan& plan,
                           const std::vector<CsvTable>& tables);

}  // namespace natjoin
