// Keys that defeat the join's hash: with every key hashed to one value (the worst
// that crafted keys can do), joins still give the nested loop's rows in its order,
// and their key comparisons stay within 4·(|A|+|B|)·⌈log2(|B|+2)⌉ + |result|.
// A join that passes that count is stopped at once, so a broken fallback fails fast.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/join.hpp"
#include "core/row_hash.hpp"
#include "core/table.hpp"
#include "join_hooks.hpp"
#include "reference_join.hpp"
#include "stream_sink.hpp"
#include "table_views.hpp"

namespace natjoin {

extern const std::uint64_t test_hash_key;  // tests/lib/fixed_join_hash_key.cpp

namespace {

using namespace testing_views;
using namespace testing_hooks;

std::string joined(const Row& values) {
    std::string line;
    for (const std::string& v : values) line += (line.empty() ? "" : ",") + v;
    return line;
}

Table make(const Plain& plain, std::shared_ptr<TextStore> store = std::make_shared<TextStore>()) {
    Table table(std::move(store));
    table.name = std::string(1, 't');  // g++ 12 warns (-Wrestrict) on = "t" here
    for (const std::string& column : plain.columns) table.add_column(column);
    RowAppender appender(table);
    for (const Row& row : plain.rows) appender.append(joined(row));
    return table;
}

std::uint64_t ceil_log2(std::uint64_t n) { return std::bit_width(n - 1); }

std::uint64_t comparison_bound(std::size_t a_rows, std::size_t b_rows, std::size_t result_rows) {
    return 4 * (a_rows + b_rows) * ceil_log2(b_rows + 2) + result_rows;
}

// The hooks that a test hands its joins: the hash, when the test picks one, and a
// counter of key comparisons and of indexes that left hashing.
class HostileKeys : public testing::Test {
protected:
    void hash_keys_with(KeyTextHasher::Hash hash) { hasher_.emplace(std::move(hash)); }
    void every_key_hashes_to(std::uint64_t value) {
        hash_keys_with([value](std::span<const std::string_view>) { return value; });
    }

    // The options for one join, which is stopped past `limit` key comparisons.
    JoinOptions hooks(std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
        counter_.comparisons = 0;
        counter_.limit = limit;
        return {.hasher = hasher_ ? &*hasher_ : nullptr, .comparisons = &counter_};
    }

    // Table::join(a, b), stopped as soon as its key comparisons pass the bound.
    Table bounded_join(const Table& a, const Table& b, std::size_t result_rows) {
        return Table::join(a, b,
                           hooks(comparison_bound(a.row_count(), b.row_count(), result_rows)));
    }

    // join(a, b) gives the nested loop's rows in its order, within the bound, and
    // write_join writes the same text form.
    void expect_like_nested_loop(const Plain& a, const Plain& b, const Table& ta, const Table& tb) {
        const Plain want = reference_join(a, b);
        try {
            const Table got = bounded_join(ta, tb, want.rows.size());
            EXPECT_EQ(got.column_names, want.columns);
            EXPECT_EQ(rows_of(got), want.rows);
            std::ostringstream written;
            StreamSink sink(written);
            write_join(sink, ta, tb, hooks());
            EXPECT_EQ(written.str(), text_form(got)) << "written as computed";
        } catch (const ComparisonLimit&) {
            ADD_FAILURE() << "stopped after " << counter_.comparisons << " key comparisons, "
                          << "more than the bound for " << a.rows.size() << " x " << b.rows.size()
                          << " rows";
        }
    }

    std::optional<KeyTextHasher> hasher_;  // none: the tool's hash
    CountingComparisons counter_;
};

// Tables whose key columns take values from `keys`; the other column numbers the rows.
struct Shape {
    const char* what;
    int a_rows, b_rows;
    std::vector<std::string> keys;  // picked at random for each row, on both sides
    int key_columns;
};

std::string numbered(std::string prefix, int n) {
    prefix += std::to_string(n);
    return prefix;
}

std::vector<std::string> numbered_keys(const std::string& prefix, int count) {
    std::vector<std::string> keys;
    for (int k = 0; k < count; ++k) keys.push_back(numbered(prefix, k));
    return keys;
}

Plain random_table(const Shape& shape, int rows, const char* value_column, std::mt19937& rng) {
    Plain plain{{"k", value_column}, {}};
    if (shape.key_columns == 2) plain.columns.push_back("m");
    std::uniform_int_distribution<std::size_t> pick(0, shape.keys.size() - 1);
    for (int r = 0; r < rows; ++r) {
        Row row{shape.keys[pick(rng)], numbered(value_column, r)};
        if (shape.key_columns == 2) row.push_back(shape.keys[pick(rng)]);
        plain.rows.push_back(std::move(row));
    }
    return plain;
}

TEST_F(HostileKeys, EveryKeyWithOneHashJoinsLikeTheNestedLoop) {
    const std::string prefix(400, 'p');
    const std::vector<Shape> shapes{
        {"all keys equal, long left", 2000, 30, {"same"}, 1},
        {"all keys equal, long right", 30, 2000, {"same"}, 1},
        {"heavy duplicates", 1000, 2000, numbered_keys("d", 40), 1},
        {"nearly every key distinct", 2000, 2000, numbered_keys("", 100000), 1},
        {"about one match a key", 2000, 2000, numbered_keys("", 2000), 1},
        {"long common prefixes", 2000, 2000, numbered_keys(prefix, 2500), 1},
        {"two key columns", 2000, 2000, numbered_keys("", 45), 2},
        {"an empty side", 0, 2000, numbered_keys("", 10), 1},
        {"one row a side", 1, 1, {"x"}, 1},
    };
    every_key_hashes_to(0x5bd1e9955bd1e995ULL);
    std::mt19937 rng(11);
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const Plain a = random_table(shape, shape.a_rows, "v", rng);
        const Plain b = random_table(shape, shape.b_rows, "w", rng);
        const Table ta = make(a), tb = make(b);
        expect_like_nested_loop(a, b, ta, tb);
        expect_like_nested_loop(b, a, tb, ta);
        expect_like_nested_loop(a, a, ta, ta);
    }
}

// With every row hashed to one value, the check for distinct rows compares rows, yet
// still within the bound of a join of the table with itself.
TEST_F(HostileKeys, RowsDistinctWithOneHashStaysWithinTheBound) {
    struct Case {
        const char* what;
        std::vector<int> values;  // row r is ("k" + values[r], "v" + values[r] % 7)
        bool distinct;
    };
    std::vector<int> spread(3000), twice(3000);
    for (int r = 0; r < 3000; ++r) spread[static_cast<std::size_t>(r)] = r;
    for (int r = 0; r < 3000; ++r) twice[static_cast<std::size_t>(r)] = r / 2;
    std::vector<int> one_pair = spread;
    one_pair.back() = 0;  // the first row again, as far from it as can be
    const std::vector<Case> cases{
        {"all distinct", spread, true},
        {"the first row again at the end", one_pair, false},
        {"every row twice", twice, false},
        {"one row", {5}, true},
        {"no row", {}, true},
    };
    every_key_hashes_to(7);
    std::vector<Table> tables;
    for (const Case& c : cases) {
        Plain plain{{"k", "v"}, {}};
        for (int value : c.values)
            plain.rows.push_back({numbered("k", value), numbered("v", value % 7)});
        tables.push_back(make(plain));
    }
    for (std::size_t t = 0; t < cases.size(); ++t) {
        const Case& c = cases[t];
        const Table& table = tables[t];
        try {
            EXPECT_EQ(rows_distinct(table, hooks(comparison_bound(c.values.size(), c.values.size(),
                                                                  c.values.size()))),
                      c.distinct)
                << c.what;
        } catch (const ComparisonLimit&) {
            ADD_FAILURE() << c.what << ": stopped after " << counter_.comparisons << " comparisons";
        }
    }
}

// Hashes chosen per key text: the right table's keys "0".."n-1" take consecutive
// slots with no collision while the index is built, and every left key lands on
// the first of them, so that the lookups, not the build, must leave hashing.
TEST_F(HostileKeys, LookupsThatProbeTooFarSwitchToSortedGroups) {
    for (const std::uint64_t left_tag : {0ULL, 1ULL}) {  // same tag as the right keys, or not
        SCOPED_TRACE(left_tag == 0 ? "left keys meet right keys with their tag"
                                   : "left keys probe past other tags");
        hash_keys_with([left_tag](std::span<const std::string_view> texts) -> std::uint64_t {
            const std::string_view text = texts[0];
            if (text[0] == 'a') return left_tag << 32;
            return std::stoull(std::string(text));
        });
        Plain b{{"k", "w"}, {}}, a{{"v", "k"}, {}};
        for (int j = 0; j < 1500; ++j) b.rows.push_back({std::to_string(j), numbered("w", j)});
        for (int i = 0; i < 1500; ++i)  // a third of them match
            a.rows.push_back({numbered("v", i), numbered(i % 3 ? "a" : "", i)});
        const std::uint64_t sorted_before = counter_.sorted_indexes;
        expect_like_nested_loop(a, b, make(a), make(b));
        EXPECT_GT(counter_.sorted_indexes, sorted_before);
    }
}

// Hashes whose middle bits are all clear make the index expect a single group, so it
// starts with the fewest slots; as the 3,000 distinct keys come it must grow, keep every
// group findable, and stay hashed.
TEST_F(HostileKeys, IndexThatExpectedFewGroupsGrows) {
    hash_keys_with([](std::span<const std::string_view> texts) -> std::uint64_t {
        const std::uint64_t k = std::stoull(std::string(texts[0])) * 0x9e3779b97f4a7c15ULL;
        return k & 0xffffff000000ffffULL;  // bits 16 to 39 clear
    });
    Plain b{{"k", "w"}, {}}, a{{"v", "k"}, {}};
    for (int j = 0; j < 3000; ++j) b.rows.push_back({std::to_string(j % 2500), numbered("w", j)});
    for (int i = 0; i < 3000; ++i)
        a.rows.push_back({numbered("v", i), std::to_string(i * 7 % 3100)});
    const std::uint64_t sorted_before = counter_.sorted_indexes;
    expect_like_nested_loop(a, b, make(a), make(b));
    EXPECT_EQ(counter_.sorted_indexes, sorted_before);
}

// Rows of a shape that the benchmark's foreign-key workload has, larger: every key
// with one hash must give the very cells that the real hash gives.
TEST_F(HostileKeys, LargeJoinWithOneHashMatchesTheRealHash) {
    constexpr int rows = 100000;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> key(0, 60000);
    Plain a{{"id", "k"}, {}}, b{{"k", "name"}, {}};
    for (int r = 0; r < rows; ++r) {
        a.rows.push_back({numbered("o", r), numbered("c", key(rng))});
        b.rows.push_back({numbered("c", key(rng)), numbered("n", r)});
    }
    // One store for both, so that the two results' cells can be compared as they are.
    const auto store = std::make_shared<TextStore>();
    const Table ta = make(a, store), tb = make(b, store);
    const std::uint64_t sorted_before = counter_.sorted_indexes;
    const Table real = Table::join(ta, tb, hooks());
    const Table real_self = Table::join(tb, tb, hooks());
    EXPECT_EQ(counter_.sorted_indexes, sorted_before) << "random keys must stay hashed";
    ASSERT_GT(real.row_count(), std::size_t{rows});

    every_key_hashes_to(42);
    try {
        const Table hostile = bounded_join(ta, tb, real.row_count());
        EXPECT_EQ(hostile.column_names, real.column_names);
        EXPECT_TRUE(hostile.columns == real.columns);
        EXPECT_TRUE(bounded_join(tb, tb, real_self.row_count()).columns == real_self.columns);
    } catch (const ComparisonLimit&) {
        ADD_FAILURE() << "stopped after " << counter_.comparisons << " key comparisons";
    }
    EXPECT_GT(counter_.sorted_indexes, sorted_before);
}

TEST_F(HostileKeys, OutputDoesNotDependOnTheHashKey) {
    std::mt19937 rng(3);
    const Shape shape{"", 0, 0, numbered_keys("", 300), 1};
    const Plain a = random_table(shape, 3000, "v", rng), b = random_table(shape, 1000, "w", rng);
    const Table ta = make(a), tb = make(b);
    std::vector<std::string> outputs;
    for (const std::uint64_t key : {1ULL, 0xdeadbeefcafef00dULL}) {
        fix_join_hash_key(key);
        std::ostringstream written;
        StreamSink sink(written);
        write_join(sink, ta, tb);
        write_join(sink, ta, ta);
        outputs.push_back(written.str());
    }
    fix_join_hash_key(test_hash_key);
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_GT(outputs[0].size(), std::size_t{10000});
}

// The hash reads a text's last bytes with loads that overlap: a tail read wrong would
// give texts that differ in one of its bytes one hash, which no test of the join's rows
// would see.
TEST(RowHash, TextsThatDifferInOneByteHashApart) {
    Table table;
    table.set_key("t(v)");
    for (std::size_t size = 1; size <= 20; ++size)
        for (std::size_t changed = 0; changed <= size; ++changed) {
            std::string text(size, 'a');
            if (changed < size) text[changed] = 'b';  // changed == size: the plain text
            table.set_value(text);
        }
    const std::vector<std::uint64_t> hashes =
        seeded_row_hashes(table, {&table.columns.at("v")}, 0, table.row_count());
    std::map<std::uint64_t, std::size_t> rows_of;
    for (std::size_t r = 0; r < hashes.size(); ++r) {
        const auto [at, added] = rows_of.emplace(hashes[r], r);
        EXPECT_TRUE(added) << "rows " << at->second << " and " << r << " have one hash";
    }
}

}  // namespace
}  // namespace natjoin
