// The table model: header and row parsing, the refusals, the text form, copies,
// and the cell storage underneath.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/table.hpp"
#include "core/text_form.hpp"
#include "core/text_store.hpp"
#include "table_views.hpp"

namespace natjoin {
namespace {

using namespace testing_views;

// Builds small tables from text lines, as a reader of input would, and checks what they hold,
// refuse and print. A header goes in through `set_key` before any row goes through `set_value`,
// because a row is measured against the columns already there. Accepted lines are checked by the
// values they give, while refusals and copies compare a `Snapshot` taken before with one taken
// after. The last group goes below the tables to the store that turns texts into cells, then
// returns to a table and a join with one very long value.
Table make_table(const std::string& header, const std::vector<std::string>& lines = {}) {
    Table table;
    table.set_key(header);
    for (const std::string& line : lines) table.set_value(line);
    return table;
}

// Everything a caller can observe of a table, for "unchanged" checks.
struct Snapshot {
    std::string name;
    Names column_names;
    // Read from the column map rather than from `column_names`, so that a column entered in one
    // and not in the other makes two snapshots differ.
    Names map_keys;
    // In step with `map_keys`. A row left half appended shows here as columns of unequal length,
    // even where the rows read back look the same.
    std::vector<std::size_t> column_sizes;
    Rows rows;
    // Compares every field, so a new one takes part as soon as `snapshot` fills it.
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(const Table& table) {
    // Initialized by position: the two empty braces stand for `map_keys` and `column_sizes`,
    // filled below. Reordering the fields means reordering this line.
    Snapshot s{table.name, table.column_names, {}, {}, rows_of(table)};
    for (const auto& [key, column] : table.columns) {
        s.map_keys.push_back(key);
        s.column_sizes.push_back(column.size());
    }
    return s;
}

// --- Header lines ------------------------------------------------------------

struct HeaderCase {
    std::string line;
    std::string name;
    Names columns;
};

// Lines show between brackets in test names, so that blanks can be seen; other
// bytes outside printable ASCII show as \xHH.
std::string visible(const std::string& text) {
    std::string out = "[";
    // Unsigned, because a negative char would give a negative index into the hex digits below.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            const char* hex = "0123456789ABCDEF";
            out += "\\x";
            // High half first, then low: a tab, 0x09, shows as \x09 and the byte 0xC3 as \xC3.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + "]";
}

// The example suites pass no naming function, so their tests are only numbered; this text is what
// tells one case from another in a report.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << visible(c.line); }

class HeaderLine : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderLine, GivesNameAndColumns) {
    const HeaderCase& c = GetParam();
    Table table;
    table.set_key(c.line);
    EXPECT_EQ(table.name, c.name);
    EXPECT_EQ(table.column_names, c.columns);
    // Every named column exists, empty, and the map holds nothing else.
    EXPECT_EQ(table.columns.size(), c.columns.size());
    for (const std::string& column : c.columns) {
        // Ends the test if the column is missing, since `at` on the next line would throw.
        ASSERT_TRUE(table.columns.contains(column)) << "[" << column << "]";
        EXPECT_TRUE(table.columns.at(column).empty());
    }
    EXPECT_EQ(table.row_count(), 0u);
}

// The name is what stands before the first bracket, and the columns are split at commas once the
// last character is gone. So "A(x, y) " loses its final blank, not the bracket, and its second
// column is "y)". Spaces are skipped after a comma but not after the bracket: "A( x, y)" gives "
// x" and "y". Nothing between the brackets still means one column, with an empty name.
INSTANTIATE_TEST_SUITE_P(
    Examples, HeaderLine,
    testing::Values(
        HeaderCase{"A(x, y, z)", "A", {"x", "y", "z"}},
        HeaderCase{"A(x,y,z)", "A", {"x", "y", "z"}}, HeaderCase{"A(x,  y)", "A", {"x", "y"}},
        HeaderCase{"my table(first name, age)", "my table", {"first name", "age"}},
        HeaderCase{"A (x)", "A ", {"x"}}, HeaderCase{"A( x, y)", "A", {" x", "y"}},
        HeaderCase{"A(x ,y)", "A", {"x ", "y"}}, HeaderCase{"A(x(1), y)", "A", {"x(1)", "y"}},
        HeaderCase{"A()", "A", {""}}, HeaderCase{"A(x,)", "A", {"x", ""}},
        HeaderCase{"A(x, )", "A", {"x", ""}}, HeaderCase{"A(x,,y)", "A", {"x", "", "y"}},
        HeaderCase{"(x, y)", "", {"x", "y"}},
        // The last character is dropped whatever it is.
        HeaderCase{"A(x, y) ", "A", {"x", "y)"}}, HeaderCase{"A(x,y]", "A", {"x", "y"}},
        // Only spaces after a comma are skipped; a tab stays.
        HeaderCase{"A(x,\ty)", "A", {"x", "\ty"}}, HeaderCase{"A(x, \ty)", "A", {"x", "\ty"}},
        // Only the first "(" separates the name.
        HeaderCase{"A(x(y)", "A", {"x(y"}}));

// The header "A()" makes one column, not none, so a row must have exactly one value.
TEST(HeaderLine, EmptyColumnNameTakesValues) {
    Table table = make_table("A()", {"v"});
    EXPECT_EQ(rows_of(table), (Rows{{"v"}}));
}

struct RefusedHeader {
    std::string why;
    std::string line;
};

void PrintTo(const RefusedHeader& c, std::ostream* out) { *out << visible(c.line); }

class RefusedHeaderLine : public testing::TestWithParam<RefusedHeader> {};

TEST_P(RefusedHeaderLine, ThrowsAndLeavesTableEmpty) {
    Table table;
    EXPECT_THROW(table.set_key(GetParam().line), FormatError);
    // The comparison is with a table that never had a header, so the name and any columns read
    // before the fault must not remain. In "A(x,y,x)" the fault appears only at the third column.
    EXPECT_EQ(snapshot(table), snapshot(Table{}));
}

// An empty column name is allowed once, as in "A(x,)", but "A(,)" has it twice and is refused like
// any other repeated name. "A(" is refused although "A()" is a good header.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedHeaderLine,
    testing::Values(RefusedHeader{"NoBracket", "A"}, RefusedHeader{"Blanks", "   "},
                    RefusedHeader{"NoBracketWithCommas", "a,b,c"},
                    RefusedHeader{"NothingAfterBracket", "A("}, RefusedHeader{"OnlyBracket", "("},
                    RefusedHeader{"ColumnTwice", "A(x, x)"},
                    RefusedHeader{"ColumnTwiceApart", "A(x,y,x)"},
                    RefusedHeader{"EmptyColumnTwice", "A(,)"}),
    [](const testing::TestParamInfo<RefusedHeader>& info) { return info.param.why; });

// --- Row lines ---------------------------------------------------------------

struct RowCase {
    std::string line;
    Rows rows;  // what the table holds afterwards
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << visible(c.line); }

class RowLine : public testing::TestWithParam<RowCase> {};

TEST_P(RowLine, AppendsValues) {
    Table table = make_table("A(x, y, z)");
    table.set_value(GetParam().line);
    EXPECT_EQ(rows_of(table), GetParam().rows);
    for (const auto& [key, column] : table.columns)
        EXPECT_EQ(column.size(), GetParam().rows.size()) << key;
}

// Unlike in a header, spaces after a comma belong to the value, so "1, 2, 3" gives " 2" and " 3".
// One comma at the end is ignored, and an empty line adds no row and is no error.
INSTANTIATE_TEST_SUITE_P(Examples, RowLine,
                         testing::Values(RowCase{"1,2,3", {{"1", "2", "3"}}},
                                         RowCase{"1, 2, 3", {{"1", " 2", " 3"}}},
                                         RowCase{"1 ,2,3 ", {{"1 ", "2", "3 "}}},
                                         RowCase{"1,2,3,", {{"1", "2", "3"}}},
                                         RowCase{"a b,(c),d)", {{"a b", "(c)", "d)"}}},
                                         RowCase{"\t,\r, ", {{"\t", "\r", " "}}}, RowCase{"", {}}));

// Four lines give three rows: the empty one between the others is passed over.
TEST(RowLine, RowsKeepTheirOrder) {
    Table table = make_table("A(x, y)", {"3,c", "1,a", "", "2,b"});
    EXPECT_EQ(rows_of(table), (Rows{{"3", "c"}, {"1", "a"}, {"2", "b"}}));
}

// Two blanks are one value, which fits a single column. A line of blanks is refused for three
// columns because of its count, not because it is blank.
TEST(RowLine, LineOfBlanksIsAValueOfAOneColumnTable) {
    Table table = make_table("A(x)", {"  "});
    EXPECT_EQ(rows_of(table), (Rows{{"  "}}));
}

struct RefusedRow {
    std::string why;
    std::string line;
};

void PrintTo(const RefusedRow& c, std::ostream* out) { *out << visible(c.line); }

class RefusedRowLine : public testing::TestWithParam<RefusedRow> {};

TEST_P(RefusedRowLine, ThrowsAndLeavesTableUnchanged) {
    // Starts with one row, so that the comparison also covers values already stored.
    Table table = make_table("A(x, y, z)", {"1,2,3"});
    const Snapshot before = snapshot(table);
    EXPECT_THROW(table.set_value(GetParam().line), FormatError);
    EXPECT_EQ(snapshot(table), before);
    // The table still takes a good row afterwards.
    table.set_value("4,5,6");
    // Values left behind by the refused line would shift this row: with a stray "1" in x, the "4"
    // would land one row lower than the "5" and "6".
    EXPECT_EQ(rows_of(table), (Rows{{"1", "2", "3"}, {"4", "5", "6"}}));
}

// Only one trailing comma is forgiven. "1,2," therefore counts as two values, while "1,2,," still
// has an empty third value and "1,2,3,," an empty fourth.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedRowLine,
    testing::Values(RefusedRow{"EmptyFirstValue", ",2,3"}, RefusedRow{"EmptyMiddleValue", "1,,3"},
                    RefusedRow{"EmptyLastValue", "1,2,,"}, RefusedRow{"LoneComma", ","},
                    RefusedRow{"TwoTrailingCommas", "1,2,3,,"},
                    RefusedRow{"TooManyValues", "1,2,3,4"}, RefusedRow{"TooFewValues", "1,2"},
                    RefusedRow{"OneValue", "1"}, RefusedRow{"TooFewWithTrailingComma", "1,2,"},
                    RefusedRow{"LineOfBlanks", "   "}),
    [](const testing::TestParamInfo<RefusedRow>& info) { return info.param.why; });

// A double quote in a row of the wrong length is most likely CSV's quoting of a value
// that holds a comma, so the message adds why that does not work here.
TEST(RefusedRowLine, MessageGivesBothCountsAndTheHintForQuotes) {
    const std::string hint =
        "; quotes have no meaning in this format, and a value cannot hold a comma";
    // Each message is compared whole. The quoted name in the second case is split at its comma
    // like anything else, which makes four values for three columns. Single quotes bring no hint,
    // one value is written without a plural s, and a control byte in the table's name comes out
    // escaped.
    const struct {
        std::string header, line, message;
    } cases[] = {
        {"emp(name, dept)", "a,b,c", "row has 3 values but table \"emp\" has 2 columns"},
        {"staff(name, role, dept)", "\"Ruiz, Ana\",engineer,ENG",
         "row has 4 values but table \"staff\" has 3 columns" + hint},
        {"emp(name, dept)", "\"a\"", "row has 1 value but table \"emp\" has 2 columns" + hint},
        {"emp(name, dept)", "a,b,'c'", "row has 3 values but table \"emp\" has 2 columns"},
        {"e\x1b[2J(name, dept)", "a,b,c", "row has 3 values but table \"e\\x1b[2J\" has 2 columns"},
    };
    for (const auto& c : cases) {
        Table table = make_table(c.header);
        // Caught by hand because EXPECT_THROW checks the type of an exception but not its text.
        try {
            table.set_value(c.line);
            // Reached only if the line was accepted. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "no FormatError for " << visible(c.line);
        } catch (const FormatError& error) {
            EXPECT_EQ(error.what(), c.message) << visible(c.line);
        }
    }
    // A quote in a row that fits is a plain character of its value.
    Table table = make_table("emp(name, dept)", {"\"Ana\",ENG"});
    EXPECT_EQ(rows_of(table), (Rows{{"\"Ana\"", "ENG"}}));
}

// --- Text form ---------------------------------------------------------------

struct OrderCase {
    std::string columns;  // inside the header's brackets
    std::string sorted;   // the text form's header, without the table name
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << visible(c.columns); }

class NameOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(NameOrder, SortsColumnsBytewiseAndKeepsValuesWithThem) {
    // Each value equals its column's name, so the row line must equal the header list.
    const std::string columns = GetParam().columns;
    Table table = make_table("t(" + columns + ")");
    std::string row;
    // The comma after the last name is the one trailing comma that a row may have. No case here
    // has an empty column name, since an empty value would be refused.
    for (const std::string& name : table.column_names) row += name + ",";
    table.set_value(row);
    const std::string sorted = GetParam().sorted;
    EXPECT_EQ(text_form(table), "t(" + sorted + ")\n" + sorted + "\n");
}

// Names compare byte by byte, not as numbers or words: "10" comes before "9", capitals before "_"
// and "_" before small letters. Bytes from 0x80 up must come after "~", which holds only if they
// are compared as unsigned.
INSTANTIATE_TEST_SUITE_P(
    Examples, NameOrder,
    testing::Values(OrderCase{"name, dept, id", "dept,id,name"}, OrderCase{"b, B, a", "B,a,b"},
                    OrderCase{"a, _, Z", "Z,_,a"}, OrderCase{"9, 10, 1", "1,10,9"},
                    OrderCase{"ab, a, a1", "a,a1,ab"}, OrderCase{"id2, id", "id,id2"},
                    OrderCase{"ab,a b,a", "a,a b,ab"},
                    // é (C3 A9 in UTF-8) and a byte 0x80 after ASCII
                    OrderCase{"\xC3\xA9,z,~,\x80x,A", "A,z,~,\x80x,\xC3\xA9"}));

TEST(TextForm, WorkedExample) {
    Table table = make_table("emp(name, dept, id)", {"ann,x,2", "bob,y,1"});
    EXPECT_EQ(text_form(table), "emp(dept,id,name)\nx,2,ann\ny,1,bob\n");
}

// Values of a later row are assigned by position in header order, so sorting the table's own names
// for output would send them to the wrong columns.
TEST(TextForm, LeavesTheTableInHeaderOrder) {
    Table table = make_table("emp(name, dept, id)", {"ann,x,2"});
    const Snapshot before = snapshot(table);
    const std::string first = text_form(table);
    EXPECT_EQ(snapshot(table), before);
    EXPECT_EQ(table.column_names, (Names{"name", "dept", "id"}));
    EXPECT_EQ(text_form(table), first);
}

TEST(TextForm, TableWithoutRowsIsItsHeader) {
    EXPECT_EQ(text_form(make_table("t(b, a)")), "t(a,b)\n");
}

TEST(TextForm, OneColumnHasNoCommas) {
    EXPECT_EQ(text_form(make_table("t(x)", {"1", "2", "1,"})), "t(x)\n1\n2\n1\n");
}

TEST(TextForm, SpacesAreKeptAndNoneAdded) {
    Table table = make_table("my t(a,b )", {" 1 ,x y", "2,  "});
    EXPECT_EQ(text_form(table), "my t(a,b )\n 1 ,x y\n2,  \n");
}

// The empty column name sorts before "x", so the header list starts with a comma and the second
// value comes first.
TEST(TextForm, EmptyTableNameAndEmptyColumnName) {
    EXPECT_EQ(text_form(make_table("(x,)", {"1,2"})), "(,x)\n2,1\n");
}

// Both columns are shared and the single row matches only itself, so nothing but the name changes.
TEST(TextForm, JoinedTableIsNamedResult) {
    Table t = make_table("t(b, a)", {"1,2"});
    EXPECT_EQ(text_form(Table::join(t, t)), "result(a,b)\n2,1\n");
}

// Records how the text form reaches the stream: each line must be one write,
// followed at once by a flush.
class CallLog : public std::streambuf {
public:
    std::vector<std::string> calls;

protected:
    // Sets up no buffer, so each write arrives here as the stream made it. Returning the full size
    // reports success; less would put the stream into a failed state and end the log early.
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        calls.emplace_back("write " + std::string(data, static_cast<std::size_t>(size)));
        return size;
    }
    // Single characters arrive here, so a newline sent apart from its line would be logged as a
    // write of its own and fail the test.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            calls.emplace_back("write " + std::string(1, traits_type::to_char_type(c)));
        // Anything but eof means success, also when the call brought no character.
        return traits_type::not_eof(c);
    }
    // Called when the stream is flushed; a result of -1 would mark the stream as bad.
    int sync() override {
        calls.emplace_back("flush");
        return 0;
    }
};

TEST(TextForm, EachLineIsOneWriteThenAFlush) {
    // Declared before the stream that points to it, so it is destroyed after it.
    CallLog log;
    std::ostream out(&log);
    out << make_table("t(b, a)", {"1,2", "3,4"});
    EXPECT_EQ(log.calls,
              (Names{"write t(a,b)\n", "flush", "write 2,1\n", "flush", "write 4,3\n", "flush"}));
}

// --- Copies ------------------------------------------------------------------

TEST(Copy, ChangingACopyLeavesTheSource) {
    const Table source = make_table("t(x, y)", {"1,a", "2,b"});
    // Holds the values as strings of its own, so later changes to any table can't reach it.
    const Snapshot before = snapshot(source);

    Table rows_added = source;
    rows_added.set_value("3,c");
    rows_added.set_value("4,d");
    EXPECT_EQ(rows_added.row_count(), 4u);

    Table renamed = source;
    renamed.name = "other";
    // Adds a column to a table that has rows, without values for it. Only the source is examined
    // afterwards, not this copy.
    renamed.add_column("z");

    Table assigned;
    assigned = source;
    assigned.set_value("5,e");
    assigned.name = "again";

    EXPECT_EQ(snapshot(source), before);
    EXPECT_EQ(text_form(source), "t(x,y)\n1,a\n2,b\n");
    EXPECT_EQ(rows_of(rows_added), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}}));
}

TEST(Copy, ChangingTheSourceLeavesTheCopy) {
    Table source = make_table("t(x)", {"1"});
    const Table copy = source;
    source.set_value("2");
    source.name = "u";
    EXPECT_EQ(text_form(copy), "t(x)\n1\n");
}

TEST(Copy, AssignmentReplacesEverything) {
    const Table source = make_table("src(b, a)", {"1,2"});
    // Differs from the source in every way that could leave something behind: it has more columns,
    // more rows, and a column "a" with other values under the same name.
    Table target = make_table("dst(a, c, d)", {"x,y,z", "p,q,r"});
    target = source;
    EXPECT_EQ(snapshot(target), snapshot(source));
    EXPECT_EQ(text_form(target), "src(a,b)\n2,1\n");
    EXPECT_FALSE(target.columns.contains("c"));
}

// --- Cell storage ------------------------------------------------------------

TEST(TextStore, CellsInsideTheBaseAreNotCopied) {
    auto base = std::make_shared<const std::string>("ann,1\nbob,2\n");
    TextStore store(base);
    // "ann,1" and its newline take 6 bytes, so "bob" starts at offset 6.
    const std::string_view bob = std::string_view(*base).substr(6, 3);
    Cell cell = store.add(bob);
    EXPECT_EQ(store.text(cell), "bob");
    // Equal addresses, not just equal text, show that the cell refers to the base itself.
    EXPECT_EQ(store.text(cell).data(), bob.data());
}

TEST(TextStore, ALineInsideTheBaseGivesTheCellsThatAddGives) {
    // 15 bytes, with the last line starting at offset 8. The final check below takes 15 - 7 = 8
    // bytes from there and so ends at 16, one too many.
    auto base = std::make_shared<const std::string>("q\nann,1\nbob,22\n");
    TextStore store(base);
    const std::string_view whole(*base);
    const std::string_view line = whole.substr(8, 6);  // "bob,22"
    // Asked before `in_base`, which is then used only on parts of a line known to lie in the base.
    ASSERT_TRUE(store.holds(line));
    for (const std::string_view value : {line.substr(0, 3), line.substr(4, 2)}) {
        EXPECT_EQ(store.in_base(value), store.add(value));
        EXPECT_EQ(store.text(store.in_base(value)).data(), value.data());
    }
    EXPECT_TRUE(store.holds(whole));
    // The same characters at another address: whether a store holds a text depends on where it
    // lies, not on what it says. A store without a base holds none.
    const std::string elsewhere = "bob,22";
    EXPECT_FALSE(store.holds(elsewhere));
    EXPECT_FALSE(TextStore().holds(elsewhere));
    // One byte past the end of the base is outside it.
    EXPECT_FALSE(store.holds(std::string_view(base->data() + 8, base->size() - 7)));
}

TEST(TextStore, TextsOutsideTheBaseAreCopiedAndStayIntact) {
    auto base = std::make_shared<const std::string>("abc");
    TextStore store(base);
    std::vector<std::pair<Cell, std::string>> added;
    for (int i = 0; i < 2000; ++i) {  // enough to move the copied bytes around
        std::string text = "value ";
        text += std::to_string(i);
        // `text` is gone after each round, so the store must have bytes of its own; the second
        // copy is the expected value.
        added.emplace_back(store.add(text), text);
    }
    added.emplace_back(store.add(std::string_view(*base).substr(1)), "bc");
    added.emplace_back(store.add(""), "");
    // Read back only after everything has been added, so that the first cells are tested after the
    // storage has grown.
    for (const auto& [cell, text] : added) EXPECT_EQ(store.text(cell), text);
}

TEST(TextStore, VeryLongTextsRoundTrip) {
    // Longer than a length packed into a cell can say.
    const std::string long_text = std::string((1u << 24) + 5, 'q') + "end";
    // A byte on either side keeps the long text from being the whole base, so a wrong offset or
    // length shows.
    auto base = std::make_shared<const std::string>("x" + long_text + "y");
    TextStore store(base);
    Cell inside = store.add(std::string_view(*base).substr(1, long_text.size()));
    // The same text from a buffer outside the base, so that the copying path meets the long length
    // too.
    Cell copied = store.add(long_text);
    // Added after the long ones, to show that they don't disturb the cells that follow.
    Cell small = store.add("small");
    EXPECT_EQ(store.text(inside), long_text);
    EXPECT_EQ(store.text(copied), long_text);
    EXPECT_EQ(store.text(small), "small");
}

TEST(TextStore, LongValueThroughATable) {
    const std::string long_value(1u << 24, 'v');
    Table table = make_table("t(k, v)", {"1," + long_value, "2,w"});
    EXPECT_EQ(testing_views::value(table, "v", 0), long_value);
    EXPECT_EQ(testing_views::value(table, "v", 1), "w");
    // Both columns are shared, so the join has to match the long value as part of its key before
    // writing it out.
    EXPECT_EQ(text_form(Table::join(table, table)), "result(k,v)\n1," + long_value + "\n2,w\n");
}

}  // namespace
}  // namespace natjoin
