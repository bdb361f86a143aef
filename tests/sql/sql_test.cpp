// natjoin-sql's pieces: the input read in chunks against the whole-input line reader,
// the UTF-8 and NUL checks, CSV fields, the scripts and README that it writes, and its
// refusals of queries past an engine's limits. The scripts are run on the real engines
// by tests/sql/run.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/input_lines.hpp"
#include "sql/chunked_lines.hpp"
#include "sql/engine.hpp"
#include "sql/script.hpp"
#include "sql/text.hpp"
#include "temp_folder.hpp"

namespace natjoin {
namespace {

using Lines = std::vector<std::pair<std::string, std::size_t>>;  // line and its number

Lines whole_input_lines(const std::string& text) {
    LineReader reader(text);
    Lines lines;
    std::string_view line;
    while (reader.next(line)) lines.emplace_back(line, reader.number());
    return lines;
}

Lines chunked_lines(const std::string& text, std::size_t chunk_size) {
    const testing_views::TempFolder folder("sql_test");
    const std::string path = (folder.path() / "chunked_lines.txt").string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    InputFile input("natjoin-sql", path);
    EXPECT_TRUE(input.is_open());
    ChunkedLines reader(input, nullptr, chunk_size);
    Lines lines;
    std::string_view line;
    while (reader.next(line)) lines.emplace_back(line, reader.number());
    return lines;
}

TEST(ChunkedLines, SplitAsTheWholeInputIsSplitForEveryChunkSize) {
    const std::string long_line(200000, 'x');
    const std::vector<std::string> texts = {"",
                                            "\n",
                                            "a\nb",
                                            "a\nb\n",
                                            "\n\na\n\n",
                                            "a\r\nb\r\n",
                                            "a\r",
                                            "\r\na\r\n",
                                            "a\r\r\n",
                                            "a\rb\n",
                                            "\xEF\xBB\xBFjoin(t)\n",
                                            "\xEF\xBB\xBF",
                                            "\xEF\xBB",
                                            "\xEF\xBB\xBF\xEF\xBB\xBF"
                                            "a",
                                            "a\n\xEF\xBB\xBF"
                                            "b",
                                            "  \n\t\n",
                                            long_line + "\r\n" + long_line,
                                            "x\n" + long_line + "\n\n"};
    for (const std::string& text : texts)
        for (std::size_t chunk_size : {1, 2, 3, 5, 1 << 16})
            EXPECT_EQ(chunked_lines(text, chunk_size), whole_input_lines(text))
                << "text of " << text.size() << " bytes, chunks of " << chunk_size;
}

TEST(Utf8, ValidPrefix) {
    struct Case {
        std::string text;
        std::size_t valid;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"plain ASCII", 11},
        {"\xC2\x80\xDF\xBF", 4},                  // first and last two-byte characters
        {"\xE0\xA0\x80\xEF\xBF\xBF", 6},          // first and last three-byte characters
        {"\xED\x9F\xBF\xEE\x80\x80", 6},          // around the surrogates
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 8},  // first and last four-byte characters
        {"a\xC0\xAF", 1},                         // overlong "/"
        {"a\xC1\xBF", 1},                         // overlong
        {"ab\xE0\x9F\xBF", 2},                    // overlong three bytes
        {"\xF0\x8F\xBF\xBF", 0},                  // overlong four bytes
        {"x\xED\xA0\x80", 1},                     // surrogate
        {"\xF4\x90\x80\x80", 0},                  // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},                  // lead byte never used
        {"\xFF", 0},
        {"ok\x80", 2},    // continuation without lead
        {"\xC3", 0},      // cut at the end
        {"\xE2\x82", 0},  // cut at the end
        {"\xE2\x82"
         "a",
         0},  // continuation missing
        {"\xC3\xA9\xC3", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valid_utf8_prefix(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(TextRefusal, NulAlwaysInvalidUtf8OnlyWhereTheEngineNeedsIt) {
    EXPECT_EQ(text_refusal("plain \xC3\xA9", true), "");
    EXPECT_EQ(text_refusal("\xFF\xFE", false), "");
    EXPECT_NE(text_refusal("\xFF", true), "");
    EXPECT_NE(text_refusal(std::string("a\0b", 3), false).find("NUL byte (byte 2)"),
              std::string::npos);
    EXPECT_NE(text_refusal("ab\xFF", true).find("byte 3"), std::string::npos);
}

TEST(TextRefusal, InvalidUtf8NamesTheEnginesThatKeepSuchBytes) {
    const std::string why = text_refusal("\xFF", true);
    EXPECT_TRUE(why.ends_with(" keeps such bytes")) << why;
    std::size_t keeping = 0;
    for (const Engine* engine : engines()) {
        const bool named =
            why.find("--engine " + std::string(engine->name) + ' ') != std::string::npos ||
            why.find("--engine " + std::string(engine->name) + ',') != std::string::npos;
        EXPECT_EQ(named, !engine->needs_utf8) << engine->name << ": " << why;
        keeping += engine->needs_utf8 ? 0 : 1;
    }
    EXPECT_GE(keeping, 2u) << "sqlite and dask both keep them";
}

TEST(PostgresStoredBytes, InlineUpTo20BytesThenAPointerUnlessItMayCompressSmall) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 1},
        {std::string(20, 'a'), 21},
        {letters.substr(0, 21), 18},  // moved out of the row
        {letters.substr(0, 17) + std::string(3000, 'x'), 18},
        {std::string(21, 'a'), 27},  // may stay in the row compressed, 4-byte aligned
        {letters.substr(0, 16) + letters.substr(0, 16), 27},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(postgres_stored_bytes(text), bytes) << text;
}

TEST(Csv, EveryFieldQuotedAndQuotesDoubled) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\"\""},         {"plain", "\"plain\""},
        {"\"", "\"\"\"\""},   {"a\"b\"", "\"a\"\"b\"\"\""},
        {"a\rb", "\"a\rb\""}, {" 07 ", "\" 07 \""},
    };
    for (const auto& [text, field] : cases) {
        std::string line = "x,";
        append_csv_field(line, text);
        EXPECT_EQ(line, "x," + field);
    }
}

std::vector<CsvTable> tables(const std::vector<std::vector<std::string>>& columns) {
    std::vector<CsvTable> out;
    for (const auto& names : columns) {
        CsvTable table;
        table.column_names = names;
        table.longest_line = 10;
        out.push_back(table);
    }
    return out;
}

// "x" + std::to_string(n) by appending, which keeps g++ 12's -Wrestrict false positive away.
std::string numbered(const char* prefix, std::size_t number) {
    std::string out(prefix);
    out.append(std::to_string(number));
    return out;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const Engine* const sql_engines[] = {&sqlite_engine, &duckdb_engine, &postgres_engine};

std::string source_file(const std::string& path) {
    std::ifstream file(std::string(NATJOIN_SOURCE_DIR) + "/" + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// In a manual page, "-" is written "\-".
std::string roff(std::string_view text) {
    std::string out;
    for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// The completion and the manual page are written by hand: each must list the engines of
// the table, in its order, and the manual each engine's run line as README.txt gives it.
TEST(EngineTable, CompletionAndManualPageListTheTablesEngines) {
    std::vector<std::string> names;
    for (const Engine* engine : engines()) {
        names.push_back(engine->name);
        EXPECT_EQ(engine_named(engine->name), engine);
    }
    EXPECT_EQ(engine_named("sqlite3"), nullptr);
    EXPECT_EQ(engine_named(""), nullptr);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "sqlite");  // the default

    const std::string completion = source_file("completion/natjoin-sql");
    EXPECT_TRUE(contains(completion, "local engines='" + engine_names(" ", " ") + "'\n"));
    EXPECT_TRUE(contains(completion, "[--engine " + engine_names("|", "|") + "]"));

    const std::string manual = source_file("man/natjoin-sql.1");
    EXPECT_TRUE(contains(manual, roff("; --engine takes " + engine_names(", ", " or "))));
    const std::size_t start = manual.find(".SS The engines\n");
    ASSERT_NE(start, std::string::npos);
    const std::string section = manual.substr(start, manual.find("\n.SS ", start + 1) - start);
    std::vector<std::string> listed;
    for (std::size_t at = section.find(".TP\n.B "); at != std::string::npos;
         at = section.find(".TP\n.B ", at + 1)) {
        const std::size_t name = at + 7;
        listed.push_back(section.substr(name, section.find('\n', name) - name));
    }
    EXPECT_EQ(listed, names);
    for (const Engine* engine : engines())
        EXPECT_TRUE(contains(section, roff(engine->run_line))) << engine->name;
}

TEST(SqlScript, FoldStartsWithTheFirstTableTwiceAndNamesTheSharedColumns) {
    // join(t,u,t) with t(a,b) and u(b,c): a1 = t, a2 = t again on a and b, a3 = u on b,
    // a4 = t on a and b, the columns that the accumulated table then has in common with t.
    const auto csv = tables({{"a", "b"}, {"b", "c"}});
    for (const Engine* engine : sql_engines) {
        const std::string sql = engine_script(*engine, {0, 1, 0}, csv);
        EXPECT_TRUE(contains(sql,
                             "FROM t1 AS a1\n  JOIN t1 AS a2 ON a2.c1 = a1.c1 AND a2.c2 = a1.c2\n"
                             "  JOIN t2 AS a3 ON a3.c1 = a1.c2\n"
                             "  JOIN t1 AS a4 ON a4.c1 = a1.c1 AND a4.c2 = a1.c2\n"))
            << sql;
        // The rows in the order of the fold's row numbers, left first; the header row's
        // keys are all 0.
        EXPECT_TRUE(contains(sql, "\nSELECT a1.r, a2.r, a3.r, a4.r, ")) << sql;
        EXPECT_TRUE(contains(sql, "\nORDER BY k1, k2, k3, k4\n") ||
                    contains(sql, "\nORDER BY k1, k2, k3, k4;\n"))
            << sql;
        EXPECT_FALSE(contains(sql, "NATURAL")) << sql;
        EXPECT_FALSE(contains(sql, "DISTINCT")) << sql;
    }
}

// query.py holds the fold as data: for each operand its table, the columns joined on
// with the position of the column so far that each equals, and the columns it adds.
TEST(DaskScript, FoldAndResultAsData) {
    auto csv = tables({{"b", "a"}, {"b", "c"}, {"d"}});
    csv[0].rows = 3;
    csv[1].rows = 2;
    csv[2].rows = 1;
    const std::string py = engine_script(dask_engine, {0, 1, 2, 0}, csv);
    EXPECT_TRUE(contains(py, "TABLES = [\n    (3, 2),\n    (2, 2),\n    (1, 1),\n]\n")) << py;
    EXPECT_TRUE(contains(py,
                         "FOLD = [\n"
                         "    (0, [], [(0, 0), (1, 1)]),\n"
                         "    (0, [(0, 0), (1, 1)], []),\n"
                         "    (1, [(0, 0)], [(1, 2)]),\n"
                         "    (2, [], [(0, 3)]),\n"
                         "    (0, [(0, 0), (1, 1)], []),\n"
                         "]\n"))
        << py;
    // Byte order a, b, c, d: positions 1, 0, 2, 3.
    EXPECT_TRUE(contains(py,
                         "RESULT = [\n    (1, \"61\"),\n    (0, \"62\"),\n    (2, \"63\"),\n"
                         "    (3, \"64\"),\n]\n"))
        << py;
    EXPECT_TRUE(py.starts_with("#!/usr/bin/env python3\n"));
    EXPECT_TRUE(contains(py, "\nif __name__ == \"__main__\":\n    main()\n"));
}

// PostgreSQL joins at most 32,767 columns: 64 tables of 512 (a row number and 511
// columns) are one too many, so the steps take fewer; every step stays under it.
TEST(SqlScript, StepsOfWideTablesJoinFewerTablesOnPostgres) {
    std::vector<std::string> wide;
    for (std::size_t k = 0; k < 511; ++k) wide.push_back(numbered("w", k));
    const auto csv = tables({wide, {"u"}});
    std::vector<std::size_t> query(69, 0);
    query[1] = 1;
    EXPECT_EQ(engine_refusal(postgres_engine, query, csv), "");
    const std::string sql = engine_script(postgres_engine, query, csv);
    std::size_t steps = 0;
    for (std::size_t at = sql.find("CREATE TEMPORARY TABLE f"); at != std::string::npos;
         at = sql.find("CREATE TEMPORARY TABLE f", at + 1)) {
        const std::string step = sql.substr(at, sql.find(";\n", at) - at);
        // t1's row number and 511 columns, t2's and its one, f<n>'s rank and 512 columns.
        std::size_t columns = contains(step, "\nFROM f") ? 513 : 0;
        for (const auto& [table, width] : {std::pair{" t1 AS ", 512}, std::pair{" t2 AS ", 2}})
            for (std::size_t t = step.find(table); t != std::string::npos;
                 t = step.find(table, t + 1))
                columns += width;
        EXPECT_LE(columns, 32767u) << step.substr(0, 200);
        ++steps;
    }
    EXPECT_GE(steps, 1u);
    // Narrow tables still go in steps of 64.
    EXPECT_TRUE(
        contains(engine_script(postgres_engine, query, tables({{"a"}, {"u"}})), " AS a64 "));
}

// The operands of each join of a script, FROM and JOIN by JOIN: tables t<k> and step
// tables f<n>, each as its columns (a table's row number, a step table's rank).
std::vector<std::vector<std::size_t>> joins_of(const std::string& sql,
                                               const std::vector<CsvTable>& csv) {
    const auto columns = [&](const std::string& name) -> std::size_t {
        const std::size_t number = std::stoul(name.substr(1));
        if (name[0] == 't') return 1 + csv.at(number - 1).column_names.size();
        const std::size_t at = sql.find("CREATE TEMPORARY TABLE " + name + " AS SELECT");
        std::size_t kept = 1;
        for (std::size_t x = sql.find(" AS x", at); x < sql.find('\n', at);
             x = sql.find(" AS x", x + 1))
            ++kept;
        return kept;
    };
    std::vector<std::vector<std::size_t>> joins;
    for (std::size_t at = sql.find("\nFROM "); at != std::string::npos;
         at = sql.find("\nFROM ", at + 1)) {
        std::vector<std::size_t> operands;
        for (std::size_t line = at + 1; line < sql.size(); line = sql.find('\n', line) + 1) {
            const std::string text = sql.substr(line, sql.find('\n', line) - line);
            const std::size_t name = text.starts_with("FROM ")           ? 5
                                     : text.starts_with("  JOIN ")       ? 7
                                     : text.starts_with("  CROSS JOIN ") ? 13
                                                                         : 0;
            if (name == 0 || (line > at + 1 && text.starts_with("FROM "))) break;
            operands.push_back(columns(text.substr(name, text.find_first_of(" ", name) - name)));
        }
        joins.push_back(operands);
    }
    return joins;
}

// PostgreSQL stores rows of at most 1,664 columns, also those that a join inside a step
// hands to a hash or a sort, which may keep all the columns of its tables and a sort
// key. A fold of one step may be joined in any order, so its joins below the top may
// hold all its tables but the narrowest; steps are joined as written, so all but the
// last. join(t,v,v,...) with t and v of 1,000 columns, and a long fold over a wide
// cross join, both run in steps that stay within it.
TEST(SqlScript, JoinsInsideAStepStoreAtMost1664ColumnsOnPostgres) {
    std::vector<std::string> wide, other;
    for (std::size_t k = 0; k < 1000; ++k) wide.push_back(numbered("w", k));
    for (std::size_t k = 0; k < 799; ++k) other.push_back(numbered("o", k));
    // t, then v until 21 names; t, u, then v until 70.
    std::vector<std::size_t> wide_fold(21, 1), long_fold(70, 2);
    wide_fold[0] = long_fold[0] = 0;
    long_fold[1] = 1;
    const std::vector<std::pair<std::vector<std::size_t>, std::vector<CsvTable>>> cases = {
        {wide_fold, tables({wide, wide})},
        {long_fold,
         tables({std::vector<std::string>(wide.begin(), wide.begin() + 800), other, {"w0"}})},
    };
    for (const auto& [query, csv] : cases) {
        ASSERT_EQ(engine_refusal(postgres_engine, query, csv), "");
        const std::string sql = engine_script(postgres_engine, query, csv);
        const bool as_written = contains(sql, "SET join_collapse_limit = 1;\n");
        const auto joins = joins_of(sql, csv);
        std::size_t tables_joined = 0;
        for (const std::vector<std::size_t>& operands : joins) {
            tables_joined += operands.size() - (tables_joined > 0);
            if (operands.size() < 3) continue;
            std::size_t all = 0;
            for (std::size_t columns : operands) all += columns;
            const std::size_t left_out =
                as_written ? operands.back() : *std::min_element(operands.begin(), operands.end());
            EXPECT_LE(all - left_out + 1, 1664u)
                << query.size() << " names, a join of " << operands.size() << " operands";
        }
        EXPECT_EQ(tables_joined, query.size() + 1);
    }
}

TEST(SqlScript, StepsOfTablesJoinedOnManyColumnsCompareFewerPairsOnSqlite) {
    std::vector<std::string> wide;
    for (std::size_t k = 0; k < 1000; ++k) wide.push_back(numbered("w", k));
    const auto csv = tables({wide, {"u"}});
    std::vector<std::size_t> query(22, 0);
    query.push_back(1);
    EXPECT_EQ(engine_refusal(sqlite_engine, query, csv), "");
    const std::string sql = engine_script(sqlite_engine, query, csv);
    std::size_t statements = 0, pairs_in_all = 0;
    for (std::size_t at = 0, end; (end = sql.find(";\n", at)) != std::string::npos; at = end + 2) {
        const std::string statement = sql.substr(at, end - at);
        if (!contains(statement, " JOIN ")) continue;
        std::size_t pairs = 0;
        for (std::size_t p = statement.find(" = "); p != std::string::npos;
             p = statement.find(" = ", p + 1))
            ++pairs;
        EXPECT_LE(pairs, 20000u) << statement.substr(0, 200);
        pairs_in_all += pairs;
        ++statements;
    }
    // a2..a23 each compare their 1,000 columns: 22,000 pairs, in more than one step.
    EXPECT_EQ(pairs_in_all, 22000u);
    EXPECT_GE(statements, 2u);
}

TEST(SqlScript, CrossJoinWhereNoColumnIsShared) {
    const auto csv = tables({{"a"}, {"b"}, {"b", "a"}});
    for (const Engine* engine : sql_engines) {
        const std::string sql = engine_script(*engine, {0, 1, 2}, csv);
        EXPECT_TRUE(contains(
            sql, "  CROSS JOIN t2 AS a3\n  JOIN t3 AS a4 ON a4.c1 = a3.c1 AND a4.c2 = a1.c1\n"))
            << sql;
    }
}

TEST(SqlScript, ResultColumnsInByteOrderFromTheirFirstTable) {
    // Result columns b, B, a, é: byte order is B, a, b, é; b and B come from t, a and é from u.
    const auto csv = tables({{"b", "B"}, {"a", "b", "\xC3\xA9"}});
    const std::string duckdb = engine_script(duckdb_engine, {0, 1}, csv);
    EXPECT_TRUE(contains(duckdb,
                         "decode(from_hex('42')) AS v1, decode(from_hex('61')) AS v2, "
                         "decode(from_hex('62')) AS v3, decode(from_hex('c3a9')) AS v4\n"))
        << duckdb;
    EXPECT_TRUE(contains(duckdb, ", a1.c2, a3.c1, a1.c1, a3.c3\n")) << duckdb;
    // sqlite3 gets each line whole: the header "B","a","b","é" as one literal, the rows
    // with every field quoted and its quotes doubled.
    const std::string sqlite = engine_script(sqlite_engine, {0, 1}, csv);
    EXPECT_TRUE(contains(sqlite, "CAST(X'2242222c2261222c2262222c22c3a922' AS TEXT) AS line\n"))
        << sqlite;
    EXPECT_TRUE(contains(sqlite,
                         ", '\"' || replace(a1.c2, '\"', '\"\"') || '\",\"' || "
                         "replace(a3.c1, '\"', '\"\"') || '\",\"' || replace(a1.c1, '\"', "
                         "'\"\"') || '\",\"' || replace(a3.c3, '\"', '\"\"') || '\"'\n"))
        << sqlite;
}

TEST(SqlScript, NamesReachTheScriptOnlyAsHexadecimal) {
    const std::vector<std::string> hostile = {"it's",
                                              "\"q\"",
                                              "x'); DROP TABLE t1; --",
                                              "*/ SELECT 1; /*",
                                              "a\rb",
                                              "\\! echo pwned",
                                              ".shell echo pwned",
                                              ":name",
                                              "Stra\xC3\x9F"
                                              "e",
                                              "",
                                              "rowid",
                                              std::string(200, 'p')};
    for (const Engine* engine : engines()) {
        const std::string sql = engine_script(*engine, {0, 0}, tables({hostile}));
        for (const std::string& name : hostile) {
            if (!name.empty()) {
                EXPECT_FALSE(contains(sql, name)) << name;
            }
        }
        for (unsigned char c : sql) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
    }
    // The empty name, first in byte order, as an empty literal or an empty CSV field.
    EXPECT_TRUE(contains(engine_script(duckdb_engine, {0, 0}, tables({hostile})), "from_hex('')"));
    EXPECT_TRUE(contains(engine_script(postgres_engine, {0, 0}, tables({hostile})), "decode('', "));
    EXPECT_TRUE(contains(engine_script(sqlite_engine, {0, 0}, tables({hostile})), "X'22222c22"));
}

TEST(SqlScript, LongFoldGoesThroughRankedStepTables) {
    // join(t,u,u,...) with 70 names: 71 operands. sqlite3 and PostgreSQL join a1..a64
    // into f1, ranked in the order of their row numbers, then f1 with a65..a71; DuckDB
    // takes 16 tables a step: f1 holds a1..a16, f2 f1 and a17..a31, ..., f4 a1..a61.
    const auto csv = tables({{"a", "b"}, {"b", "c"}});
    std::vector<std::size_t> query(70, 1);
    query[0] = 0;
    for (const Engine* engine : {&sqlite_engine, &postgres_engine}) {
        const std::string sql = engine_script(*engine, query, csv);
        EXPECT_TRUE(contains(sql, " f1 AS SELECT ROW_NUMBER() OVER (ORDER BY a1.r, a2.r, ")) << sql;
        EXPECT_TRUE(contains(sql,
                             ", a64.r) AS k, a1.c1 AS x1, a1.c2 AS x2, a3.c2 AS x3\n"
                             "FROM t1 AS a1\n"))
            << sql;
        EXPECT_TRUE(contains(sql, "SELECT f1.k, a65.r, a66.r, a67.r, a68.r, a69.r, a70.r, a71.r, "))
            << sql;
        EXPECT_TRUE(
            contains(sql, "FROM f1\n  JOIN t2 AS a65 ON a65.c1 = f1.x2 AND a65.c2 = f1.x3\n"))
            << sql;
        EXPECT_TRUE(contains(sql, "ORDER BY k1, k2, k3, k4, k5, k6, k7, k8")) << sql;
        EXPECT_FALSE(contains(sql, " f2")) << sql;
    }
    EXPECT_TRUE(contains(engine_script(postgres_engine, query, csv), "ANALYZE f1;\n"));
    const std::string duckdb = engine_script(duckdb_engine, query, csv);
    EXPECT_TRUE(contains(duckdb,
                         "ORDER BY a1.r, a2.r, a3.r, a4.r, a5.r, a6.r, a7.r, a8.r, a9.r, "
                         "a10.r, a11.r, a12.r, a13.r, a14.r, a15.r, a16.r) AS k, "));
    EXPECT_TRUE(contains(duckdb,
                         "CREATE TEMPORARY TABLE f2 AS SELECT ROW_NUMBER() OVER (ORDER BY "
                         "f1.k, a17.r, "));
    EXPECT_TRUE(contains(duckdb, "FROM f1\n"));
    EXPECT_TRUE(contains(duckdb, ";\nDROP TABLE f1;\n"));
    EXPECT_TRUE(contains(duckdb, "SELECT f4.k, a62.r, "));
    EXPECT_FALSE(contains(duckdb, " f5"));
    // One step where the fold fits: 64 operands for sqlite3 and PostgreSQL, 16 for DuckDB.
    for (const auto& [engine, names] :
         {std::pair{&sqlite_engine, 63}, std::pair{&postgres_engine, 63},
          std::pair{&duckdb_engine, 15}}) {
        const std::string sql = engine_script(*engine, std::vector<std::size_t>(names, 0), csv);
        EXPECT_FALSE(contains(sql, "ROW_NUMBER")) << engine->name;
        EXPECT_FALSE(contains(sql, "join_collapse_limit")) << engine->name;
    }
}

// The deepest nesting of `op` in `sql`: at each level of parentheses, the terms that the
// operator chains there, plus the levels around them.
std::size_t expression_depth(const std::string& sql, const std::string& op) {
    std::vector<std::size_t> chained{0};
    std::size_t deepest = 0;
    for (std::size_t pos = 0; pos < sql.size(); ++pos) {
        if (sql[pos] == '(') {
            chained.push_back(0);
        } else if (sql[pos] == ')' && chained.size() > 1) {
            chained.pop_back();
        } else if (sql.compare(pos, op.size(), op) == 0) {
            deepest = std::max(deepest, ++chained.back() + chained.size());
            pos += op.size() - 1;
        }
    }
    return deepest;
}

TEST(SqlScript, LongConditionsAndLinesAreBalancedTrees) {
    // join(t) on all of 1,599 columns, and a line of 3,198 values for sqlite3: chained
    // one after another, each would pass the engines' depth of 1,000.
    std::vector<std::string> wide, other;
    for (std::size_t k = 0; k < 1599; ++k) {
        wide.push_back(numbered("a", k));
        other.push_back(numbered("b", k));
    }
    for (const Engine* engine : {&sqlite_engine, &duckdb_engine}) {
        const std::string sql = engine_script(*engine, {0}, tables({wide}));
        EXPECT_LE(expression_depth(sql, " AND "), 40u) << engine->name;
        EXPECT_TRUE(contains(sql, " AND a2.c1599 = a1.c1599)")) << engine->name;
    }
    const std::string line = engine_script(sqlite_engine, {0, 1}, tables({wide, other}));
    EXPECT_LE(expression_depth(line, " || "), 40u);
    EXPECT_TRUE(contains(line, "replace(a3.c1599, ")) << "the last column";
    // PostgreSQL compares many columns as one array, a few one by one.
    const std::string postgres = engine_script(postgres_engine, {0}, tables({wide}));
    EXPECT_TRUE(contains(postgres, " ON ARRAY[a2.c1, a2.c2, "));
    EXPECT_TRUE(contains(postgres, ", a2.c1599] = ARRAY[a1.c1, a1.c2, "));
    EXPECT_TRUE(contains(postgres, ", a1.c1599]\n"));
    wide.resize(32);
    EXPECT_TRUE(contains(engine_script(postgres_engine, {0}, tables({wide})),
                         " ON (a2.c1 = a1.c1 AND a2.c2 = a1.c2 AND "));
}

TEST(SqlScript, SizeGrowsLinearlyWithTheNames) {
    // Twice the names, at most a little over twice the text, for long queries of one
    // narrow table and of three tables, one of them a cross join.
    const std::vector<std::pair<std::vector<CsvTable>, std::vector<std::size_t>>> shapes = {
        {tables({{"a"}}), {0}},
        {tables({{"a", "b", "c"}, {"c", "d"}, {"e"}}), {0, 1, 2}},
    };
    for (const Engine* engine : engines()) {
        for (const auto& [csv, pattern] : shapes) {
            std::size_t sizes[2];
            for (std::size_t n : {0, 1}) {
                std::vector<std::size_t> query;
                while (query.size() < 4000 * (n + 1))
                    query.push_back(pattern[query.size() % pattern.size()]);
                sizes[n] = engine_script(*engine, query, csv).size();
            }
            EXPECT_LE(sizes[1], sizes[0] * 2.1)
                << engine->name << " " << sizes[0] << " -> " << sizes[1];
        }
    }
}

TEST(SqlScript, EngineSpecificLoadingAndWriting) {
    const auto csv = tables({{"a"}});
    const std::string sqlite = engine_script(sqlite_engine, {0}, csv);
    EXPECT_TRUE(contains(sqlite,
                         "CREATE TEMP TABLE t1 (r INTEGER, c1 TEXT);\n"
                         ".import --csv --skip 1 --schema temp t1.csv t1\n"));
    EXPECT_TRUE(contains(sqlite, ".output result.csv\nSELECT line FROM (\n"));
    const std::string postgres = engine_script(postgres_engine, {0}, csv);
    EXPECT_TRUE(contains(postgres,
                         "SET client_encoding = 'UTF8';\nSET enable_nestloop = off;\n"
                         "SET jit = off;\n"));
    EXPECT_TRUE(contains(postgres,
                         "CREATE TEMPORARY TABLE t1 (r bigint, c1 text);\n"
                         "\\copy t1 FROM 't1.csv' WITH (FORMAT csv, "));
    EXPECT_TRUE(contains(postgres, "\nCOPY (\nSELECT v1 FROM (\n"));
    EXPECT_TRUE(contains(postgres,
                         ") TO STDOUT WITH (FORMAT csv, DELIMITER ',', QUOTE '\"', "
                         "ESCAPE '\"', ENCODING 'UTF8', FORCE_QUOTE *) \\g result.csv\n"));
    EXPECT_FALSE(contains(postgres, "VIEW"));
    // Whether psql may write result.csv is known before any table is loaded.
    EXPECT_LT(postgres.find("\\if :result_writable\n"), postgres.find("\\copy t1 FROM"));
    const std::string duckdb = engine_script(duckdb_engine, {0}, csv);
    EXPECT_TRUE(contains(duckdb, "\nRESET default_collation;\n"));
    EXPECT_TRUE(contains(duckdb, "columns = {'r': 'BIGINT', 'c1': 'VARCHAR'}"));
    EXPECT_TRUE(contains(duckdb,
                         "auto_detect = false, header = true, delim = ',', quote = '\"', "
                         "escape = '\"', new_line = '\\n'"));
    EXPECT_FALSE(contains(duckdb, "\n.")) << "no client commands for DuckDB";
    EXPECT_FALSE(contains(duckdb, "\\copy"));
}

TEST(SqlScript, DuckDbLineSizeAboveTheLongestLine) {
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {10, "max_line_size = 2097152,"},  // DuckDB's own default suffices
        {2097152, "max_line_size = 2097153,"},
        {300000000, "max_line_size = 300000001,"}};
    for (const auto& [longest, option] : cases) {
        CsvTable table;
        table.column_names = {"a"};
        table.longest_line = longest;
        const std::string sql = engine_script(duckdb_engine, {0}, {table});
        EXPECT_TRUE(contains(sql, option)) << sql;
    }
}

// Tables t0, t1, ... of the given widths with columns of their own (t<i>c<k>), but the
// last table, when `shared`, is t0's first column alone; each column's values take
// `column_bytes` in a PostgreSQL row.
std::vector<CsvTable> wide_tables(const std::vector<std::size_t>& widths, bool shared = false,
                                  const std::vector<std::size_t>& column_bytes = {}) {
    std::vector<CsvTable> out;
    for (std::size_t t = 0; t < widths.size(); ++t) {
        CsvTable table;
        table.name = numbered("t", t);
        for (std::size_t k = 0; k < widths[t]; ++k)
            table.column_names.push_back(table.name + numbered("c", k));
        if (shared && t + 1 == widths.size()) table.column_names = {"t0c0"};
        const std::size_t bytes = t < column_bytes.size() ? column_bytes[t] : 2;
        table.postgres_column_bytes.assign(table.column_names.size(), bytes);
        table.postgres_row_bytes = bytes * table.column_names.size();
        out.push_back(table);
    }
    return out;
}

// t0, t1, then t2 until there are `names` names.
std::vector<std::size_t> fold_query(std::size_t names) {
    std::vector<std::size_t> query{0, 1};
    query.resize(names, 2);
    return query;
}

TEST(EngineRefusal, JustUnderEachLimitRunsJustOverIsRefused) {
    struct Case {
        const Engine* engine;
        std::vector<std::size_t> query;
        std::vector<CsvTable> tables;
        std::string refusal;  // after "natjoin-sql: ", or "" for none
    };
    CsvTable big_row = wide_tables({3})[0];
    big_row.postgres_row_bytes = 8128;  // with the row's header and number, 8,160 bytes
    CsvTable too_big_row = big_row;
    too_big_row.postgres_row_bytes = 8129;
    // sqlite3 holds at most 1,000,000,000 bytes in a row or a text: a CSV line, with 2
    // bytes a column to spare, and a result line from the longest field of each column,
    // with 2 bytes a column and 1,024 to spare.
    CsvTable long_line = wide_tables({3})[0];
    long_line.longest_line = 1000000000 - 8;
    CsvTable too_long_line = long_line;
    too_long_line.longest_line += 1;
    std::vector<CsvTable> long_fields = wide_tables({1, 1});
    long_fields[0].longest_fields = {500000000};
    long_fields[1].longest_fields = {499998000};
    std::vector<CsvTable> too_long_fields = long_fields;
    too_long_fields[1].longest_fields = {499999000};
    CsvTable pg_line = wide_tables({3})[0];  // 3 columns, 6 spare bytes each with the row number
    pg_line.longest_line = 1073741767 - 24;
    CsvTable pg_too_long_line = pg_line;
    pg_too_long_line.longest_line += 7;
    std::vector<CsvTable> pg_fields = wide_tables({1, 1});
    pg_fields[0].longest_fields = {536870000};
    pg_fields[1].longest_fields = {536869785};  // 1,073,739,786 + 12 + 1,024
    std::vector<CsvTable> pg_too_long_fields = pg_fields;
    pg_too_long_fields[1].longest_fields = {536870786};
    const std::vector<Case> cases = {
        {&sqlite_engine, {0}, wide_tables({1999}), ""},
        {&sqlite_engine,
         {0},
         wide_tables({2000}),
         "sqlite3 cannot run this query: table \"t0\" has 2,000 columns, and sqlite3 takes at "
         "most 1,999 here (2,000 in a table, one of them the row number)"},
        {&postgres_engine, {0}, wide_tables({1599}), ""},
        {&postgres_engine,
         {0},
         wide_tables({1600}),
         "PostgreSQL cannot run this query: table \"t0\" has 1,600 columns, and PostgreSQL "
         "takes at most 1,599 here (1,600 in a table, one of them the row number)"},
        {&duckdb_engine, {0, 1}, wide_tables({100000, 100000}), ""},
        // sqlite3's last SELECT has one text a line, whatever the result's width.
        {&sqlite_engine, {0, 1}, wide_tables({1999, 1999}), ""},
        {&postgres_engine, {0, 1}, wide_tables({831, 830}), ""},
        {&postgres_engine,
         {0, 1},
         wide_tables({831, 831}),
         "PostgreSQL cannot run this query: its result has 1,662 columns, and PostgreSQL takes "
         "at most 1,661 here (1,664 entries in a SELECT, less the sort keys of natjoin's order)"},
        {&sqlite_engine, fold_query(70), wide_tables({1000, 999, 1}, true), ""},
        {&sqlite_engine, fold_query(70), wide_tables({1000, 1000, 1}, true),
         "sqlite3 cannot run this query: its fold of 71 tables goes in steps, and the temporary "
         "table after the first 64 has 2,000 columns; sqlite3 takes at most 1,999 there (2,000 "
         "in a table, one of them the rows' rank)"},
        {&postgres_engine, fold_query(70), wide_tables({800, 799, 1}, true), ""},
        {&postgres_engine, fold_query(70), wide_tables({800, 800, 1}, true),
         "PostgreSQL cannot run this query: its fold of 71 tables goes in steps, and the "
         "temporary table after the first 3 has 1,600 columns; PostgreSQL takes at most 1,599 "
         "there (1,600 in a table, one of them the rows' rank)"},
        {&postgres_engine, {0}, {big_row}, ""},
        {&postgres_engine,
         {0},
         {too_big_row},
         "PostgreSQL cannot run this query: a row of table \"t0\" takes 8,161 bytes, and "
         "PostgreSQL stores at most 8,160 bytes in a row"},
        {&sqlite_engine, {0}, {too_big_row}, ""},
        // A step table's row: the most that each of its columns takes, 32 + 4,000 + 4,120.
        {&postgres_engine, fold_query(70), wide_tables({10, 10, 1}, true, {400, 412}), ""},
        {&postgres_engine, fold_query(70), wide_tables({10, 10, 1}, true, {400, 413}),
         "PostgreSQL cannot run this query: its fold of 71 tables goes in steps, and a row of "
         "the temporary table after the first 64 may take 8,162 bytes; PostgreSQL stores at "
         "most 8,160 bytes in a row"},
        {&postgres_engine, {0, 1}, wide_tables({10, 10}, false, {400, 413}), ""},
        {&sqlite_engine, {0}, {long_line}, ""},
        {&sqlite_engine,
         {0},
         {too_long_line},
         "sqlite3 cannot run this query: a line of table \"t0\" takes 999,999,993 bytes, and "
         "sqlite3 loads at most 1,000,000,000 bytes in a line"},
        {&sqlite_engine, {0, 1}, long_fields, ""},
        {&sqlite_engine,
         {0, 1},
         too_long_fields,
         "sqlite3 cannot run this query: a line of its result may take 999,999,001 bytes, and "
         "sqlite3 writes at most 1,000,000,000 bytes in a line"},
        {&duckdb_engine, {0, 1}, too_long_fields, ""},
        // PostgreSQL: a line that \copy loads, and one that COPY writes, with 6 bytes a
        // column and 1,024 to spare.
        {&postgres_engine, {0}, {pg_line}, ""},
        {&postgres_engine,
         {0},
         {pg_too_long_line},
         "PostgreSQL cannot run this query: a line of table \"t0\" takes 1,073,741,750 bytes, "
         "and PostgreSQL loads at most 1,073,741,767 bytes in a line"},
        {&postgres_engine, {0, 1}, pg_fields, ""},
        {&postgres_engine,
         {0, 1},
         pg_too_long_fields,
         "PostgreSQL cannot run this query: a line of its result may take 1,073,740,787 bytes, "
         "and PostgreSQL writes at most 1,073,741,822 bytes in a line"},
    };
    for (const Case& c : cases) {
        const std::string got = engine_refusal(*c.engine, c.query, c.tables);
        EXPECT_EQ(got, c.refusal.empty() ? "" : "natjoin-sql: " + c.refusal)
            << c.engine->name << ", " << c.query.size() << " names";
    }
}

CsvTable table_of_rows(std::string name, std::size_t rows) {
    CsvTable table;
    table.name = std::move(name);
    table.rows = rows;
    return table;
}

TEST(Readme, TablesClientAndTheOtherEngines) {
    struct Case {
        const Engine* engine;
        std::string input_path;
        bool read_again;
        std::vector<CsvTable> tables;
        std::vector<std::string> wanted, unwanted;
    };
    const std::vector<CsvTable> staff = {table_of_rows("staff", 5),
                                         table_of_rows("t\x1b[2J\xff", 1),
                                         table_of_rows("empty", 0), table_of_rows("big", 1234567)};
    const std::vector<Case> cases = {
        {&sqlite_engine,
         "it's in.txt",
         true,
         staff,
         {"\"it's in.txt\". Its script, query.sql,\nis for sqlite: the sqlite3 ",
          "\n\n    t1.csv holds table \"staff\": 5 rows\n"
          "    t2.csv holds table \"t\\x1b[2J\\xff\": 1 row\n"
          "    t3.csv holds table \"empty\": 0 rows\n"
          "    t4.csv holds table \"big\": 1,234,567 rows\n\n",
          "the \"#\" column is its row number", "\n    sqlite3 -bail < query.sql\n",
          "    natjoin-sql --engine duckdb 'it'\\''s in.txt' DIR\n"
          "    natjoin-sql --engine postgres 'it'\\''s in.txt' DIR\n"},
         {"--engine sqlite", "psql", "FILE"}},
        // From a pipe: no command on a path that would not give the input again.
        {&duckdb_engine,
         "/dev/stdin",
         false,
         {table_of_rows("t", 2)},
         {"is for duckdb: ", "    t1.csv holds table \"t\": 2 rows\n", "\n    duckdb < query.sql\n",
          "through run.mjs, from this folder:\n\n    npm install @duckdb/node-api\n    node "
          "run.mjs\n",
          "need the input again, as a file: natjoin-sql\nread it from \"/dev/stdin\", ",
          "    natjoin-sql --engine sqlite FILE DIR\n    natjoin-sql --engine postgres FILE DIR\n"},
         {"'/dev/stdin'", "--engine duckdb", "runuser"}},
        {&postgres_engine,
         "in.txt",
         true,
         {table_of_rows("t", 4)},
         {"is for postgres: PostgreSQL's client psql",
          "\n    psql -X -v ON_ERROR_STOP=1 -f query.sql\n",
          "(runuser -u postgres -- psql ..., say)",
          "stops at once, before it loads a table, with \"psql cannot\nwrite result.csv",
          "(as root: chown -R postgres: .)", "run psql as yourself, with PGHOST",
          "COPY 5 for a result of 4 rows",
          "    natjoin-sql --engine sqlite 'in.txt' DIR\n    natjoin-sql --engine duckdb 'in.txt' "
          "DIR\n"},
         {"--engine postgres", "FILE"}},
        // A path that a terminal would act on is shown escaped, never in a command.
        {&postgres_engine,
         "in\x1b]0;x\x07.txt",
         true,
         {table_of_rows("t", 1)},
         {"from the input \"in\\x1b]0;x\\x07.txt\". ",
          "with FILE the\ninput, \"in\\x1b]0;x\\x07.txt\":\n\n",
          "    natjoin-sql --engine sqlite FILE DIR\n"},
         {"'in"}},
    };
    for (const Case& c : cases) {
        const std::string text = readme_text(*c.engine, c.input_path, c.read_again, c.tables);
        for (const std::string& part : c.wanted) EXPECT_TRUE(contains(text, part)) << part << text;
        for (const std::string& part : c.unwanted)
            EXPECT_FALSE(contains(text, part)) << part << text;
        // Printed on a terminal, the file shows as it reads.
        EXPECT_EQ(valid_utf8_prefix(text), text.size()) << text;
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](unsigned char byte) {
            return byte == '\n' || (byte >= 0x20 && byte != 0x7f);
        })) << text;
    }
}

}  // namespace
}  // namespace natjoin
