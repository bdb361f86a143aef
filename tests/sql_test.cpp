// natjoin-sql's pieces: the input read in chunks against the whole-input line reader,
// the UTF-8 and NUL checks, CSV fields, and the scripts and README that it writes.
// The scripts are run on the real engines by tests/sql/run.sh.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/input_lines.hpp"
#include "sql/chunked_lines.hpp"
#include "sql/script.hpp"
#include "sql/text.hpp"

namespace natjoin {
namespace {

using Lines = std::vector<std::pair<std::string, std::size_t>>;  // line and its number

// Gives the reference result that the chunked reader is compared with. Each pair is built with its
// own string from the view, so the returned lines do not depend on the reader or its text, and the
// number is asked for only after next() has succeeded.
Lines whole_input_lines(const std::string& text) {
    LineReader reader(text);
    Lines lines;
    std::string_view line;
    while (reader.next(line)) lines.emplace_back(line, reader.number());
    return lines;
}

// Sends the text through a real file, because ChunkedLines reads from an InputFile and not from
// memory. All calls use the same path: opening with "wb" empties what an earlier call may have
// left, and the file is removed at the end.
Lines chunked_lines(const std::string& text, std::size_t chunk_size) {
    const std::string path = testing::TempDir() + "chunked_lines.txt";
    // Binary mode keeps "\r\n" and lone "\r" exactly as given on platforms where text mode would
    // translate line ends.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    // Closing flushes the buffered bytes, so it has to come before InputFile opens the same path.
    std::fclose(file);
    InputFile input("natjoin-sql", path);
    EXPECT_TRUE(input.is_open());
    ChunkedLines reader(input, chunk_size);
    Lines lines;
    std::string_view line;
    while (reader.next(line)) lines.emplace_back(line, reader.number());
    std::remove(path.c_str());
    return lines;
}

// No expected lines are written down here: the test shows that both readers agree on lines and
// numbers, not that either splits correctly. The small chunk sizes put a boundary inside "\r\n"
// and inside the three-byte mark EF BB BF.
TEST(ChunkedLines, SplitAsTheWholeInputIsSplitForEveryChunkSize) {
    // Longer than the largest chunk, 65536 bytes, so even there the line spans several chunks:
    // 200000 bytes need four.
    const std::string long_line(200000, 'x');
    // Some literals are split in two because a hexadecimal escape takes all hex digits that
    // follow: "\xBF" directly followed by "a" would be read as one escape.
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
        // Counted in bytes, not characters: the two characters C2 80 and DF BF give 4. A sequence
        // that turns out bad or cut short adds nothing, so C3 A9 C3 gives 2.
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
    // PrintToString escapes the unprintable bytes, which keeps a failure message readable for
    // ill-formed text.
    for (const Case& c : cases)
        EXPECT_EQ(valid_utf8_prefix(c.text), c.valid) << testing::PrintToString(c.text);
}

// An empty string means that the text is accepted, anything else is the reason for refusing it.
// The flag turns the UTF-8 check on; the NUL check does not depend on it.
TEST(TextRefusal, NulAlwaysInvalidUtf8OnlyWhereTheEngineNeedsIt) {
    EXPECT_EQ(text_refusal("plain \xC3\xA9", true), "");
    EXPECT_EQ(text_refusal("\xFF\xFE", false), "");
    EXPECT_NE(text_refusal("\xFF", true), "");
    // The explicit length 3 is needed, since a string built from the bare literal would end before
    // the NUL. Positions in the message count from 1, so the NUL at index 1 is byte 2.
    EXPECT_NE(text_refusal(std::string("a\0b", 3), false).find("NUL byte (byte 2)"),
              std::string::npos);
    EXPECT_NE(text_refusal("ab\xFF", true).find("byte 3"), std::string::npos);
}

TEST(Csv, EveryFieldQuotedAndQuotesDoubled) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\"\""},         {"plain", "\"plain\""},
        {"\"", "\"\"\"\""},   {"a\"b\"", "\"a\"\"b\"\"\""},
        {"a\rb", "\"a\rb\""}, {" 07 ", "\" 07 \""},
    };
    for (const auto& [text, field] : cases) {
        // Starting with "x," shows that the field is appended and that what the line already held
        // is kept.
        std::string line = "x,";
        append_csv_field(line, text);
        EXPECT_EQ(line, "x," + field);
    }
}

// Gives every table the same longest line, 10 bytes. Only the DuckDB line size test cares about
// that number, and it builds its CsvTable itself.
std::vector<CsvTable> tables(const std::vector<std::vector<std::string>>& columns) {
    std::vector<CsvTable> out;
    for (const auto& names : columns) out.push_back({names, 10});
    return out;
}

// An empty part is found in any text, so callers looking for something absent must not pass one.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

constexpr Engine engines[] = {Engine::sqlite, Engine::duckdb, Engine::postgres};

// The query holds indexes into csv counting from 0, while the script counts tables and columns
// from 1: index 1 is t2, and its first column is c1.
TEST(SqlScript, FoldStartsWithTheFirstTableTwiceAndNamesTheSharedColumns) {
    // join(t,u,t) with t(a,b) and u(b,c): a1 = t, a2 = t again on a and b, a3 = u on b,
    // a4 = t on a and b, the columns that the accumulated table then has in common with t.
    const auto csv = tables({{"a", "b"}, {"b", "c"}});
    for (Engine engine : engines) {
        const std::string sql = sql_script(engine, {0, 1, 0}, csv);
        // Each condition refers to the first operand that has the column. For a4, b is present in
        // a1, a2 and a3, and a1.c2 is used.
        EXPECT_TRUE(contains(sql,
                             "FROM t1 AS a1\n  JOIN t1 AS a2 ON a2.c1 = a1.c1 AND a2.c2 = a1.c2\n"
                             "  JOIN t2 AS a3 ON a3.c1 = a1.c2\n"
                             "  JOIN t1 AS a4 ON a4.c1 = a1.c1 AND a4.c2 = a1.c2\n"))
            << sql;
        EXPECT_TRUE(contains(sql, "ORDER BY k0, k1, k2, k3, k4")) << sql;
        // Columns are named by position, so NATURAL would compare c1 with c1 whatever the input
        // calls them: here a of t with b of u.
        EXPECT_FALSE(contains(sql, "NATURAL")) << sql;
        EXPECT_FALSE(contains(sql, "DISTINCT")) << sql;
    }
}

// b shares nothing with a, so a3 is cross joined. The third table then meets both: its c1 is b,
// found in a3, and its c2 is a, found in a1. The conditions follow the order of its own columns.
TEST(SqlScript, CrossJoinWhereNoColumnIsShared) {
    const auto csv = tables({{"a"}, {"b"}, {"b", "a"}});
    for (Engine engine : engines) {
        const std::string sql = sql_script(engine, {0, 1, 2}, csv);
        EXPECT_TRUE(contains(
            sql, "  CROSS JOIN t2 AS a3\n  JOIN t3 AS a4 ON a4.c1 = a3.c1 AND a4.c2 = a1.c1\n"))
            << sql;
    }
}

TEST(SqlScript, ResultColumnsInByteOrderFromTheirFirstTable) {
    // Result columns b, B, a, é: byte order is B, a, b, é; b and B come from t, a and é from u.
    const auto csv = tables({{"b", "B"}, {"a", "b", "\xC3\xA9"}});
    const std::string sql = sql_script(Engine::sqlite, {0, 1}, csv);
    EXPECT_TRUE(contains(sql,
                         "CAST(X'42' AS TEXT) AS v1, CAST(X'61' AS TEXT) AS v2, "
                         "CAST(X'62' AS TEXT) AS v3, CAST(X'c3a9' AS TEXT) AS v4\n"))
        << sql;
    // The values must follow the same order as the header names above: B is a1.c2, a is a3.c1, b
    // is a1.c1 and é is a3.c3. u is a3 because t takes both a1 and a2.
    EXPECT_TRUE(contains(sql, ", a1.c2, a3.c1, a1.c1, a3.c3\n")) << sql;
}

TEST(SqlScript, NamesReachTheScriptOnlyAsHexadecimal) {
    // Names that would end a literal or comment, start a psql or sqlite3 client command, be
    // replaced as a psql variable, clash with SQLite's rowid, or exceed PostgreSQL's identifier
    // length if they were written out as they are.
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
    for (Engine engine : engines) {
        const std::string sql = sql_script(engine, {0, 0}, tables({hostile}));
        for (const std::string& name : hostile) {
            // The empty name is found in any script, so it is checked by its literal further down.
            if (!name.empty()) {
                EXPECT_FALSE(contains(sql, name)) << name;
            }
        }
        // The unsigned type keeps bytes from 0x80 up from turning negative. Besides printable
        // ASCII only the line feed may occur, so a carriage return from a name fails here too.
        for (unsigned char c : sql) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
        EXPECT_TRUE(contains(sql, "''")) << "the empty name as an empty literal";
    }
}

// SQLite joins at most 64 tables in one SELECT. As the first table is used twice, the limit is
// reached with 63 names.
TEST(SqlScript, SqliteFoldPast64TablesGoesThroughStepTables) {
    // join(t,u,u,...) with 70 names: 71 operands. a1..a64 make f1; f1 and a65..a71 the result.
    const auto csv = tables({{"a", "b"}, {"b", "c"}});
    std::vector<std::size_t> query(70, 1);
    query[0] = 0;
    const std::string sqlite = sql_script(Engine::sqlite, query, csv);
    // The step table carries on what later joins need: the row numbers k1 to k64 and one x column
    // for each distinct column so far. a and b come from a1, c from a3, the first operand that has
    // it.
    EXPECT_TRUE(contains(sqlite, "CREATE TEMP TABLE f1 AS SELECT a1.r AS k1, a2.r AS k2, "));
    EXPECT_TRUE(
        contains(sqlite, ", a64.r AS k64, a1.c1 AS x1, a1.c2 AS x2, a3.c2 AS x3\nFROM t1 AS a1\n"));
    EXPECT_TRUE(
        contains(sqlite, "FROM f1\n  JOIN t2 AS a65 ON a65.c1 = f1.x2 AND a65.c2 = f1.x3\n"));
    // Row numbers are loaded as text, in which "10" sorts before "9"; the cast makes them compare
    // as numbers.
    EXPECT_TRUE(contains(sqlite, "CAST(f1.k64 AS BIGINT), CAST(a65.r AS BIGINT)"));
    // f1 and a65 to a71 are eight tables, well within the limit, so one step is enough.
    EXPECT_FALSE(contains(sqlite, "CREATE TEMP TABLE f2"));
    // The boundary case: 63 names make exactly 64 operands, which still fit in one join.
    EXPECT_FALSE(contains(sql_script(Engine::sqlite, std::vector<std::size_t>(63, 0), csv), " f1"));
    for (Engine engine : {Engine::duckdb, Engine::postgres})
        EXPECT_FALSE(contains(sql_script(engine, query, csv), " f1"));
}

TEST(SqlScript, EngineSpecificLoadingAndWriting) {
    const auto csv = tables({{"a"}});
    const std::string sqlite = sql_script(Engine::sqlite, {0}, csv);
    // The table is created before the import, so the columns are text under the script's own
    // names, and the CSV header line is skipped as data.
    EXPECT_TRUE(contains(sqlite,
                         "CREATE TEMP TABLE t1 (r TEXT, c1 TEXT);\n"
                         ".import --csv --skip 1 --schema temp t1.csv t1\n"));
    const std::string postgres = sql_script(Engine::postgres, {0}, csv);
    EXPECT_TRUE(contains(postgres, "SET client_encoding = 'UTF8';\nSET enable_nestloop = off;\n"));
    EXPECT_TRUE(contains(postgres,
                         "CREATE TEMPORARY TABLE t1 (r text, c1 text);\n"
                         "\\copy t1 FROM 't1.csv' WITH (FORMAT csv, "));
    EXPECT_TRUE(contains(postgres,
                         ") TO 'result.csv' WITH (FORMAT csv, DELIMITER ',', QUOTE '\"', "
                         "ESCAPE '\"', ENCODING 'UTF8', FORCE_QUOTE *)\n"));
    const std::string duckdb = sql_script(Engine::duckdb, {0}, csv);
    EXPECT_TRUE(contains(duckdb, "\nRESET default_collation;\n"));
    // The doubled backslash puts the two characters \n into the SQL, not a real line feed.
    EXPECT_TRUE(contains(duckdb,
                         "auto_detect = false, header = true, delim = ',', quote = '\"', "
                         "escape = '\"', new_line = '\\n'"));
    EXPECT_FALSE(contains(duckdb, "\n.")) << "no client commands for DuckDB";
    EXPECT_FALSE(contains(duckdb, "\\copy"));
}

// The limit is one more than the longest line but never below 2097152: a longest line of 10 keeps
// that value, while 2097152 itself already needs 2097153.
TEST(SqlScript, DuckDbLineSizeAboveTheLongestLine) {
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {10, "max_line_size = 2097152,"},  // DuckDB's own default suffices
        {2097152, "max_line_size = 2097153,"},
        {300000000, "max_line_size = 300000001,"}};
    for (const auto& [longest, option] : cases) {
        const std::string sql = sql_script(Engine::duckdb, {0}, {CsvTable{{"a"}, longest}});
        EXPECT_TRUE(contains(sql, option)) << sql;
    }
}

TEST(Readme, ClientCommandAndTheOtherEngines) {
    const std::string text = readme_text(Engine::postgres, "it's in.txt", 2);
    EXPECT_TRUE(contains(text, "    psql -X -v ON_ERROR_STOP=1 -f query.sql\n"));
    // The file name is quoted for the shell. A single quote cannot stand inside single quotes, so
    // the quoting is closed, \' added and the quoting opened again.
    EXPECT_TRUE(contains(text, "    natjoin-sql --engine sqlite 'it'\\''s in.txt' DIR\n"));
    EXPECT_TRUE(contains(text, "    natjoin-sql --engine duckdb 'it'\\''s in.txt' DIR\n"));
    EXPECT_FALSE(contains(text, "--engine postgres"));
}

}  // namespace
}  // namespace natjoin
