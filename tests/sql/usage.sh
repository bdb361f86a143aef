#!/bin/bash
# natjoin-sql's command line and folders: usage errors, the target folder, the
# temporary folder beside it, input from a pipe, the CSV files written, and natjoin's
# refusals (same status and message, DIR never created).
#
#   usage.sh NATJOIN NATJOIN_SQL CASES_DIR
#
# Every run happens in a fresh folder holding only input.txt; standard error must stay
# empty. The scripts themselves are run on the engines by run.sh.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../lib/check.sh" || exit 2

if [ $# -ne 3 ]; then
    echo "usage: $0 NATJOIN NATJOIN_SQL CASES_DIR" >&2
    exit 2
fi
natjoin=$(realpath "$1")
natjoin_sql=$(realpath "$2")
cases=$(realpath "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-sql-usage.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
usage_line="Usage: natjoin-sql [--engine sqlite|duckdb|postgres|dask] INPUT DIR"

problem() { check_problem "$@"; }
end() { check_end "$@"; }  # end NAME

# fresh: an empty run folder with input.txt holding $1 (printf format), entered.
fresh() {
    rm -rf "$work/run"
    mkdir "$work/run" && cd "$work/run" || exit 2
    printf "${1:-join(t)\n\nt(a)\n1\n}" >input.txt
}
# run ARGS...: natjoin-sql in the run folder; $status, $work/out, $work/err.
run() {
    timeout 20 "$natjoin_sql" "$@" >"$work/out" 2>"$work/err"
    status=$?
    [ -s "$work/err" ] && problem "standard error: $(head -c 300 "$work/err")"
    return 0
}
expect() {  # expect STATUS FIRST-LINE-OF-STDOUT
    [ "$status" = "$1" ] || problem "exit status $status, expected $1"
    [ "$(head -n 1 "$work/out")" = "$2" ] || problem "standard output: $(head -c 300 "$work/out")"
}
expect_only() {  # expect_only ENTRY...: the run folder holds exactly these entries
    local want got
    want=$(printf '%s\n' "$@" | sort)
    got=$(ls -A | sort)
    [ "$got" = "$want" ] || problem "folder holds: $(echo $got)"
}

# --- Command lines that are refused: a line for the mistake, the pointer to --help,
# status 2, nothing written. COMMAND LINE|FIRST LINE.
bad_command_lines=(
    "|natjoin-sql: missing INPUT and DIR"
    "input.txt|natjoin-sql: missing DIR, the folder to write into"
    "--engine sqlite input.txt|natjoin-sql: missing DIR, the folder to write into"
    "-- input.txt|natjoin-sql: missing DIR, the folder to write into"
    "input.txt out extra|natjoin-sql: one argument too many: \"extra\""
    "--engine|natjoin-sql: option \"--engine\" needs an engine's name"
    "input.txt out --engine|natjoin-sql: option \"--engine\" needs an engine's name"
    "-x input.txt out|natjoin-sql: unknown option \"-x\""
    "input.txt out --verbose|natjoin-sql: unknown option \"--verbose\""
    "--engine-sqlite input.txt out|natjoin-sql: unknown option \"--engine-sqlite\""
    "-x --help|natjoin-sql: unknown option \"-x\""
    "-- input.txt out --engine=sqlite|natjoin-sql: one argument too many: \"--engine=sqlite\""
)
for entry in "${bad_command_lines[@]}"; do
    IFS='|' read -r line first <<<"$entry"
    fresh
    read -r -a args <<<"$line"
    run "${args[@]}"
    expect 2 "$first"
    [ "$(sed -n '2,$p' "$work/out")" = "Try 'natjoin-sql --help'" ] ||
        problem "not followed by the pointer to --help alone: $(head -c 300 "$work/out")"
    expect_only input.txt
    end "command line: natjoin-sql $line"
done

# An unknown engine is named, escaped, with the engines there are: ENGINE|as shown.
unknown_engines=("SQLite|SQLite" "sqlite3|sqlite3" "mysql|mysql" "|" "duckdb |duckdb "
                 $'post\e[2Jgres|post\\x1b[2Jgres')
for entry in "${unknown_engines[@]}"; do
    IFS='|' read -r engine shown <<<"$entry"
    for form in separate joined; do
        fresh
        if [ $form = separate ]; then option=(--engine "$engine"); else option=("--engine=$engine"); fi
        run "${option[@]}" input.txt out
        expect 2 "natjoin-sql: unknown engine \"$shown\"; --engine takes sqlite, duckdb, postgres or dask"
        [ "$(wc -l <"$work/out")" = 1 ] || problem "more than one line"
        expect_only input.txt
        end "unknown engine \"$shown\", --engine $form from its name"
    done
done
# --engine takes the next argument whatever it is: here the input's path.
fresh && run --engine input.txt out
expect 2 'natjoin-sql: unknown engine "input.txt"; --engine takes sqlite, duckdb, postgres or dask'
expect_only input.txt
end "--engine followed by the paths names the path as the engine"

# An empty DIR is refused first: before the input is opened (a FIFO without a writer
# would keep the open waiting), however the input is named.
empty_dir_line='natjoin-sql: DIR is empty (""), which names no folder; name a new folder or an empty one'
for line in "input.txt" "missing.txt" "fifo" "--engine postgres fifo" "-- fifo"; do
    fresh && mkfifo fifo
    read -r -a args <<<"$line"
    run "${args[@]}" ""
    expect 2 "$empty_dir_line"
    [ "$(wc -l <"$work/out")" = 1 ] || problem "more than one line"
    expect_only input.txt fifo
    end "empty DIR: natjoin-sql $line ''"
done

fresh
run --help
expect 0 "$usage_line"
grep -q "result.csv" "$work/out" || problem "--help does not describe the command"
end "--help"
run --version
[ "$(head -n 1 "$work/out")" = "natjoin-sql $("$natjoin" --version | head -n 1 | cut -d' ' -f2)" ] ||
    problem "first line: $(head -n 1 "$work/out")"
end "--version matches natjoin's"
# -h, --help or --version anywhere before "--" is that option: nothing is written.
for line in "-h input.txt out" "--help input.txt out" "--version input.txt out" "--help x" \
    "input.txt out --help" "input.txt --version out" "input.txt out extra -h"; do
    fresh
    read -r -a args <<<"$line"
    run "${args[@]}"
    [ "$status" = 0 ] || problem "status $status"
    expect_only input.txt
    end "command line: natjoin-sql $line answers the option"
done

# --- Accepted command lines and target folders --------------------------------------
accepted=("input.txt out" "--engine duckdb input.txt out" "--engine=postgres input.txt out"
          "--engine sqlite --engine=duckdb input.txt out" "-- input.txt out" "input.txt out/"
          "input.txt out --engine sqlite" "input.txt --engine=duckdb out"
          "input.txt -- out")
for line in "${accepted[@]}"; do
    fresh
    read -r -a args <<<"$line"
    run "${args[@]}"
    expect 0 ""
    expect_only input.txt out
    want="README.txt query.sql t1.csv "
    # The DuckDB script comes with its runner for DuckDB's library for Node.js.
    [[ $line == *duckdb* ]] && want="README.txt query.sql run.mjs t1.csv "
    [ "$(ls out | sort | tr '\n' ' ')" = "$want" ] || problem "out holds: $(ls out)"
    end "accepted: natjoin-sql $line"
done
fresh && mkdir -- -dash && cp input.txt -- -dash/in && run -- -dash/in out && expect 0 "" && end "-- before a path that starts with -"
fresh && cp input.txt ./- && run - out && expect 0 "" && [ -f out/t1.csv ] || problem "no t1.csv"
end "- alone is a path"

fresh && mkdir out && run input.txt out && expect 0 "" && [ -f out/query.sql ] || problem "no script"
end "an empty folder is filled"

# Other spellings of a folder: each is that folder, filled in place. DIR|FOLDER MADE FIRST.
for entry in "emp/.|emp" "emp/./|emp" "./emp|emp" "emp//|emp" "sub//emp/.|sub/emp" "new/.|"; do
    IFS='|' read -r dir made <<<"$entry"
    fresh && mkdir -p sub && { [ -z "$made" ] || mkdir -p "$made"; }
    run input.txt "$dir"
    expect 0 ""
    folder=${made:-new}
    [ "$(ls "$folder" 2>&1 | tr '\n' ' ')" = "README.txt query.sql t1.csv " ] || problem "$folder holds: $(ls -A "$folder" 2>&1)"
    [ -z "$(find . -name '.natjoin-sql-*')" ] || problem "a staging folder is left"
    end "DIR spelled $dir: fills $folder"
done

# A DIR that no rename can make, or that goes up through "..", is refused before the
# input is read (a FIFO without a writer would keep it waiting).
for dir in . ./ .. / emp/.. ../emp sub/../emp; do
    fresh && mkdir emp sub && mkfifo fifo
    run fifo "$dir"
    expect 2 "natjoin-sql: DIR \"$dir\" names no folder that can be made or filled; name a new folder or an empty one by its own name, without \"..\""
    [ "$(wc -l <"$work/out")" = 1 ] || problem "more than one line"
    expect_only emp fifo input.txt sub
    [ -z "$(find emp sub -mindepth 1)" ] || problem "emp or sub was written"
    end "DIR $dir refused before the work"
done

fresh && mkdir out && echo keep >out/mine && run input.txt out
expect 2 "natjoin-sql: \"out\" exists and is not an empty folder; name a new folder or an empty one"
expect_only input.txt out
[ "$(ls -A out)" = mine ] && [ "$(cat out/mine)" = keep ] || problem "out was changed"
end "a folder that is not empty is refused and left alone"

fresh && echo keep >out && run input.txt out
expect 2 "natjoin-sql: \"out\" exists and is not an empty folder; name a new folder or an empty one"
[ "$(cat out)" = keep ] || problem "the file out was changed"
end "a file in DIR's place is refused"

fresh && ln -s elsewhere out && run input.txt out
expect 2 "natjoin-sql: \"out\" exists and is not an empty folder; name a new folder or an empty one"
expect_only input.txt out
end "a symbolic link in DIR's place is refused"

fresh && run input.txt missing/out
[ "$status" = 2 ] || problem "exit status $status, expected 2"
grep -q '^natjoin-sql: cannot create a temporary folder beside "missing/out": No such file' "$work/out" ||
    problem "standard output: $(cat "$work/out")"
expect_only input.txt
end "DIR in a folder that does not exist"

for input in missing.txt . ; do
    fresh && run "$input" out
    expect 2 "Sorry, cannot find the specified file"
    expect_only input.txt
    end "input $input cannot be read: natjoin's message, nothing written"
done

# --- Paths holding bytes that a terminal acts on: shown as escapes, one line -------------
odd=$'a\e[2J\e]0;owned\a\r\n\x7f\xc2\x9b\xffz'
odd_shown='a\x1b[2J\x1b]0;owned\x07\r\n\x7f\xc2\x9b\xffz'

fresh && mkdir "$odd" && echo keep >"$odd/mine" && run input.txt "$odd"
expect 2 "natjoin-sql: \"$odd_shown\" exists and is not an empty folder; name a new folder or an empty one"
[ "$(wc -l <"$work/out")" = 1 ] || problem "more than one line"
end "control bytes in DIR that is not empty"

fresh && run input.txt "$odd/out"
expect 2 "natjoin-sql: cannot create a temporary folder beside \"$odd_shown/out\": No such file or directory"
[ "$(wc -l <"$work/out")" = 1 ] || problem "more than one line"
expect_only input.txt
end "control bytes in the folder that DIR would be in"

fresh 'join(t)\n\nt(a, b)\n1\n' && mv input.txt "in-$odd" && run "in-$odd" out
expect 1 "in-$odd_shown:4: row has 1 value but table \"t\" has 2 columns"
[ "$(wc -l <"$work/out")" = 1 ] || problem "more than one line"
expect_only "in-$odd"
end "control bytes in the input path"

# --- The files written ----------------------------------------------------------------
# u is first in the query, so it is t1.csv; t's later block replaces the earlier one;
# v is not in the query and is not written.
fresh 'join(u,t,u)\n\nt(a, b)\nold,old\n\nu(b, c")\n1,x"y\n2,\r\r\n\nv(z)\n9\n\nt(b, a)\n1,p\n'
run input.txt out
expect 0 ""
printf '"#","b","c"""\n"1","1","x""y"\n"2","2","\r"\n' >"$work/t1.csv"
printf '"#","b","a"\n"1","1","p"\n' >"$work/t2.csv"
cmp -s out/t1.csv "$work/t1.csv" || problem "t1.csv: $(cat -A out/t1.csv 2>&1)"
cmp -s out/t2.csv "$work/t2.csv" || problem "t2.csv: $(cat -A out/t2.csv 2>&1)"
[ "$(ls out | tr '\n' ' ')" = "README.txt query.sql t1.csv t2.csv " ] || problem "out holds: $(ls out)"
grep -qx "    sqlite3 -bail < query.sql" out/README.txt || problem "README.txt lacks the client command"
end "CSV files: numbered by the query, the last block of a name, every field quoted"

fresh 'join(t)\n\nt(a)\n1\n2\n'
cat input.txt | "$natjoin_sql" /dev/stdin piped >"$work/out" 2>&1 || problem "the pipe: $(cat "$work/out")"
run input.txt direct
expect 0 ""
diff -r -x README.txt piped direct >/dev/null || problem "a pipe gives other files than a file"
end "input from a pipe"

# README.txt tells how to write the other engines' scripts: by a command on a regular
# file's path, else from the input saved as a file. HOW | natjoin-sql's input | lines.
readme_sources=(
    "a file|input.txt|    natjoin-sql --engine duckdb 'input.txt' DIR"
    "a pipe|/dev/stdin|    natjoin-sql --engine duckdb FILE DIR"
    "a file on standard input|/dev/stdin|    natjoin-sql --engine duckdb FILE DIR"
    "a FIFO|fifo|    natjoin-sql --engine duckdb FILE DIR"
)
for entry in "${readme_sources[@]}"; do
    IFS='|' read -r how input want <<<"$entry"
    fresh 'join(t)\n\nt(a)\n1\n2\n'
    case $how in
    "a pipe") cat input.txt | run "$input" out ;;
    "a file on standard input") run "$input" out <input.txt ;;
    "a FIFO") mkfifo fifo && { cat input.txt >fifo & } && run "$input" out && wait ;;
    *) run "$input" out ;;
    esac
    expect 0 ""
    grep -qxF "$want" out/README.txt || problem "README.txt lacks: $want"
    grep -qxF '    natjoin-sql --engine sqlite '"${want#*duckdb }" out/README.txt && problem "README.txt names its own engine"
    if [ "$how" = "a file" ]; then
        grep -qF "need the input again" out/README.txt && problem "README.txt asks for the input again"
    else
        grep -qF "The scripts for the other engines need the input again, as a file" out/README.txt ||
            problem "README.txt does not ask for the input as a file"
        grep -qF "'/dev/stdin'" out/README.txt && problem "README.txt suggests a run on /dev/stdin"
    fi
    grep -qxF '    t1.csv holds table "t": 2 rows' out/README.txt || problem "README.txt lacks t1.csv's line"
    end "README.txt after input from $how"
done

# Table names as in the messages, with the row count of the block that the file holds.
fresh 'join(t\e[2J,u)\n\nt\e[2J(a)\n1\n2\n\nu(b)\n1\n2\n3\n\nu(b)\n9\n'
run --engine postgres input.txt out
expect 0 ""
grep -qxF '    t1.csv holds table "t\x1b[2J": 2 rows' out/README.txt || problem "no line for t1.csv"
grep -qxF '    t2.csv holds table "u": 1 row' out/README.txt || problem "no line for t2.csv"
grep -q $'\e' out/README.txt && problem "README.txt holds the escape byte itself"
grep -qxF "    psql -X -v ON_ERROR_STOP=1 -f query.sql" out/README.txt || problem "no psql command"
end "README.txt: a table name with an escape, the rows of the block used"

fresh 'join(t)\n\nt(a)\n1\n\nt(a)\nx\0\n\nu(b)\n1,2\n'
run input.txt out
expect 1 'input.txt:10: row has 2 values but table "u" has 1 column'
expect_only input.txt
end "natjoin's refusal first, even after a NUL byte"

# --- natjoin's refusals: its status and message, DIR not created, no folder left ------
for dir in "$cases"/*/; do
    want_status=$(tr -d ' \n\r\t' <"$dir/status")
    [ "$want_status" = 0 ] && continue
    fresh && cp "$dir/input.txt" input.txt
    run input.txt out
    [ "$status" = "$want_status" ] || problem "exit status $status, expected $want_status"
    cmp -s "$work/out" "$dir/stdout.txt" || problem "standard output: $(head -c 300 "$work/out")"
    expect_only input.txt
    end "refused as natjoin refuses: $(basename "$dir")"
done

check_summary
