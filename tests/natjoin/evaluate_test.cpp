// Splitting the input into lines, and a whole run over input bytes: the output
// written, and the status, message and partial output of a fault; the same through
// a writer thread, where the last echo is written beside the joins and the result
// as it is matched.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/input_lines.hpp"
#include "core/run_error.hpp"
#include "evaluate_runs.hpp"
#include "natjoin/evaluate.hpp"
#include "output/echo_threads.hpp"
#include "output/writer_thread.hpp"
#include "stream_sink.hpp"

namespace natjoin {
namespace {

using Lines = std::vector<std::string>;

std::string repeat(const std::string& text, int times) {
    std::string out;
    while (times-- > 0) out += text;
    return out;
}

Lines split(std::string_view text) {
    LineReader reader(text);
    Lines lines;
    std::string_view line;
    while (reader.next(line)) {
        lines.emplace_back(line);
        EXPECT_EQ(reader.number(), lines.size());
    }
    return lines;
}

struct SplitCase {
    std::string why;
    std::string text;
    Lines lines;
};
// Shown in test output as the line it is about.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << '[' << c.why << ']'; }

class LineSplitting : public testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitting, GivesTheLines) { EXPECT_EQ(split(GetParam().text), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplitting,
    testing::Values(SplitCase{"Empty", "", {}}, SplitCase{"OneLineFeed", "\n", {""}},
                    SplitCase{"LastLineWithoutLineFeed", "a\nb", {"a", "b"}},
                    SplitCase{"LastLineWithLineFeed", "a\nb\n", {"a", "b"}},
                    SplitCase{"EmptyLinesKept", "\n\na\n\n", {"", "", "a", ""}},
                    SplitCase{"CarriageReturnBeforeLineFeed", "a\r\nb\r\n", {"a", "b"}},
                    SplitCase{"CarriageReturnAtTheEnd", "a\r", {"a"}},
                    SplitCase{"LineOfOneCarriageReturnIsEmpty", "\r\na\r\n", {"", "a"}},
                    SplitCase{"OnlyOneCarriageReturnDropped", "a\r\r\n", {"a\r"}},
                    SplitCase{"CarriageReturnInsideIsText", "a\rb\n", {"a\rb"}},
                    SplitCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBFjoin(t)\n", {"join(t)"}},
                    SplitCase{"OnlyTheFirstMarkSkipped",
                              "\xEF\xBB\xBF\xEF\xBB\xBF"
                              "a",
                              {"\xEF\xBB\xBF"
                               "a"}},
                    SplitCase{"MarkNotAtTheStartIsText",
                              "a\n\xEF\xBB\xBF"
                              "b",
                              {"a",
                               "\xEF\xBB\xBF"
                               "b"}},
                    SplitCase{"BlanksAreText", "  \n\t\n", {"  ", "\t"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.why; });

std::string run(const std::string& input) {
    std::ostringstream out;
    evaluate_into(std::make_shared<const std::string>(input), "in.txt", out);
    return out.str();
}

TEST(Evaluate, WholeRun) {
    EXPECT_EQ(run("join(emp,dept)\n\nemp(name, dept_id)\nann,1\nbob,2\ncid,1\n\n"
                  "dept(dept_id, floor)\n1,7\n2,9\n"),
              "join(emp,dept)\n\nemp(dept_id,name)\n1,ann\n2,bob\n1,cid\n\n"
              "dept(dept_id,floor)\n1,7\n2,9\n\n"
              "result(dept_id,floor,name)\n1,7,ann\n2,9,bob\n1,7,cid\n\n\n");
}

TEST(Evaluate, LaterTableOfTheSameNameIsJoined) {
    EXPECT_EQ(run("join(t,u)\n\nt(k)\n1\n\nu(k, v)\n1,a\n\nu(k, w)\n1,b\n2,c\n"),
              "join(t,u)\n\nt(k)\n1\n\nu(k,v)\n1,a\n\nu(k,w)\n1,b\n2,c\n\n"
              "result(k,w)\n1,b\n\n\n");
}

TEST(Evaluate, FirstTableWithEqualRowsIsJoinedWithItself) {
    // The first join of the fold, t with t, gives the repeated row 2 x 2 times.
    EXPECT_EQ(run("join(t,u)\n\nt(k)\n1\n1\n2\n\nu(k, v)\n1,a\n2,b\n"),
              "join(t,u)\n\nt(k)\n1\n1\n2\n\nu(k,v)\n1,a\n2,b\n\n"
              "result(k,v)\n1,a\n1,a\n1,a\n1,a\n2,b\n\n\n");
    EXPECT_EQ(run("join(t)\n\nt(k, v)\n1,x\n2,y\n1,x\n"),
              "join(t)\n\nt(k,v)\n1,x\n2,y\n1,x\n\n"
              "result(k,v)\n1,x\n1,x\n2,y\n1,x\n1,x\n\n\n");
}

TEST(Evaluate, FailingStreamIsReportedNotIgnored) {
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    EXPECT_THROW(
        evaluate_into(std::make_shared<const std::string>("join(a)\na(x)\n1\n"), "in.txt", out),
        std::ios_base::failure);
}

struct Fault {
    std::string why;
    std::string input;
    std::string message;  // after "in.txt:"
    std::string output;   // the complete lines written before the fault
};
// Shown in test output as the line it is about.
void PrintTo(const Fault& c, std::ostream* os) { *os << '[' << c.why << ']'; }

class EvaluateFault : public testing::TestWithParam<Fault> {};

TEST_P(EvaluateFault, StatusMessageAndPartialOutput) {
    std::ostringstream out;
    try {
        evaluate_into(std::make_shared<const std::string>(GetParam().input), "in.txt", out);
        FAIL() << "no RunError";
    } catch (const RunError& error) {
        EXPECT_EQ(error.status(), exit_bad_input);
        EXPECT_EQ(std::string(error.what()), "in.txt:" + GetParam().message);
    }
    EXPECT_EQ(out.str(), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluateFault,
    testing::Values(
        Fault{"NoQueryLine", "\n",
              "1: the input has no query line; expected a first line such as \"join(emp,dept)\"",
              ""},
        Fault{"RowInSecondBlock", "join(a)\r\n\r\na(x)\r\n1\r\n\r\nb(y)\r\n1,2\r\n",
              "7: row has 2 values but table \"b\" has 1 column", "join(a)\n\na(x)\n1\n\n"},
        Fault{"UnknownNameAfterTheEcho", "join(a,b)\na(x)\n1\n",
              "1: the query names \"b\" but no table of that name was read",
              "join(a,b)\n\na(x)\n1\n\n"},
        // A bad row comes before an unknown name: names are checked after reading.
        Fault{"BadRowBeforeNameCheck", "join(nope)\n\na(x)\n1,2\n",
              "4: row has 2 values but table \"a\" has 1 column", "join(nope)\n\n"},
        // A long quoted text is cut to 60 bytes, but never inside a UTF-8 character.
        Fault{"LongTextCutBetweenCharacters", repeat("a", 1).append(repeat("\xC3\xA9", 40)),
              repeat("1: the query line \"a", 1)
                  .append(repeat("\xC3\xA9", 29))
                  .append("...\" does not begin with \"join(\"; expected e.g. \"join(emp,dept)\""),
              ""}),
    [](const testing::TestParamInfo<Fault>& info) { return info.param.why; });

// Keeps every line written, on the writer thread; read once the writer has finished.
class KeptLines final : public LineTarget {
public:
    bool write_line(std::string_view line) noexcept override {
        text.append(line);
        return true;
    }
    RunError write_failure() const override { return RunError(exit_file_fault, "failed"); }
    std::string text;
};

// The message of the RunError that `run` throws; "" when it throws none.
template <class Run>
std::string fault_of(Run run) {
    try {
        run();
        return "";
    } catch (const RunError& error) {
        return error.what();
    }
}

// The fault of a run through `writer` and echoes formed beside it; the writer has
// finished when this returns.
std::string fault_through(WriterThread& writer, const std::shared_ptr<const std::string>& input) {
    EchoThreads sink(writer);
    return fault_of([&] {
        try {
            evaluate_into(input, "in.txt", sink);
        } catch (...) {
            sink.finish();
            throw;
        }
        sink.finish();
    });
}

// A block "NAME(HEADER)" with `rows` rows made by `row(i)`.
template <class Row>
std::string block(const std::string& head, int rows, Row row) {
    std::string text = head + "\n";
    for (int i = 0; i < rows; ++i) text += row(i) + "\n";
    return text + "\n";
}

struct WriterCase {
    std::string why;
    std::string input;
    bool faults = false;  // a content error ends the run
};
void PrintTo(const WriterCase& c, std::ostream* os) { *os << '[' << c.why << ']'; }

class ThroughWriterThread : public testing::TestWithParam<WriterCase> {};

// Through a writer thread the lines, their order and any fault are those of a run
// on one thread.
TEST_P(ThroughWriterThread, SameOutputAndFaultAsOnOneThread) {
    const auto input = std::make_shared<const std::string>(GetParam().input);
    std::ostringstream alone;
    const std::string alone_fault = fault_of([&] { evaluate_into(input, "in.txt", alone); });

    KeptLines kept;
    WriterThread writer(kept);
    if (!writer.threaded()) GTEST_SKIP() << "one CPU: no writer thread";
    const std::string beside_fault = fault_through(writer, input);
    EXPECT_EQ(alone_fault.empty(), !GetParam().faults) << alone_fault;
    EXPECT_EQ(beside_fault, alone_fault);
    EXPECT_TRUE(kept.text == alone.str()) << kept.text.size() << " bytes through the writer "
                                          << "thread, " << alone.str().size() << " on one thread";
}

const int rows = 5000;
std::string num(int i) { return std::to_string(i); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ThroughWriterThread,
    testing::Values(
        // A chain whose result has a row for each row of a.
        WriterCase{"ThreeLargeTables",
                   "join(a,b,c)\n\n" +
                       block("a(x, k)", rows, [](int i) { return "a" + num(i) + "," + num(i); }) +
                       block("b(k, m)", rows, [](int i) { return num(i) + "," + num(i % 97); }) +
                       block("c(m, z)", 97, [](int i) { return num(i) + ",c" + num(i); })},
        WriterCase{"LaterBlockOfTheSameName",
                   "join(t,u)\n\n" +
                       block("t(x, k)", rows, [](int i) { return "x" + num(i) + "," + num(i); }) +
                       block("t(k, y)", rows, [](int i) { return num(i) + ",y" + num(i); }) +
                       block("u(k, v)", 3, [](int i) { return num(i) + ",v"; })},
        WriterCase{"ContentErrorAfterLargeTables",
                   "join(a,b,c)\n\n" +
                       block("a(x, k)", rows, [](int i) { return "a" + num(i) + "," + num(i); }) +
                       block("b(k, m)", rows, [](int i) { return num(i) + "," + num(i % 97); }) +
                       "c(m, z)\n1,2\n3\n",
                   true}),
    [](const testing::TestParamInfo<WriterCase>& info) { return info.param.why; });

}  // namespace
}  // namespace natjoin

namespace natjoin {
namespace {

// A table whose bad row comes late is not echoed at all, although its echo would be
// written beside the building of the table: its rows are checked first.
TEST(ThroughWriterThread, TableWithALateBadRowIsNotEchoed) {
    std::string head = "join(a,b)\n\n" +
                       block("a(x, k)", rows, [](int i) { return "a" + num(i) + "," + num(i); }) +
                       "b(k, y)\n";
    std::string input = head;
    for (int i = 0; i < 4000; ++i) input += num(i) + ",y\n";
    input += "1,2,3\n";
    for (int i = 0; i < 1000; ++i) input += num(i) + ",y\n";
    const auto bytes = std::make_shared<const std::string>(input);

    std::string expected = "join(a,b)\n\na(k,x)\n";
    for (int i = 0; i < rows; ++i) expected += num(i) + ",a" + num(i) + "\n";
    expected += "\n";
    const std::size_t bad_line = split(head).size() + 4001;

    KeptLines kept;
    WriterThread writer(kept);
    if (!writer.threaded()) GTEST_SKIP() << "one CPU: no writer thread";
    const std::string fault = fault_through(writer, bytes);
    EXPECT_EQ(fault, "in.txt:" + std::to_string(bad_line) +
                         ": row has 3 values but table \"b\" has 2 columns");
    EXPECT_TRUE(kept.text == expected)
        << kept.text.size() << " bytes, expected " << expected.size();
}

// A built join that would not fit in the memory left is refused before it takes it,
// with the message that names it, says why it is so large when it is a cross product,
// and gives the memory needed against the memory left; the last join is written as
// it is found and never refused. The cross product of a and b has 1,000,000 rows of
// 2 cells (16 MB), as has the join of d and e on x; the index and match lists of the
// join of d with f (40,000 rows) take 2.7 MB before any row is counted.
TEST(Evaluate, BuiltJoinRefusedWhenItWouldNotFit) {
    const auto block = [](const std::string& header, int rows, const std::string& value) {
        std::string text = header + "\n";
        for (int i = 0; i < rows; ++i) text.append(value).append(std::to_string(i)).append("\n");
        return text + "\n";
    };
    const auto same = [](const std::string& header, int rows) {
        std::string text = header + "\n";
        for (int i = 0; i < rows; ++i) text += "s\n";
        return text + "\n";
    };
    const std::string tables = block("a(x)", 1000, "a") + block("b(y)", 1000, "b") +
                               block("d(x, p)", 1000, "s,") + same("e(x)", 1000) +
                               block("f(x)", 40000, "f") + "z(w)\nw\n";
    struct Case {
        std::string why;
        std::string query;
        std::uint64_t (*available)();
        std::string fault;  // "" when the run succeeds
    };
    const std::vector<Case> cases = {
        {"8 MB left: the cross product refused", "join(a,b,z)",
         [] { return std::uint64_t{8'000'000}; },
         "natjoin: out of memory: join 2 of 3 (the result so far with \"b\") has 1,000,000 "
         "rows: \"b\" shares no column with the result so far, so this join is a cross "
         "product; it needs 16 MB, but the process may take 8.0 MB more"},
        {"64 MB left: built", "join(a,b,z)", [] { return std::uint64_t{64} << 20; }, ""},
        {"4 MB left: a join on a shared column refused", "join(d,e,z)",
         [] { return std::uint64_t{4'000'000}; },
         "natjoin: out of memory: join 2 of 3 (the result so far with \"e\") has 1,000,000 "
         "rows; it needs 16 MB, but the process may take 4.0 MB more"},
        {"1 MB left: refused before its rows are counted", "join(d,f,z)",
         [] { return std::uint64_t{1'000'000}; },
         "natjoin: out of memory: join 2 of 3 (the result so far with \"f\"); it needs 2.7 "
         "MB, but the process may take 1.0 MB more"},
        {"nothing left, but the last join is written as found", "join(a,b)",
         [] { return std::uint64_t{0}; }, ""},
    };
    for (const Case& c : cases) {
        const std::string text = c.query + "\n\n" + tables;
        std::ostringstream out;
        StreamSink sink(out);
        Progress control(nullptr, std::chrono::steady_clock::now, c.available);
        const std::string fault = fault_of(
            [&] { evaluate(std::make_shared<const std::string>(text), "in.txt", sink, control); });
        EXPECT_EQ(fault, c.fault) << c.why;
    }
}

}  // namespace
}  // namespace natjoin
