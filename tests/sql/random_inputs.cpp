// Writes seeded random input files for the SQL engine tests (tests/sql/run.sh):
// small tables from random_tables.hpp with names and values that are traps for CSV
// and SQL, a random query over them, decoy and unused blocks, CRLF line ends.
//
//   natjoin_random_inputs FIRST_SEED COUNT OUTDIR   writes OUTDIR/random_SEED.txt
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "random_tables.hpp"

namespace {

using namespace natjoin::testing_views;

// No name starts with a blank: the header line drops blanks after a comma.
const Names column_pool{"a",   "b",    "c",    "A",        "a ",   "",  "rowid",
                        "oid", "ctid", "x\"y", "\xc3\xa9", "-- c", "*/"};
// Each one a trap for some CSV or SQL reading; a file draws a few of them, so
// that keys collide and rows repeat.
const Names value_pool{"0", "7", "07", " 7", "7 ", "\"q\"", "'", "\xc3\xa9", "a\rb", "NULL", "\\N"};
const Names table_pool{"t", "u", "T", "t ", "", "a b", "x'y;"};

std::string joined(const Names& values, const std::string& separator) {
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i) line += (i ? separator : "") + values[i];
    return line;
}

Names some_values(unsigned seed) {
    Names values = value_pool;
    std::shuffle(values.begin(), values.end(), std::mt19937(seed));
    values.resize(4);
    return values;
}

class InputWriter {
public:
    explicit InputWriter(unsigned seed) : random_(seed, column_pool, some_values(seed)) {}

    std::string file() {
        Names names = table_pool;
        std::shuffle(names.begin(), names.end(),
                     std::mt19937(static_cast<unsigned>(random_.below(1 << 30))));
        names.resize(static_cast<std::size_t>(1 + random_.below(3)));
        Names query;
        for (int n = 1 + random_.below(4); n > 0; --n)
            query.push_back(
                names[static_cast<std::size_t>(random_.below(static_cast<int>(names.size())))]);
        lines_.push_back("join(" + joined(query, ",") + ")");
        if (random_.below(4) == 0)
            block(names[0], random_.headers(1).first);  // a decoy: the later block wins
        for (std::size_t t = 0; t < names.size(); t += 2) {
            auto [left, right] = random_.headers(random_.below(4));
            block(names[t], left);
            if (t + 1 < names.size()) block(names[t + 1], right);
        }
        if (random_.below(4) == 0) block("unused", random_.headers(0).first);
        const std::string end = random_.below(4) == 0 ? "\r\n" : "\n";
        std::string text = joined(lines_, end);
        if (random_.below(4) != 0) text += end;
        return text;
    }

private:
    void block(const std::string& name, const Names& columns) {
        lines_.push_back("");
        if (random_.below(6) == 0) lines_.push_back("");
        lines_.push_back(name + "(" + joined(columns, random_.below(2) ? ", " : ",") + ")");
        const int rows = random_.below(12) == 0 ? 0 : 1 + random_.below(6);
        for (const Row& row : random_.table(columns, rows, 0).rows)
            lines_.push_back(joined(row, ",") + (random_.below(8) == 0 ? "," : ""));
    }

    RandomTables random_;
    Names lines_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: natjoin_random_inputs FIRST_SEED COUNT OUTDIR\n";
        return 2;
    }
    const unsigned first = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    const unsigned count = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    for (unsigned seed = first; seed < first + count; ++seed) {
        const std::string path = std::string(argv[3]) + "/random_" + std::to_string(seed) + ".txt";
        std::ofstream out(path, std::ios::binary);
        out << InputWriter(seed).file();
        if (!out.flush()) {
            std::cerr << "natjoin_random_inputs: cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
