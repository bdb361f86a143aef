// The script for Dask: query.py, a Python program that runs the fold with Dask's
// dataframes on a local cluster or a running scheduler. The query is data at its top
// (numbers, and the result's names in hexadecimal); the program below it is the same
// for every query. Tested in tests/sql/sql_test.cpp and on a real cluster by tests/sql/run.sh.
#include <string>

#include "sql/engine.hpp"
#include "sql/sql_text.hpp"
#include "sql/text.hpp"

namespace natjoin {
namespace {

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

// Appends "(a, b)" (appended piece by piece: g++ 12 warns of "(" + std::to_string).
void append_pair(std::string& out, std::size_t a, std::size_t b) {
    // For these types std::to_string gives plain decimal digits, with no sign and no leading zero,
    // which Python refuses in a number such as 03. So 3 and 12 become (3, 12), a tuple that the
    // program unpacks into two names, as in rows, columns = TABLES[table].
    out += '(';
    out += std::to_string(a);
    out += ", ";
    out += std::to_string(b);
    out += ')';
}

// Writes a Python list. The separator goes before each pair but the first, so one pair gives [(0,
// 1)], two give [(0, 1), (3, 2)] and none gives []. The empty list matters to the program: an
// empty join list is false in Python, and fold() then takes cross_step() for that operand instead
// of join_step().
void append_pairs(std::string& out, const Pairs& items) {
    out += '[';
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0) out += ", ";
        append_pair(out, items[k].first, items[k].second);
    }
    out += ']';
}

// One line a table, a step of the fold and a result column: the script grows linearly
// with the query.
std::string query_data(const Plan& plan, const std::vector<CsvTable>& tables) {
    // Each list is a statement at the left margin, as Python needs at module level; inside the
    // brackets indentation is free. The program's functions read the three lists as globals by the
    // names TABLES, FOLD and RESULT, so a new name here must be given there too. The text has nine
    // fixed lines and one for each table, operand and result column: 2 tables, 3 operands and 4
    // result columns give 18 lines.
    std::string text = "# t1.csv, t2.csv, ...: (rows, columns after the row number)\nTABLES = [\n";
    // The order of the lines is the numbering: entry 0 describes t1.csv, entry 1 t2.csv, and
    // read_table() opens the file of an entry under its index plus 1. The tables must therefore
    // come in the order in which their files were numbered, as write_tables() returns them. A
    // table that the query names twice stands here once, since Converter::number_tables() gives a
    // repeated name its first number again.
    for (const CsvTable& table : tables) {
        // The second number leaves out the row number, which read_rows() names r ahead of c1, c2
        // and so on: 4 columns mean five names for five fields. Both numbers also serve
        // measure_values(), which adds 1 to each, for the header line and the row number. With a
        // single table of 9 rows and 4 columns it counts 10 * 5 = 50 values, and a file of 800
        // bytes then gives BYTES_PER_VALUE = 16.
        text += "    ";
        // The row count must be exact. fold() starts with the first table's count, cross_step()
        // computes a row's place as k * rows + (r - 1), and write_result() raises an error when
        // the rows written differ from the expected count. With rows = 3, the row so far at k = 2
        // and the table's row r = 1 give place 6. A count of 2 would give them place 4, which k =
        // 1 with r = 3 would get as well, and the order of the result would be lost.
        append_pair(text, table.rows, table.column_names.size());
        // Python allows a comma after the last item of a list, so the last line needs no case of
        // its own.
        text += ",\n";
    }
    // Closes TABLES and opens FOLD, which has one line an operand in the order of the fold. fold()
    // treats the first line apart: it loads that table, takes its added columns and sets the place
    // k to r - 1, without looking at the join list, as there are no rows yet to join with. Then it
    // goes through FOLD[1:], one step a line. A query of a single name gives one line and no step,
    // so the result comes straight from its table.
    text +=
        "]\n# The fold: (table, [(column, position so far) joined on], [(column, position) "
        "added])\nFOLD = [\n";
    // One list for each operand, filled in a single pass over the accumulated columns. Looking
    // through all the columns again for each operand would make the work grow with their product:
    // 100 operands and 1,000 columns would take 100,000 looks instead of 1,000. An operand that
    // adds no column keeps its empty list. source.alias serves as an index without a bounds check,
    // so it must be below plan.operands.size().
    std::vector<Pairs> added(plan.operands.size());
    // Within an operand the pairs keep the order of plan.accumulated. Take r(a, b) joined with
    // s(b, c), with a, b and c accumulated at positions 0, 1 and 2: the lists are [(0, 0), (1, 1)]
    // for r and [(1, 2)] for s. There c is column 1 of its own table, counted from 0, and position
    // 2 of the rows so far. The program uses a position only to form a column name, here x2, so
    // each accumulated column needs a position of its own.
    for (const Source& source : plan.accumulated)
        added[source.alias].emplace_back(source.column, source.position);
    // `alias` counts operands, not tables. A table that stands twice in the query gets two lines
    // with the same table number but with join and added lists of their own, and fold() calls
    // read_table() for each of them. The same index must be used for plan.operands and for
    // `added`, or a step would join one operand and rename the columns of another.
    for (std::size_t alias = 0; alias < plan.operands.size(); ++alias) {
        Pairs on;
        // Only the source's position is written, not the operand and column it came from: after
        // the earlier steps a value is found by its x name alone. The pairs (0, 1) and (3, 2) make
        // join_step() compare c1 with x1 and c4 with x2. with_join_key() glues the columns of each
        // side into one text in the order of this list, so the two halves of a pair must stay
        // together, while the order of the pairs does not change which rows match.
        for (const auto& [column, source] : plan.operands[alias].on)
            on.emplace_back(column, source.position);
        text += "    (";
        // Counted from 0, as an index into TABLES, while the files count from 1: 0 stands for
        // t1.csv. The number gives fold() the file to read and, through TABLES, its row count.
        // With 0 rows join_step() returns an empty result before it builds a join, and fold()
        // leaves its loop, since no later step can bring rows back; result.csv then holds the
        // header line alone.
        text += std::to_string(plan.operands[alias].table);
        text += ", ";
        // This list decides the kind of step. When it is empty, each row so far meets each row of
        // the table and fold() multiplies the counts: 4 rows so far and 3 of the table give 12, at
        // places 0 to 11. Otherwise the number of matches is known only from the data, so
        // join_step() returns the count along with the rows, and place_rows() works out where each
        // place's matches begin. If places 0, 1 and 2 match 2, 0 and 3 rows, the matches of place
        // 2 begin at 2 and the count is 5.
        append_pairs(text, on);
        text += ", ";
        // fold() selects the row number and the columns of both lists, then renames each added
        // column by its position: (1, 2) turns c2 into x2. A column may stand in only one of the
        // lists, since one in both would lose its c name in the renaming, and join_step() looks
        // for that name. The columns joined on are not carried over from the table, as the rows so
        // far already hold equal text under their x names.
        append_pairs(text, added[alias]);
        // The lines after the first are also the steps that the progress line counts: 4 operands
        // run from "step 1 of 3" to "step 3 of 3".
        text += "),\n";
    }
    text += "]\n# The result's columns in order: (position so far, name in hexadecimal)\n";
    // The length of this list helps to set how many part files the result is cut into.
    // part_count() reckons 8 bytes a row and BYTES_PER_VALUE more for each column. A million rows
    // of 3 columns at 16 bytes a value make 56,000,000 bytes; with the default of 4 MiB (4,194,304
    // bytes) a partition that is 13.35, rounded up to 14 parts.
    text += "RESULT = [\n";
    // Names and sources are walked side by side, so result_sources needs an entry for each name.
    // The order of the lines is the order of the columns in result.csv: write_result() selects the
    // x columns in it and header_line() writes the names in it, which keeps each value under its
    // name. Positions 1, 0 and 2 give the columns x1, x0 and x2. The place k is not among them: it
    // becomes the index that puts the rows in order, and write_part() leaves the index out.
    for (std::size_t k = 0; k < plan.result_names.size(); ++k) {
        text += "    (";
        // Must be a position that some operand above adds. The last step's rows have only those x
        // columns, and selecting another one would fail, after the whole fold has been set up.
        text += std::to_string(plan.result_sources[k].position);
        text += ", \"";
        // In hexadecimal a name needs no escaping in the Python source, whatever quotes,
        // backslashes, line feeds or bytes outside UTF-8 it holds. header_line() gets the exact
        // bytes back with bytes.fromhex(), doubles the quotes in them and writes them to a file
        // opened in binary, so no encoding comes between. The name a"b stands here as 612262 and
        // becomes "a""b" in result.csv.
        text += hex_digits(plan.result_names[k]);
        text += "\"),\n";
    }
    // Ends RESULT with its own line feed; the program text begins with another, so its first
    // import stands after a blank line.
    return text + "]\n";
}

// A raw string, so that the backslashes of the Python code reach query.py unchanged. The delimiter
// py is needed because the code holds a closing parenthesis followed by a double quote, which
// would end a plain raw string. When query.py runs, main() calls run(), which connects to the
// cluster, measures the values, lets fold() build the rows step by step and has write_result()
// order and write them. measure_values() must come before fold(), as it sets BYTES_PER_VALUE, from
// which the partition sizes are computed.
constexpr const char* program = R"py(
import argparse
import os
import sys
import time

NEEDS = "Python 3 with dask.distributed 2022.12 or newer and pandas 1.5 or newer"
INSTALL = "apt-get install python3-dask python3-distributed python3-pandas"


def fail(message, status=2):
    sys.stderr.write("query.py: " + message + "\n")
    sys.exit(status)


def parse_arguments():
    parser = argparse.ArgumentParser(
        prog="query.py",
        description="Runs natjoin's fold on Dask and writes result.csv in this folder.")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running scheduler (tcp://HOST:8786 or tls://HOST:8786) whose "
                             "workers see this folder at the same path; default: a local "
                             "cluster on 127.0.0.1")
    parser.add_argument("--workers", type=int, metavar="N", default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: the CPUs)")
    parser.add_argument("--memory-limit", metavar="BYTES", default="auto",
                        help="each local worker's memory limit, as Dask takes it (4GB, say)")
    parser.add_argument("--partition-bytes", type=int, metavar="BYTES", default=4 << 20,
                        help="the CSV bytes of a partition of a table (default 4 MiB)")
    parser.add_argument("--step-bytes", type=int, metavar="BYTES",
                        help="the bytes of a partition of a step's rows, counted as in "
                             "the CSV files (default: --partition-bytes)")
    parser.add_argument("--tls-ca-file", metavar="FILE")
    parser.add_argument("--tls-cert", metavar="FILE")
    parser.add_argument("--tls-key", metavar="FILE")
    arguments = parser.parse_args()
    if arguments.workers < 1:
        parser.error("--workers takes a number of 1 or more")
    if arguments.step_bytes is None:
        arguments.step_bytes = arguments.partition_bytes
    if arguments.partition_bytes < 1 or arguments.step_bytes < 1:
        parser.error("--partition-bytes and --step-bytes take a number of 1 or more")
    return arguments


def import_dask():
    try:
        import pandas
        import dask
        import dask.dataframe
        import distributed
    except ImportError as error:
        # Another python3 may come first in PATH than the one the packages are for.
        fail("needs the Python module %s, which %s does not find (%s): %s, and run "
             "query.py with that Python (/usr/bin/python3 on Debian)"
             % (error.name, sys.executable, NEEDS, INSTALL))

    def version(text):
        parts = []
        for part in text.split(".")[:2]:
            digits = "".join(c for c in part if c.isdigit()) or "0"
            parts.append(int(digits))
        return tuple(parts)
    if version(dask.__version__) < (2022, 12) or version(distributed.__version__) < (2022, 12):
        fail("needs dask and distributed 2022.12 or newer, not %s and %s (%s)"
             % (dask.__version__, distributed.__version__, INSTALL))
    if version(pandas.__version__) < (1, 5):
        fail("needs pandas 1.5 or newer, not %s (%s)" % (pandas.__version__, INSTALL))
    return pandas, dask, distributed


# --- Reading a CSV file as text -------------------------------------------------------
# Every field is in double quotes, a quote inside doubled, so a row starts exactly where
# a line feed is followed by a quote and a digit: inside a field a quote comes doubled,
# and a closing quote is followed by a comma or a line feed. Partitions are cut there,
# since a value may hold line feeds. Bytes are read as Latin-1, one character a byte, so
# that every byte comes back as it was and text compares as its bytes do.

def row_start(path, offset, size):
    """The first row that starts at `offset` or later, or `size`."""
    if offset <= 0:
        offset = 1
    with open(path, "rb") as file:
        file.seek(offset - 1)
        carry = b""
        position = offset - 1
        while True:
            block = file.read(1 << 16)
            if not block:
                return size
            data = carry + block
            start = 0
            while True:
                at = data.find(b'\n"', start)
                if at < 0 or at + 2 >= len(data):
                    break
                if data[at + 2:at + 3].isdigit():
                    return position - len(carry) + at + 1
                start = at + 1
            keep = min(len(data), 2)
            position += len(block)
            carry = data[-keep:]


def read_rows(path, columns, begin, end):
    import io
    import pandas
    names = ["r"] + ["c%d" % k for k in range(1, columns + 1)]
    size = os.path.getsize(path)
    first = row_start(path, begin, size)
    last = row_start(path, end, size) if end < size else size
    if last <= first:
        frame = pandas.DataFrame({name: pandas.Series([], dtype=object) for name in names})
        frame["r"] = frame["r"].astype("int64")
        return frame
    with open(path, "rb") as file:
        file.seek(first)
        data = file.read(last - first)
    frame = pandas.read_csv(io.BytesIO(data), header=None, names=names, dtype=object,
                            keep_default_na=False, na_filter=False, encoding="latin-1",
                            quotechar='"', doublequote=True, skipinitialspace=False,
                            skip_blank_lines=False, engine="c")
    frame["r"] = frame["r"].astype("int64")
    return frame


def empty_frame(pandas, names, integers=()):
    return pandas.DataFrame({name: pandas.Series([], dtype="int64" if name in integers else object)
                             for name in names})


def read_table(dd, delayed, pandas, folder, table, partition_bytes):
    rows, columns = TABLES[table]
    path = os.path.join(folder, "t%d.csv" % (table + 1))
    size = os.path.getsize(path)
    cuts = list(range(0, size, partition_bytes)) + [size]
    parts = [delayed(read_rows)(path, columns, cuts[k], cuts[k + 1])
             for k in range(len(cuts) - 1)] or [delayed(read_rows)(path, columns, 0, 0)]
    names = ["r"] + ["c%d" % k for k in range(1, columns + 1)]
    return dd.from_delayed(parts, meta=empty_frame(pandas, names, ("r",)), verify_meta=False)


# --- The fold ---------------------------------------------------------------------------
# The rows so far carry k, their place in natjoin's order, 0, 1, 2, ...: dense, so that it
# never grows past the number of rows. A step joins a table on the shared columns; a row
# so far with place k that matches m rows of the table gives m rows, placed after those
# of all rows before it: at prefix(k) = the sum of m over the places before k, plus the
# match's rank among the table's rows of its join key (its row number's order). The join
# is the step's one shuffle of whole rows; its output stays where the join put it, which
# is hashed on the key that the next step shuffles again, and only the counts of matches
# travel, to buckets of k in order and back (place_rows). The result is put in order once.

def spread(count, parts):
    """Divisions that cut 0 .. count-1 into `parts` even ranges."""
    parts = max(1, min(parts, count))
    divisions = [count * k // parts for k in range(parts)] + [count - 1]
    return sorted(set(divisions[:-1])) + [divisions[-1]]


def cross_step(dd, delayed, pandas, state, right, rows, count, names, step_bytes):
    """A step with no shared column: every partition of the rows so far, cut into pieces,
    with every partition of the table, each pair about a partition of the result (or of
    the table, where one row so far with it is more)."""
    def pair(left, right, piece, pieces):
        frame = left.iloc[piece::pieces].merge(right, how="cross")
        frame["k"] = frame["k"] * rows + (frame["r"] - 1)
        return frame[names]
    left_rows = -(-count // state.npartitions)
    pieces = max(1, min(left_rows, -(-left_rows * -(-rows // right.npartitions) //
                                     rows_per_part(len(names), step_bytes))))
    meta = empty_frame(pandas, names, ("k",))
    parts = [delayed(pair)(a, b, piece, pieces) for a in state.to_delayed()
             for piece in range(pieces) for b in right.to_delayed()]
    return dd.from_delayed(parts, meta=meta, verify_meta=False)


def with_join_key(frame, columns, drop):
    """The frame with column j: the join columns as one text. No value holds a NUL byte
    (natjoin-sql refuses them), so values joined by NUL are equal exactly when each
    column is, and one key, however many columns, is what the shuffles hash."""
    def add_key(part):
        key = part[columns[0]]
        for column in columns[1:]:
            key = key + "\0" + part[column]
        return part.drop(columns=drop).assign(j=key)
    return frame.map_partitions(add_key, meta=add_key(frame._meta))


def join_step(dd, delayed, pandas, state, right, right_rows, on, names, count, step_bytes):
    """The rows so far joined with a table on the columns `on`: (rows, their count).
    A table of one partition is handed whole to each partition of the rows so far, and
    rows so far of one partition to each of the table's, which then stay where they are;
    otherwise both are hashed on the join key to partitions. A key that alone holds more
    rows than a partition (on either side, or in the result) is joined on its own
    (heavy_joins). Each output row carries g, its match's rank among the table's rows of
    its key, where its partition does not hold them all (else -1)."""
    if right_rows == 0:
        # Its CSV file may still be large (a long header row) and cut into partitions.
        return None, 0
    mine = ["x%d" % position for _, position in on]
    theirs = ["c%d" % (column + 1) for column, _ in on]
    # Each is read more than once below.
    right = with_join_key(right, theirs, theirs).persist()
    state = with_join_key(state, mine, []).persist()
    parts = part_count(count, len(names), step_bytes)
    result_rows = rows_per_part(len(names), step_bytes)
    heavy, pieces = heavy_keys(pandas, state, right, rows_per_part(len(state.columns), step_bytes),
                               max(1, -(-right_rows // right.npartitions)), result_rows)
    # An Index, not a list: Dask would read a string in a list as a task's name.
    hot = pandas.Index(heavy["j"])
    if len(hot) > 0:
        hot_state, state = state[state["j"].isin(hot)], state[~state["j"].isin(hot)]
        hot_right, right = right[right["j"].isin(hot)], right[~right["j"].isin(hot)]
    columns = names + ["r", "g"]
    if right.npartitions == 1:
        joined = state.merge(right.assign(g=-1), on="j", how="inner")
    elif part_count(count, len(state.columns), step_bytes) == 1:
        state = state.repartition(npartitions=1)
        keys = delayed(join_keys)(state.to_delayed()[0])
        joined = ranked(dd, delayed, right, keys).merge(state, on="j", how="inner")
    else:
        joined = state.merge(right.assign(g=-1), on="j", how="inner", npartitions=parts)
    joined = joined[columns]
    if len(hot) > 0:
        joined = dd.concat([joined] + [frame[columns] for frame in heavy_joins(
            dd, delayed, pandas, hot_state, hot_right, heavy, pieces)])
    return place_rows(dd, delayed, pandas, joined, count, names, step_bytes)


def join_keys(part):
    import pandas
    return pandas.Index(part["j"].unique())


def key_counts(part, keys):
    return part["j"][part["j"].isin(keys)].value_counts()


def add_counts(before, counts):
    return before.add(counts, fill_value=0)


def add_ranks(part, before, keys):
    inside = part["j"].isin(keys)
    rank = part.groupby("j", sort=False).cumcount() + \
        part["j"].map(before).fillna(0).astype("int64")
    return part.assign(g=rank.where(inside, -1).astype("int64"))


def ranked(dd, delayed, frame, keys):
    """The table's rows with g, the rank of each row of a key among `keys` among the
    rows of its key: its rank in its partition, plus the key's rows in the partitions
    before it, which hold the rows before in order. The counts are of `keys` only, which
    are few: the heavy keys, or those of rows so far of one partition."""
    import pandas
    parts = frame.to_delayed()
    before = [pandas.Series([], dtype="int64")]
    for part in parts[:-1]:
        before.append(delayed(add_counts)(before[-1], delayed(key_counts)(part, keys)))
    ranks = [delayed(add_ranks)(part, counts, keys) for part, counts in zip(parts, before)]
    return dd.from_delayed(ranks, meta=frame._meta.assign(g=pandas.Series([], dtype="int64")),
                           verify_meta=False)


def rank_matches(part):
    """The join's rows of a partition by k, then row number, with each one's rank among
    the matches of its row so far in g: where not given, counted here, which holds them."""
    import numpy
    part = part.sort_values(["k", "r"], kind="mergesort")
    here = part.groupby("k", sort=False).cumcount().to_numpy()
    given = part["g"].to_numpy()
    return part.assign(g=numpy.where(given < 0, here, given))


def count_matches(part, index, divisions):
    """(k, matches here, this partition) for each k of a partition, cut by the buckets."""
    import numpy
    import pandas
    counts = part.groupby("k", sort=True).size()
    frame = pandas.DataFrame({"k": counts.index.to_numpy(dtype="int64"),
                              "c": counts.to_numpy(dtype="int64"), "p": index})
    cuts = [0] + list(numpy.searchsorted(frame["k"].to_numpy(), divisions[1:-1])) + [len(frame)]
    return tuple(frame.iloc[cuts[q]:cuts[q + 1]] for q in range(len(cuts) - 1))


def add_matches(pieces):
    """A bucket: each k's start among the bucket's matches, and the bucket's total."""
    import pandas
    frame = pandas.concat(pieces)
    matches = frame.groupby("k", sort=True)["c"].sum()
    starts = (matches.cumsum() - matches).rename("s")
    frame = frame[["k", "p"]].merge(starts, left_on="k", right_index=True)
    return frame, int(matches.sum())


def bucket_starts(totals):
    starts, total = [], 0
    for count in totals:
        starts.append(total)
        total += count
    return starts


def send_starts(frame, starts, bucket, parts):
    frame = frame.assign(s=frame["s"] + starts[bucket])
    groups = dict(tuple(frame.groupby("p", sort=False)))
    empty = frame.iloc[:0]
    return tuple(groups.get(index, empty)[["k", "s"]] for index in range(parts))


def place(part, pieces, names):
    import pandas
    starts = pandas.concat(pieces).set_index("k")["s"]
    k = part["k"].map(starts).to_numpy() + part["g"].to_numpy()
    return part.assign(k=k.astype("int64"))[names]


def place_rows(dd, delayed, pandas, joined, count, names, step_bytes):
    """The join's rows with their places: (rows, their count). Each partition counts
    its matches of each k; buckets of k in order add them up into each k's prefix,
    which goes back to the partitions that hold k. Only (k, count) pairs travel."""
    import dask
    ranked_parts = [delayed(rank_matches)(part) for part in joined.to_delayed()]
    buckets = max(1, min(len(ranked_parts), -(-count * 24 // step_bytes)))
    divisions = spread(count, buckets)
    buckets = len(divisions) - 1
    pieces = [delayed(count_matches, nout=buckets)(part, index, divisions)
              for index, part in enumerate(ranked_parts)]
    sums = [delayed(add_matches, nout=2)([piece[q] for piece in pieces]) for q in range(buckets)]
    starts = delayed(bucket_starts)([total for _, total in sums])
    back = [delayed(send_starts, nout=len(ranked_parts))(frame, starts, q, len(ranked_parts))
            for q, (frame, _) in enumerate(sums)]
    placed = [delayed(place)(part, [sent[index] for sent in back], names)
              for index, part in enumerate(ranked_parts)]
    state = dd.from_delayed(placed, meta=empty_frame(pandas, names, ("k",)), verify_meta=False)
    state, total = dask.persist(state, delayed(sum)([total for _, total in sums]))
    total = int(total.compute())
    return (state, total) if total > 0 else (None, 0)


def rows_per_part(columns, step_bytes):
    return max(1, step_bytes // (8 + columns * BYTES_PER_VALUE))


def frequent_keys(part, least, most):
    """Of one partition's keys, those on more than `least` of its rows, the `most`
    most frequent of them: a key on more than `least` times the partitions' rows in
    all is among those of some partition."""
    import pandas
    counts = part["j"].value_counts()
    counts = counts[counts > least].nlargest(most)
    return pandas.DataFrame({"j": counts.index.to_numpy(dtype=object),
                             "l": counts.to_numpy(dtype="int64")})


def heavy_keys(pandas, state, right, left_rows, right_rows, result_rows):
    """The keys of which one partition cannot hold the rows so far, the table's rows or
    the result's rows: a small pandas frame, as each such key holds more than a
    partition, with how each is joined (how_heavy), and the pieces that each partition
    of either side is cut into for them (spread_pieces). Found from each partition's
    frequent keys, without a shuffle: a key of l rows so far and m of the table's gives
    l m rows, so one of l and m passes the square root of a partition of the result. A
    key missed only costs balance, never a row."""
    import dask
    import functools
    import math
    root = max(1, math.isqrt(result_rows))
    found = []
    for frame, rows in ((state, left_rows), (right, right_rows)):
        find = functools.partial(frequent_keys, most=64,
                                 least=max(1, min(rows, root) // max(1, frame.npartitions)))
        found.append([dask.delayed(find)(part) for part in frame.to_delayed()])
    found = dask.compute(*found)
    keys = pandas.Index(pandas.concat([part["j"] for side in found for part in side]).unique())
    heavy = pandas.DataFrame({"j": pandas.Series([], dtype=object),
                              **{name: pandas.Series([], dtype="int64") for name in "lmoab"}})
    if len(keys) == 0:
        return heavy.assign(how=""), {}
    left, right = dask.compute(state[state["j"].isin(keys)].groupby("j").size(),
                               right[right["j"].isin(keys)].groupby("j").size())
    heavy = left.rename("l").to_frame().join(right.rename("m"), how="inner").reset_index()
    heavy = heavy.rename(columns={heavy.columns[0]: "j"})
    heavy["o"] = heavy["l"] * heavy["m"]
    heavy = heavy[(heavy["l"] > left_rows) | (heavy["m"] > right_rows) |
                  (heavy["o"] > result_rows)]
    heavy = how_heavy(grid(heavy, left_rows, right_rows, result_rows), left_rows, right_rows)
    pieces = {"table": spread_pieces(found[0], heavy[heavy["how"] == "table"], "m", result_rows),
              "rows": spread_pieces(found[1], heavy[heavy["how"] == "rows"], "l", result_rows)}
    return heavy, pieces


def grid(heavy, left_rows, right_rows, result_rows):
    """Each key with a grid of (a, b) partitions."""
    grid_a, grid_b = [], []
    for l, m, o in zip(heavy["l"], heavy["m"], heavy["o"]):
        # Each cell of the grid: l / a rows so far, m / b of the table's, o / (a b) of
        # the result's, each at most a partition where a and b allow.
        a = min(l, -(-l // left_rows))
        b = min(m, -(-m // right_rows))
        while o > result_rows * a * b and (a < l or b < m):
            if (l / a >= m / b and a < l) or b >= m:
                a = min(l, 2 * a)
            else:
                b = min(m, 2 * b)
        grid_a.append(int(a))
        grid_b.append(int(b))
    return heavy.assign(a=grid_a, b=grid_b).reset_index(drop=True)


def how_heavy(heavy, left_rows, right_rows):
    """How each heavy key is joined: "table" where the table's rows of the keys so
    joined fit one partition, which is handed to each partition of the rows so far (those
    stay where they are); "rows" the other way round; "grid" where neither side fits."""
    import numpy
    how = numpy.full(len(heavy), "grid", dtype=object)
    room = {"table": right_rows, "rows": left_rows}
    for at, (l, m) in enumerate(zip(heavy["l"], heavy["m"])):
        for side, rows in sorted((("table", m), ("rows", l)), key=lambda item: item[1]):
            if rows <= room[side]:
                how[at] = side
                room[side] -= rows
                break
    return heavy.assign(how=how)


def spread_pieces(found, keys, other, result_rows):
    """For each partition of a side, the pieces that its rows of `keys` are cut into,
    so that each piece joined with all of the other side's rows of them (`other`)
    gives about a partition of the result: from the partition's frequent keys."""
    pieces = []
    for part in found:
        rows = part.rename(columns={"l": "n"}).merge(keys[["j", other]], on="j", how="inner")
        pieces.append(max(1, -(-int((rows["n"] * rows[other]).sum()) // result_rows)))
    return pieces


def join_piece(large, small, piece, pieces):
    return large.iloc[piece::pieces].merge(small, on="j", how="inner")


def spread_join(dd, delayed, large, small, pieces):
    """large joined with small, which is one partition: each partition of large stays
    where it is, cut into its pieces, each joined with all of small."""
    small_part = small.repartition(npartitions=1).to_delayed()[0]
    parts = [delayed(join_piece)(part, small_part, piece, pieces[index])
             for index, part in enumerate(large.to_delayed()) for piece in range(pieces[index])]
    meta = large._meta.merge(small._meta, on="j", how="inner")
    return dd.from_delayed(parts, meta=meta, verify_meta=False)


def heavy_joins(dd, delayed, pandas, state, right, heavy, pieces):
    """The joins of the heavy keys' rows, by how_heavy. Where the table's rows are handed
    out, each row so far meets all its matches in one piece, which ranks them; otherwise
    the table's rows carry their ranks (ranked)."""
    frames = []
    for how in ("table", "rows", "grid"):
        # An Index, not a list: Dask would read a string in a list as a task's name.
        keys = pandas.Index(heavy["j"][heavy["how"] == how])
        if len(keys) == 0:
            continue
        left, table = state[state["j"].isin(keys)], right[right["j"].isin(keys)]
        if how == "table":
            frames.append(spread_join(dd, delayed, left, table.assign(g=-1), pieces["table"]))
        elif how == "rows":
            frames.append(spread_join(dd, delayed, ranked(dd, delayed, table, keys), left,
                                      pieces["rows"]))
        else:
            frames.append(heavy_join(pandas, left, ranked(dd, delayed, table, keys),
                                     heavy[heavy["how"] == "grid"]))
    return frames


def to_cells(part, spread_by, own, other, heavy):
    """Each row to the cells of its key's grid: its place on its own axis from
    `spread_by` (mixed, so that rows of a key at evenly spaced k do not share one),
    and every place on the other axis."""
    import numpy
    columns = list(part.columns)
    part = part.merge(heavy[["j", "a", "b"]], on="j", how="inner")
    times = part[other].to_numpy()
    at = numpy.repeat(numpy.arange(len(part)), times)
    starts = numpy.repeat(numpy.cumsum(times) - times, times)
    out = part.iloc[at].reset_index(drop=True)
    across = numpy.arange(len(at)) - starts
    mixed = (out[spread_by].to_numpy().astype("uint64") * numpy.uint64(0x9E3779B97F4A7C15)) >> \
        numpy.uint64(32)
    along = (mixed % out[own].to_numpy().astype("uint64")).astype("int64")
    if own == "a":
        cell = along * out["b"].to_numpy() + across
    else:
        cell = across * out["b"].to_numpy() + along
    # In the columns' order of `part`, which a merge with no rows does not keep.
    return out[columns].assign(cell=cell.astype("int64"))


def heavy_join(pandas, left, right, heavy):
    """The join of the heavy keys' rows: the rows so far cut by k into a places, the
    table's by rank into b, each row sent to the b (or a) cells of its place, so that
    a cell (j, a, b) joins a part of each side; the pairs are those of the plain join."""
    import functools
    cells = int((heavy["a"] * heavy["b"]).sum())
    # heavy bound in a partial: Dask would make a frame among the arguments a collection.
    left_cells = functools.partial(to_cells, spread_by="k", own="a", other="b", heavy=heavy)
    right_cells = functools.partial(to_cells, spread_by="g", own="b", other="a", heavy=heavy)
    left = left.map_partitions(left_cells, meta=left_cells(left._meta))
    right = right.map_partitions(right_cells, meta=right_cells(right._meta))
    joined = left.merge(right, on=["j", "cell"], how="inner", npartitions=max(1, cells))
    return joined.drop(columns=["cell"])


BYTES_PER_VALUE = 16


def measure_values(folder):
    """The CSV bytes of an average value, which sizes the partitions of the fold."""
    global BYTES_PER_VALUE
    size = values = 0
    for table, (rows, columns) in enumerate(TABLES):
        size += os.path.getsize(os.path.join(folder, "t%d.csv" % (table + 1)))
        values += (rows + 1) * (columns + 1)
    BYTES_PER_VALUE = max(1, size // max(1, values))


def part_count(count, columns, partition_bytes):
    return max(1, min(count, -(-count * (8 + columns * BYTES_PER_VALUE) // partition_bytes)))


def fold(dd, delayed, pandas, folder, partition_bytes, step_bytes, progress):
    first = FOLD[0][0]
    state = read_table(dd, delayed, pandas, folder, first, partition_bytes)
    state = state.rename(columns={"c%d" % (column + 1): "x%d" % position
                                  for column, position in FOLD[0][2]})
    state["k"] = state["r"] - 1
    names = ["k"] + ["x%d" % position for _, position in FOLD[0][2]]
    state = state[names]
    count = TABLES[first][0]
    for step, (table, on, added) in enumerate(FOLD[1:], 1):
        progress("step %d of %d" % (step, len(FOLD) - 1))
        if count == 0:
            break
        right = read_table(dd, delayed, pandas, folder, table, partition_bytes)
        right = right[["r"] + ["c%d" % (column + 1) for column, _ in on + added]]
        right = right.rename(columns={"c%d" % (column + 1): "x%d" % position
                                      for column, position in added})
        names = names + ["x%d" % position for _, position in added]
        if on:
            state, count = join_step(dd, delayed, pandas, state, right, TABLES[table][0], on,
                                     names, count, step_bytes)
        else:
            state = cross_step(dd, delayed, pandas, state, right, TABLES[table][0], count, names,
                               step_bytes)
            count *= TABLES[table][0]
        if count == 0:
            break
        state = state.persist()
    return state, count


# --- Writing result.csv ----------------------------------------------------------------
# Each partition of the result is written to a part file of its own, replaced whole
# when a lost worker's partition is computed again; the parts are then joined in order
# into a temporary file that is renamed to result.csv only when complete.

def write_part(frame, path):
    import csv
    temporary = "%s.%d.tmp" % (path, os.getpid())
    frame.to_csv(temporary, header=False, index=False, quoting=csv.QUOTE_ALL,
                 encoding="latin-1", lineterminator="\n", doublequote=True)
    os.replace(temporary, path)
    return len(frame)


def header_line():
    fields = [b'"' + bytes.fromhex(name).replace(b'"', b'""') + b'"' for _, name in RESULT]
    return b",".join(fields) + b"\n"


def write_result(client, dd, delayed, pandas, distributed, state, count, folder, parts_folder,
                 step_bytes, progress):
    paths = []
    if count > 0:
        parts = part_count(count, len(RESULT), step_bytes)
        state = state.set_index("k", divisions=spread(count, parts))
        state = state[["x%d" % position for position, _ in RESULT]]
        paths = [os.path.join(parts_folder, "part-%08d.csv" % k) for k in range(state.npartitions)]
        tasks = [delayed(write_part)(part, path) for part, path in zip(state.to_delayed(), paths)]
        futures = client.compute(tasks)
        try:
            written = 0
            for done, _ in enumerate(distributed.as_completed(futures), 1):
                progress("result: %d of %d parts written" % (done, len(futures)))
            written = sum(future.result() for future in futures)
        except BaseException:
            client.cancel(futures)
            raise
        if written != count:
            raise RuntimeError("the result has %d rows, %d expected" % (written, count))
    temporary = os.path.join(folder, ".result.csv.%d.tmp" % os.getpid())
    try:
        with open(temporary, "wb") as out:
            out.write(header_line())
            for path in paths:
                with open(path, "rb") as part:
                    while True:
                        block = part.read(1 << 20)
                        if not block:
                            break
                        out.write(block)
        os.replace(temporary, os.path.join(folder, "result.csv"))
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


class Progress:
    """One line on standard error, when it is a terminal, once a run passes a second."""

    def __init__(self):
        self.start = time.monotonic()
        self.shown = False
        self.terminal = sys.stderr.isatty()

    def __call__(self, text):
        if self.terminal and time.monotonic() - self.start >= 1:
            sys.stderr.write("\rquery.py: %s\033[K" % text)
            sys.stderr.flush()
            self.shown = True

    def end(self):
        if self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def connect(distributed, arguments):
    if arguments.scheduler is None:
        # Each process also serves HTTP (health, metrics) on all addresses unless told
        # otherwise, dashboard or not: so 127.0.0.1 for those too.
        local = {"host": "127.0.0.1", "dashboard": False, "dashboard_address": "127.0.0.1:0"}
        worker = {"cls": distributed.Nanny,
                  "options": dict(local, nthreads=1, memory_limit=arguments.memory_limit,
                                  silence_logs=40)}
        cluster = distributed.SpecCluster(
            scheduler={"cls": distributed.Scheduler, "options": dict(local, port=0)},
            workers={k: worker for k in range(arguments.workers)}, silence_logs=40)
        return distributed.Client(cluster), cluster
    security = None
    if arguments.scheduler.startswith("tls://") or arguments.tls_cert:
        security = distributed.security.Security(
            tls_ca_file=arguments.tls_ca_file, tls_client_cert=arguments.tls_cert,
            tls_client_key=arguments.tls_key, require_encryption=True)
    try:
        return distributed.Client(arguments.scheduler, security=security, timeout=10), None
    except (OSError, TimeoutError) as error:
        fail("cannot reach the Dask scheduler at %s: %s" % (arguments.scheduler, error))


def run(folder, arguments):
    pandas, dask, distributed = import_dask()
    import dask.dataframe as dd
    from dask import delayed
    client, cluster = connect(distributed, arguments)
    parts_folder = os.path.join(folder, ".result-parts.%d" % os.getpid())
    progress = Progress()
    try:
        os.mkdir(parts_folder)
        measure_values(folder)
        state, count = fold(dd, delayed, pandas, folder, arguments.partition_bytes,
                            arguments.step_bytes, progress)
        write_result(client, dd, delayed, pandas, distributed, state, count, folder,
                     parts_folder, arguments.step_bytes, progress)
    finally:
        progress.end()
        if os.path.isdir(parts_folder):
            for name in os.listdir(parts_folder):
                os.remove(os.path.join(parts_folder, name))
            os.rmdir(parts_folder)
        client.close()
        if cluster is not None:
            cluster.close()


def stop(signal_number, frame):
    raise KeyboardInterrupt


def main():
    import signal
    import warnings
    signal.signal(signal.SIGTERM, stop)
    # Standard error is for the messages and the progress line, not for notes to
    # developers of the libraries.
    warnings.simplefilter("ignore", FutureWarning)
    warnings.simplefilter("ignore", DeprecationWarning)
    arguments = parse_arguments()
    folder = os.path.dirname(os.path.abspath(__file__))
    try:
        run(folder, arguments)
    except KeyboardInterrupt:
        sys.stderr.write("query.py: stopped; no result.csv written\n")
        sys.exit(130)


if __name__ == "__main__":
    main()
)py";

// Has the parameters that Engine::write_script passes, as dask_engine below points to it. The
// steps stay unnamed and unused: the text is made from the plan and the tables alone, and fold()
// goes through the operands one by one. No folder name is written into the script either. It finds
// the CSV files beside itself through __file__, so the folder can be moved as a whole before it is
// run.
std::string dask_script(const Plan& plan, const std::vector<CsvTable>& tables,
                        const std::vector<Step>&) {
    // The two characters #! must be the first of the file for the system to start it with python3.
    // The data must come before the program, whose last statement calls main() as soon as Python
    // reaches it; with the lists after that call the functions would find no TABLES. query_data()
    // also has to stand between the two pieces of fixed text in this expression, since C++ can add
    // a string to a character pointer but not two such pointers to each other.
    return "#!/usr/bin/env python3\n"
           "# Written by natjoin-sql for dask. Run it from this folder with Python 3 and Dask\n"
           "# (python3 query.py --help); it writes result.csv (see README.txt).\n\n" +
           query_data(plan, tables) + program;
}

constexpr const char* dask_note =
    "\nBy default query.py starts a cluster of worker processes on this machine, one\n"
    "for each CPU (--workers N), listening on 127.0.0.1 only, with no dashboard.\n"
    "With --scheduler tcp://HOST:8786 it runs on a running cluster (dask-scheduler and\n"
    "dask-worker on each host) instead, whose workers must see this folder at the same\n"
    "path; tls:// with --tls-ca-file, --tls-cert and --tls-key encrypts the traffic.\n"
    "A Dask scheduler runs the code of any client that reaches it, and without TLS the\n"
    "tables cross the network in clear: keep the cluster on a private network, or use\n"
    "TLS. A run that fails or is stopped leaves no result.csv.\n";

}  // namespace

// No limit of Dask's found, in what was tried (tests/sql/run.sh): a table of 2,000
// columns joined with itself, a result of 5,000 columns, lines of 3 MB. Long and wide
// folds cost time, not a limit (3 local workers, 4 CPUs): a fold of 100 names over
// tables of one column takes 50 s (half a second a step, so some 40 minutes for 5,000
// names), one of 21 names over tables of 1,000 columns 4 minutes, and join(t,u,v,...)
// of 70 names over tables of 800 and 799 columns 7 minutes. Bytes outside UTF-8
// are read as Latin-1, one character a byte, and written back the same way, so they
// are kept; a NUL byte is still refused, as for every engine.
const Engine dask_engine{
    .name = "dask",
    .shown = "Dask",
    .script_file = "query.py",
    .script_runner =
        "is for dask: Python 3 with Dask (Debian 12's python3-distributed 2022.12\n"
        "and pandas 1.5) runs it, on this machine or on a cluster.\n",
    .run_line = "python3 query.py",
    .run_note = dask_note,
    .needs_utf8 = false,
    .stores_rows = false,
    .limits = {.table_columns = no_limit,
               .select_entries = no_limit,
               .sort_keys_are_entries = false,
               .result_columns_selected = true,
               .step_tables = no_limit,
               .join_columns = no_limit,
               .row_bytes = 0,
               .table_line_bytes = 0,
               .result_line_bytes = 0,
               .spare_bytes = 0},
    .write_script = dask_script,
    .runner_file = nullptr,
    .write_runner = nullptr,
};

}  // namespace natjoin
