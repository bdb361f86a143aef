// Natural join and cross product: the worked examples, the edge cases, and a
// seeded comparison with a plain nested-loop join over rows of strings, built and
// written (src/core/join.cpp, join_writer.cpp, join_pairs.hpp), and a fold's rows
// extended in place (src/core/joined_rows.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/join.hpp"
#include "core/joined_rows.hpp"
#include "core/row_hash.hpp"
#include "core/run_control.hpp"
#include "core/table.hpp"
#include "core/text_store.hpp"
#include "join_hooks.hpp"
#include "random_tables.hpp"
#include "reference_join.hpp"
#include "stop_after_ticks.hpp"
#include "stream_sink.hpp"
#include "table_views.hpp"

namespace natjoin {
namespace {

using namespace testing_views;

std::string joined(const Row& values) {
    std::string line;
    for (const std::string& v : values) line += (line.empty() ? "" : ",") + v;
    return line;
}

// A table with the given columns (in this order) and rows, read through the parsers.
Table make(const std::string& name, const Names& columns, const Rows& rows,
           std::shared_ptr<TextStore> store = std::make_shared<TextStore>()) {
    Table table(std::move(store));
    table.name = name;
    for (const std::string& column : columns) table.add_column(column);
    for (const Row& row : rows) table.set_value(joined(row));
    return table;
}

void expect_table(const Table& table, const Names& columns, const Rows& rows) {
    EXPECT_EQ(table.name, "result");
    EXPECT_EQ(table.column_names, columns);
    EXPECT_EQ(rows_of(table), rows);
    EXPECT_EQ(table.columns.size(), columns.size());
    for (const auto& [key, column] : table.columns) EXPECT_EQ(column.size(), rows.size()) << key;
}

// --- Worked examples ---------------------------------------------------------

TEST(Join, WorkedExample) {
    Table a = make("A", {"id", "dept"}, {{"1", "x"}, {"2", "y"}, {"3", "x"}});
    Table b = make("B", {"dept", "floor"}, {{"x", "7"}, {"z", "9"}, {"x", "8"}});
    expect_table(Table::join(a, b), {"id", "dept", "floor"},
                 {{"1", "x", "7"}, {"1", "x", "8"}, {"3", "x", "7"}, {"3", "x", "8"}});
}

TEST(CrossProduct, WorkedExample) {
    Table a = make("A", {"k"}, {{"1"}, {"2"}});
    Table b = make("B", {"b", "a"}, {{"p", "q"}, {"r", "s"}});
    const Rows rows{{"1", "p", "q"}, {"1", "r", "s"}, {"2", "p", "q"}, {"2", "r", "s"}};
    expect_table(Table::direct_thing(a, b), {"k", "b", "a"}, rows);
    Table joined = Table::join(a, b);
    expect_table(joined, {"k", "b", "a"}, rows);
    EXPECT_EQ(text_form(joined), "result(a,b,k)\nq,p,1\ns,r,1\nq,p,2\ns,r,2\n");
}

// --- Edge cases --------------------------------------------------------------

TEST(Join, NamesThatDifferInCaseOrSpacesAreNotShared) {
    Table a = make("A", {"id", "Name"}, {{"1", "x"}});
    Table b = make("B", {"ID", "name", "id "}, {{"1", "x", "1"}, {"2", "y", "2"}});
    expect_table(Table::join(a, b), {"id", "Name", "ID", "name", "id "},
                 {{"1", "x", "1", "x", "1"}, {"1", "x", "2", "y", "2"}});
}

TEST(Join, ValuesAreComparedExactly) {
    Table a = make("A", {"k", "v"}, {{"7", "a"}, {" 7", "b"}, {"07", "c"}, {"7 ", "d"}});
    Table b = make("B", {"k", "w"}, {{"07", "p"}, {"7", "q"}});
    expect_table(Table::join(a, b), {"k", "v", "w"}, {{"7", "a", "q"}, {"07", "c", "p"}});
}

TEST(Join, EmptyOperandKeepsAllResultColumns) {
    Table full = make("F", {"k", "v"}, {{"1", "a"}});
    Table empty = make("E", {"w", "k"}, {});
    expect_table(Table::join(full, empty), {"k", "v", "w"}, {});
    expect_table(Table::join(empty, full), {"w", "k", "v"}, {});
    EXPECT_EQ(text_form(Table::join(empty, full)), "result(k,v,w)\n");
}

TEST(Join, NoMatchingPairKeepsAllResultColumns) {
    Table a = make("A", {"k", "v"}, {{"1", "a"}, {"2", "b"}});
    Table b = make("B", {"w", "k"}, {{"x", "3"}});
    expect_table(Table::join(a, b), {"k", "v", "w"}, {});
}

TEST(CrossProduct, EmptyOperandKeepsAllColumns) {
    Table full = make("F", {"b", "a"}, {{"1", "2"}});
    Table empty = make("E", {"z", "c"}, {});
    expect_table(Table::join(full, empty), {"b", "a", "z", "c"}, {});
    expect_table(Table::join(empty, full), {"z", "c", "b", "a"}, {});
    EXPECT_EQ(text_form(Table::join(empty, full)), "result(a,b,c,z)\n");
}

TEST(CrossProduct, TwoByThreeIsLeftMajor) {
    Table a = make("A", {"x"}, {{"1"}, {"2"}});
    Table b = make("B", {"y"}, {{"p"}, {"q"}, {"r"}});
    expect_table(Table::join(a, b), {"x", "y"},
                 {{"1", "p"}, {"1", "q"}, {"1", "r"}, {"2", "p"}, {"2", "q"}, {"2", "r"}});
}

TEST(Join, AllRightColumnsShared) {
    Table a = make("A", {"k", "v", "w"}, {{"1", "a", "p"}, {"2", "b", "q"}, {"1", "c", "r"}});
    Table b = make("B", {"k"}, {{"1"}, {"3"}, {"1"}});
    expect_table(Table::join(a, b), {"k", "v", "w"},
                 {{"1", "a", "p"}, {"1", "a", "p"}, {"1", "c", "r"}, {"1", "c", "r"}});
}

TEST(Join, SharedColumnsInDifferentOrders) {
    Table a = make("A", {"x", "y", "v"}, {{"1", "2", "a"}, {"2", "1", "b"}});
    Table b = make("B", {"w", "y", "x"}, {{"p", "1", "2"}, {"q", "2", "1"}, {"r", "2", "2"}});
    expect_table(Table::join(a, b), {"x", "y", "v", "w"},
                 {{"1", "2", "a", "q"}, {"2", "1", "b", "p"}});
}

TEST(Join, TwoSharedColumnsMustBothAgree) {
    Table a = make("A", {"x", "y"}, {{"1", "1"}, {"1", "2"}});
    Table b = make("B", {"x", "y", "z"}, {{"1", "2", "p"}, {"2", "1", "q"}, {"1", "3", "r"}});
    expect_table(Table::join(a, b), {"x", "y", "z"}, {{"1", "2", "p"}});
}

TEST(Join, SelfJoinRepeatsDuplicatesKTimesK) {
    const Rows rows{{"1", "a"}, {"2", "b"}, {"1", "a"}, {"1", "a"}, {"3", "c"}};
    Table t = make("T", {"k", "v"}, rows);
    const Rows nine_and_two{{"1", "a"}, {"1", "a"}, {"1", "a"}, {"2", "b"}, {"1", "a"}, {"1", "a"},
                            {"1", "a"}, {"1", "a"}, {"1", "a"}, {"1", "a"}, {"3", "c"}};
    // The same object on both sides (as in the first join of a query), and a copy.
    expect_table(Table::join(t, t), {"k", "v"}, nine_and_two);
    const Table copy = t;
    expect_table(Table::join(t, copy), {"k", "v"}, nine_and_two);
}

TEST(Join, SelfJoinOfDistinctRowsChangesOnlyTheName) {
    Table t = make("T", {"b", "a"}, {{"2", "y"}, {"1", "x"}, {"2", "x"}});
    expect_table(Table::join(t, t), {"b", "a"}, rows_of(t));
    EXPECT_EQ(t.name, "T");
}

TEST(Join, RowsDistinct) {
    struct Case {
        const char* why;
        Rows rows;
        bool distinct;
    };
    const Case cases[] = {
        {"no rows", {}, true},
        {"all differ", {{"1", "a"}, {"1", "b"}, {"2", "a"}}, true},
        {"one row twice", {{"1", "a"}, {"2", "b"}, {"1", "a"}}, false},
        {"values that differ in one column only", {{"ab", "c"}, {"a", "bc"}}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rows_distinct(make("T", {"k", "v"}, c.rows)), c.distinct) << c.why;
}

TEST(Join, ResultIsNamedResultAndOperandsUnchanged) {
    Table a = make("left", {"k", "v"}, {{"1", "a"}});
    Table b = make("right", {"k", "w"}, {{"1", "b"}});
    const std::string a_text = text_form(a), b_text = text_form(b);
    EXPECT_EQ(Table::join(a, b).name, "result");
    EXPECT_EQ(Table::direct_thing(a, make("c", {"z"}, {{"1"}})).name, "result");
    EXPECT_EQ(text_form(a), a_text);
    EXPECT_EQ(text_form(b), b_text);
}

TEST(Join, ValuesWithSpacesArriveUnchanged) {
    Table a = make("A", {"k", "v"}, {{" a b ", "  x"}});
    Table b = make("B", {"k", "w"}, {{" a b ", "y  "}});
    Table c = make("C", {"z"}, {{" "}});
    expect_table(Table::join(Table::join(a, b), c), {"k", "v", "w", "z"},
                 {{" a b ", "  x", "y  ", " "}});
}

TEST(Join, TablesWithSeparateStores) {
    auto left_store = std::make_shared<TextStore>();
    auto right_store = std::make_shared<TextStore>();
    Table a = make("A", {"id", "dept"}, {{"1", "x"}, {"2", "y"}, {"3", "x"}}, left_store);
    Table b = make("B", {"dept", "floor"}, {{"x", "7"}, {"z", "9"}, {"x", "8"}}, right_store);
    Table c = make("C", {"room"}, {{"r1"}, {"r2"}}, std::make_shared<TextStore>());
    Table ab = Table::join(a, b);
    expect_table(ab, {"id", "dept", "floor"},
                 {{"1", "x", "7"}, {"1", "x", "8"}, {"3", "x", "7"}, {"3", "x", "8"}});
    // The result outlives the operands.
    Table abc = Table::join(ab, c);
    a = Table();
    b = Table();
    c = Table();
    ab = Table();
    left_store.reset();
    right_store.reset();
    expect_table(abc, {"id", "dept", "floor", "room"},
                 {{"1", "x", "7", "r1"},
                  {"1", "x", "7", "r2"},
                  {"1", "x", "8", "r1"},
                  {"1", "x", "8", "r2"},
                  {"3", "x", "7", "r1"},
                  {"3", "x", "7", "r2"},
                  {"3", "x", "8", "r1"},
                  {"3", "x", "8", "r2"}});
}

TEST(Join, ResultCanTakeFurtherRows) {
    // A joined table is a table like any other: rows added to it land in its columns.
    Table a = make("A", {"k", "v"}, {{"1", "a"}});
    Table b = make("B", {"w", "k"}, {{"b", "1"}});
    Table r = Table::join(a, b);
    r.set_value("2,c,d");
    expect_table(r, {"k", "v", "w"}, {{"1", "a", "b"}, {"2", "c", "d"}});
    EXPECT_EQ(rows_of(a), (Rows{{"1", "a"}}));
}

// --- Seeded comparison with a nested-loop join -------------------------------

// The tables as the tool builds them: cells pointing into one buffer of input
// bytes, or each table with a store of its own.
struct Built {
    std::vector<Table> tables;
};

std::string table_name(std::size_t t) {
    std::string name = "t";
    name += std::to_string(t);
    return name;
}

std::string seed_text(unsigned seed) {
    std::string text = "seed ";
    text += std::to_string(seed);
    return text;
}

Built build(const std::vector<Plain>& plains, bool one_input_buffer) {
    Built built;
    if (!one_input_buffer) {
        for (std::size_t t = 0; t < plains.size(); ++t)
            built.tables.push_back(make(table_name(t), plains[t].columns, plains[t].rows));
        return built;
    }
    auto bytes = std::make_shared<std::string>();
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> spans(plains.size());
    for (std::size_t t = 0; t < plains.size(); ++t)
        for (const Row& row : plains[t].rows) {
            std::string line = joined(row);
            spans[t].emplace_back(bytes->size(), line.size());
            *bytes += line + "\n";
        }
    std::shared_ptr<const std::string> input = bytes;
    auto store = std::make_shared<TextStore>(input);
    for (std::size_t t = 0; t < plains.size(); ++t) {
        Table table(store);
        table.name = table_name(t);
        for (const std::string& column : plains[t].columns) table.add_column(column);
        for (auto [offset, length] : spans[t])
            table.set_value(std::string_view(*input).substr(offset, length));
        built.tables.push_back(std::move(table));
    }
    return built;
}

void expect_same(const Table& got, const Plain& want, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(got.name, "result");
    ASSERT_EQ(got.column_names, want.columns);
    ASSERT_EQ(rows_of(got), want.rows);
}

// What a join tells a progress display: the totals it expects, and the items counted
// after each (before the first, in `added_before`).
class RecordingControl final : public RunControl {
public:
    bool wants_total() const override { return true; }
    void expect(std::size_t total) override {
        totals.push_back(total);
        counted.push_back(0);
    }
    void tick(std::size_t n) override { (counted.empty() ? added_before : counted.back()) += n; }
    void waiting() override {}
    std::uint64_t memory_available() override { return std::uint64_t{1} << 40; }

    std::vector<std::size_t> totals, counted;
    std::size_t added_before = 0;
};

// Table::join(a, b) gives `want`, and write_join(a, b) writes exactly its text form,
// whether its pairs go out as they are matched or after they are counted for a tally.
void expect_join(const Table& a, const Table& b, const Plain& want, const std::string& what) {
    const Table got = Table::join(a, b);
    expect_same(got, want, what);
    std::ostringstream written, counted;
    StreamSink sink(written), counted_sink(counted);
    write_join(sink, a, b);
    EXPECT_EQ(written.str(), text_form(got)) << what << " (written as computed)";
    RecordingControl tally;
    write_join(counted_sink, a, b, JoinOptions{.control = &tally});
    EXPECT_EQ(counted.str(), written.str()) << what << " (counted first)";
    // A join of a table with itself first checks whether its rows are distinct, with
    // counts of its own; every count ends at its total.
    ASSERT_FALSE(tally.totals.empty()) << what;
    EXPECT_EQ(tally.totals.back(), want.rows.size()) << what;
    EXPECT_EQ(tally.counted, tally.totals) << what;
    EXPECT_EQ(tally.added_before, 0u) << what;
    if (&a != &b) {
        EXPECT_EQ(tally.totals.size(), 1u) << what;
    }
}

std::string describe(const Plain& t) {
    std::string out = "(";
    out += joined(t.columns);
    out += ")";
    for (const Row& row : t.rows) {
        out += " [";
        out += joined(row);
        out += "]";
    }
    return out;
}

TEST(JoinAgainstNestedLoop, RandomPairs) {
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        RandomTables random(seed);
        const int shared = static_cast<int>(seed % 4);
        auto [left, right] = random.headers(shared);
        const std::vector<Plain> plains{random.table(left), random.table(right)};
        const bool one_buffer = seed % 2 == 0;
        Built built = build(plains, one_buffer);
        const std::string what =
            seed_text(seed) + " A" + describe(plains[0]) + " B" + describe(plains[1]);
        expect_join(built.tables[0], built.tables[1], reference_join(plains[0], plains[1]), what);
        expect_join(built.tables[1], built.tables[0], reference_join(plains[1], plains[0]),
                    what + " (swapped)");
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(JoinAgainstNestedLoop, LargerTables) {
    for (unsigned seed = 1; seed <= 120; ++seed) {
        RandomTables random(seed * 104729);
        auto [left, right] = random.headers(1 + static_cast<int>(seed % 3));
        const int more = random.below(60);
        const std::vector<Plain> plains{random.table(left, random.below(300), more),
                                        random.table(right, random.below(300), more)};
        Built built = build(plains, seed % 2 == 0);
        const std::string what = seed_text(seed);
        expect_join(built.tables[0], built.tables[1], reference_join(plains[0], plains[1]), what);
        expect_join(built.tables[0], built.tables[0], reference_join(plains[0], plains[0]),
                    what + " self");
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(JoinAgainstNestedLoop, ChainedFolds) {
    // join(...join(join(x, x), y)..., z), as a query evaluates them.
    for (unsigned seed = 1; seed <= 600; ++seed) {
        RandomTables random(seed * 7919);
        auto [x_columns, y_columns] = random.headers(static_cast<int>(seed % 3));
        auto [unused, z_columns] = random.headers(static_cast<int>(seed % 4));
        (void)unused;
        std::vector<Plain> plains{random.table(x_columns), random.table(y_columns),
                                  random.table(z_columns)};
        Built built = build(plains, seed % 2 == 1);
        const std::string what = seed_text(seed) + " x" + describe(plains[0]) + " y" +
                                 describe(plains[1]) + " z" + describe(plains[2]);
        const Table& x = built.tables[0];
        const Table& y = built.tables[1];
        const Table& z = built.tables[2];

        Plain want = reference_join(plains[0], plains[0]);
        Table got = Table::join(x, x);
        expect_same(got, want, what + " join(x,x)");
        want = reference_join(want, plains[1]);
        got = Table::join(got, y);
        expect_same(got, want, what + " join(join(x,x),y)");
        want = reference_join(want, plains[2]);
        got = Table::join(got, z);
        expect_same(got, want, what + " join(join(join(x,x),y),z)");
        // Joining the result with itself once more, and with x again.
        expect_join(got, got, reference_join(want, want), what + " self");
        expect_join(got, x, reference_join(want, plains[0]), what + " with x");
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(JoinAgainstNestedLoop, FoldExtendedInPlace) {
    // The joined rows of a query's fold, each join extending them in place: rows kept in
    // order, dropped, repeated and reordered, and keys drawn from several tables once x
    // and y come back, against the reference after every join and as written.
    for (unsigned seed = 1; seed <= 400; ++seed) {
        RandomTables random(seed * 104729);
        auto [x_columns, y_columns] = random.headers(static_cast<int>(seed % 3));
        auto [unused, z_columns] = random.headers(static_cast<int>(seed % 4));
        (void)unused;
        std::vector<Plain> plains{random.table(x_columns), random.table(y_columns),
                                  random.table(z_columns)};
        Built built = build(plains, seed % 2 == 1);
        const std::string what = seed_text(seed) + " x" + describe(plains[0]) + " y" +
                                 describe(plains[1]) + " z" + describe(plains[2]);
        JoinedRows rows(built.tables[0]);
        Plain want = plains[0];
        for (std::size_t t : {0, 1, 2, 0, 1}) {
            rows.join(built.tables[t]);
            want = reference_join(want, plains[t]);
            expect_same(rows.to_table(), want, what + " after table " + std::to_string(t));
        }
        std::ostringstream written;
        StreamSink sink(written);
        write_join(sink, rows, built.tables[2]);
        JoinedRows last = rows;
        last.join(built.tables[2]);
        EXPECT_EQ(written.str(), text_form(last.to_table())) << what << " (written)";
        expect_same(last.to_table(), reference_join(want, plains[2]), what + " with z");
        if (testing::Test::HasFatalFailure()) return;
    }
}

// --- The run control ---------------------------------------------------------

using testing_hooks::StopAfterTicks;

// Every phase of a join ticks at least once per RunControl::tick_items of its items,
// whether or not it finds a row: hashing, building the index (or sorting its groups),
// matching, and handing over rows that match nothing. Two tables of one column that
// share no value make no row at all, so each tick comes from a phase's own work; a
// stop at the first tick ends the join before it writes a row.
TEST(RunControl, EveryPhaseOfAJoinTicks) {
    constexpr std::size_t n = 8 * RunControl::tick_items;
    Rows a_rows, b_rows;
    for (std::size_t i = 0; i < n; ++i) {
        a_rows.push_back({std::string("a").append(std::to_string(i))});
        b_rows.push_back({std::string("b").append(std::to_string(i))});
    }
    const auto store = std::make_shared<TextStore>();
    const Table a = make("a", {"k"}, a_rows, store), b = make("b", {"k"}, b_rows, store);
    const testing_hooks::KeyTextHasher one_hash([](auto) { return std::uint64_t{7}; });
    std::ostringstream text;
    StreamSink sink(text);
    struct Case {
        std::string why;
        std::size_t phases;  // each of n items
        bool wants_total;
        std::size_t counted;  // the joins make no row; the check counts a's
        std::function<void(RunControl&)> run;
    };
    const std::vector<Case> cases = {
        {"built: hash b, index b, hash a, match a, hand over a", 5, false, 0,
         [&](RunControl& c) { Table::join(a, b, JoinOptions{.control = &c}); }},
        {"written as found: hash b, index b, hash a, stream a", 4, false, 0,
         [&](RunControl& c) { write_join(sink, a, b, JoinOptions{.control = &c}); }},
        {"written, counted first: hash b, index b, hash a, match a, hand over a", 5, true, 0,
         [&](RunControl& c) { write_join(sink, a, b, JoinOptions{.control = &c}); }},
        {"distinct rows: hash a, count and fill a's buckets of hashes, sort them", 4, false, n,
         [&](RunControl& c) { rows_distinct(a, JoinOptions{.control = &c}); }},
        {"distinct rows, one hash: hash a, count and fill the buckets, pick a's rows, sort them", 5,
         false, 2 * n,
         [&](RunControl& c) { rows_distinct(a, JoinOptions{.control = &c, .hasher = &one_hash}); }},
        {"one hash for all keys: hash b, sort b's groups, hash a, match a, hand over a", 5, false,
         0,
         [&](RunControl& c) {
             Table::join(a, b, JoinOptions{.control = &c, .hasher = &one_hash});
         }},
    };
    for (const Case& c : cases) {
        StopAfterTicks whole(0, c.wants_total);
        c.run(whole);
        EXPECT_GE(whole.ticks, c.phases * (n / RunControl::tick_items) - c.phases) << c.why;
        EXPECT_EQ(whole.counted, c.counted) << c.why;

        text.str("");
        StopAfterTicks first(1, c.wants_total);
        EXPECT_THROW(c.run(first), StopAfterTicks::Stopped) << c.why;
        EXPECT_EQ(text.str().find('\n'), text.str().rfind('\n')) << c.why << ": rows written";
    }
}

// Another hasher than the tool's is asked for the rows by pieces, so that hashing ticks
// at least once per tick_items rows and per tick_bytes of key text, and the pieces'
// hashes are the ones that the hasher gives all the rows at once.
TEST(RunControl, AnotherHasherTicksByRowsAndByBytes) {
    const testing_hooks::KeyTextHasher text_hash(
        [](auto texts) { return std::hash<std::string_view>{}(texts[0]); });
    struct Case {
        std::string why;
        std::size_t rows, text_size;
    };
    const std::vector<Case> cases = {
        {"short keys, by rows", 8 * RunControl::tick_items + 5, 3},
        {"long keys, by bytes", 17, RunControl::tick_bytes / 2},
    };
    for (const Case& c : cases) {
        Rows rows;
        for (std::size_t i = 0; i < c.rows; ++i) {
            std::string text = std::to_string(i);
            rows.push_back({text.append(c.text_size - std::min(c.text_size, text.size()), 'k')});
        }
        const Table table = make("t", {"k"}, rows);
        const KeyColumns key = {&table.columns.at("k")};
        StopAfterTicks control(0, false);
        const std::vector<std::uint64_t> hashes =
            row_hashes(table, key, &text_hash, 0, c.rows, &control);
        EXPECT_EQ(hashes, text_hash.hash_rows(table, key, 0, c.rows)) << c.why;
        EXPECT_GE(control.ticks, 8u) << c.why;
    }
}

}  // namespace
}  // namespace natjoin
