#!/usr/bin/env bash
# Runs the scripts that natjoin-sql writes on the real engines and checks that each
# engine's result.csv holds natjoin's result block, byte for byte.
#
#   tests/sql/run.sh NATJOIN NATJOIN_SQL [ENGINE...]     (ENGINE: sqlite postgres duckdb dask)
#
# Inputs: every case of tests/cases that natjoin accepts, every tests/sql/cases/*.txt,
# seeded random input files, the benchmark workloads at size M, inputs with NUL bytes
# and bad UTF-8, and queries at the edge of each engine's limits. Refusals: natjoin's
# bad-input cases must give its status and message, a NUL byte (every engine) or bad
# UTF-8 (duckdb, postgres) in a table that reaches the engine is refused, and so is a
# query just past a limit of the engine; DIR is never created then.
# The engines are installed when missing and started here (engine.sh). The Dask
# cluster's scheduler, workers and client are hosts of their own on a private bridge
# when run as root where network namespaces can be made (dask_network.sh), else all
# on 127.0.0.1, which is said in one line; dask_hosts.py checks which.
#
# NATJOIN_SQL_RANDOM   number of random input files (default 300)
# NATJOIN_SQL_SEED     seed of the first one (default 1)
# NATJOIN_SQL_BENCH    0 leaves out the benchmark workloads
# NATJOIN_SQL_DASK_RANDOM   of the random inputs, how many Dask runs (default 30)
# NATJOIN_DASK_NETNS   0 keeps the Dask cluster on 127.0.0.1
# NATJOIN_TEST_TOOLS   folder of natjoin_random_inputs and natjoin_result_block
#                      (default: tests/ in NATJOIN's build folder)
set -uo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 NATJOIN NATJOIN_SQL [ENGINE...]" >&2
    exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
natjoin=$(realpath "$1")
natjoin_sql=$(realpath "$2")
shift 2
engines=("$@")
[ ${#engines[@]} -gt 0 ] || engines=(sqlite postgres duckdb dask)
tools=${NATJOIN_TEST_TOOLS:-$(dirname "$natjoin")/tests}
random_inputs=$tools/natjoin_random_inputs
result_block=$tools/natjoin_result_block
for program in "$natjoin" "$natjoin_sql" "$random_inputs" "$result_block"; do
    [ -x "$program" ] || { echo "run.sh: $program is not an executable" >&2; exit 2; }
done

source "$here/engine.sh"
set -e
work=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-sql-tests.XXXXXX")
engine_on_exit "rm -rf '$work'"
for engine in "${engines[@]}"; do engine_install "$engine"; done
command -v python3 >/dev/null || need_packages python3
set +e

source "$here/../lib/check.sh" || exit 2
fail() {  # fail WHAT DETAIL-FILE...: each file's first 3000 bytes, control bytes shown
    local what=$1 file details=()
    shift
    for file in "$@"; do [ -s "$file" ] && details+=("$(head -c 3000 "$file" | cat -A)"); done
    check_fail "$what" "${details[@]}"
}

# --- The inputs that natjoin accepts, with natjoin's result block for each -------

mkdir -p "$work/inputs" "$work/expected"
names=()
expect() {  # expect NAME PATH: natjoin must accept PATH; its result block is kept
    local name=$1
    cp "$2" "$work/inputs/$name"
    if ! "$natjoin" "$work/inputs/$name" "$work/natjoin.out" >"$work/natjoin.stdout" 2>&1 ||
        ! "$result_block" --output "$work/natjoin.out" >"$work/expected/$name" 2>>"$work/natjoin.stdout"; then
        fail "natjoin on $name" "$work/natjoin.stdout"
        return 1
    fi
}
add_input() {  # add_input NAME PATH
    expect "$1" "$2" && names+=("$1")
}

for dir in "$root"/tests/cases/*/; do
    [ "$(tr -d ' \n\r\t' <"$dir/status")" = 0 ] && add_input "case_$(basename "$dir")" "$dir/input.txt"
done
for file in "$root"/tests/sql/cases/*.txt; do
    [ -f "$file" ] && add_input "sql_$(basename "$file" .txt)" "$file"
done
random_count=${NATJOIN_SQL_RANDOM:-300}
mkdir "$work/random"
"$random_inputs" "${NATJOIN_SQL_SEED:-1}" "$random_count" "$work/random" || exit 2
for file in "$work"/random/*.txt; do add_input "$(basename "$file" .txt)" "$file"; done
# Lines longer than a CSV reader's default limit, in the header row and in a row.
long=$(head -c 3000000 /dev/zero | tr '\0' x)
printf 'join(t)\n\nt(%s,b)\n%s,1\n2,2\n' "$long" "$long" >"$work/long_lines.txt"
add_input long_lines "$work/long_lines.txt"
# An empty table whose header row alone is several partitions, after 20,000 rows.
python3 -c 'import sys
rows = "".join("k%d,a%d\n" % (k % 500, k) for k in range(20000))
sys.stdout.write("join(t,u)\n\nt(k,a)\n%s\nu(k,%s)\n" % (rows, "x" * 100000))' >"$work/empty_long_header.txt"
add_input empty_table_with_a_long_header "$work/empty_long_header.txt"
unset long
# Skewed join keys (tests/sql/skewed_input.py T_ROWS U_ROWS T_HOT U_HOT [ORDER]): one
# key on 90% of the rows of both tables, whose result no partition of the Dask run
# could hold; one on 90% of the large table's, a table of 12,000 rows whose rows so
# far are more than a partition; a table of one row before and after a large one.
skew_cases=(
    "skew_key_on_most_rows_of_both|800 300 720 270"
    "skew_key_on_most_rows_of_one|12000 3000 10800 3"
    "skew_one_row_then_large|1 3000 1 2700"
    "skew_large_then_one_row|1 3000 1 2700 ut"
)
mkdir "$work/skew"
for entry in "${skew_cases[@]}"; do
    IFS='|' read -r name shape <<<"$entry"
    python3 "$here/skewed_input.py" $shape >"$work/skew/$name.txt" || exit 2
    add_input "$name" "$work/skew/$name.txt"
done
if [ "${NATJOIN_SQL_BENCH:-1}" != 0 ]; then
    for workload in w1 w2 w3 w4 w5; do
        python3 "$root/bench/gen.py" "$workload" 100000 "$work/bench_$workload" >/dev/null || exit 2
        add_input "bench_${workload}_M" "$work/bench_$workload/input.txt"
        rm -rf "$work/bench_$workload"
    done
fi

# --- Bytes that an engine cannot hold as text --------------------------------------
# NAME | engines that refuse it | input (printf format) | line of the refusal.
# Where an engine does not refuse, the input must come through it unchanged.
encoding_cases=(
    "nul_in_value|sqlite postgres duckdb dask|join(t)\n\nt(a)\nx\0y\n|4"
    "nul_in_column_name|sqlite postgres duckdb dask|join(t,u)\n\nt(a)\n1\n\nu(b\0)\n2\n|6"
    "nul_in_unused_table|none|join(t)\n\nt(a)\n1\n\nu(b)\nx\0\n|"
    "nul_in_replaced_block|none|join(t)\n\nt(a)\nx\0\n\nt(a)\n1\n|"
    "nul_in_table_name|none|join(t\0)\n\nt\0(a)\n1\n|"
    "invalid_byte_in_value|postgres duckdb|join(t,u)\n\nt(a)\n1\n\nu(a,b)\n1,\xff\n|7"
    "truncated_sequence_in_column_name|postgres duckdb|join(t)\n\nt(a\xc3)\n1\n|3"
    "surrogate_in_value|postgres duckdb|join(t)\n\nt(a)\nx\xed\xa0\x80y\n|4"
    "overlong_slash_in_value|postgres duckdb|join(t)\n\nt(a)\n\xc0\xaf\n|4"
    "above_last_code_point|postgres duckdb|join(t)\n\nt(a)\n\xf4\x90\x80\x80\n|4"
    "invalid_byte_in_unused_table|none|join(t)\n\nt(a)\n1\n\nu(\xff)\n\xfe\n|"
    "invalid_byte_in_table_name|none|join(\xff)\n\n\xff(a)\n1\n|"
    "valid_edges_of_utf8|none|join(t)\n\nt(\xc2\x80,\xf4\x8f\xbf\xbf)\n\xef\xbf\xbf,\xe2\x80\xa8\n\xef\xbb\xbf,\xf0\x9f\x98\x80\n|"
)
mkdir "$work/encoding"
declare -A refusing refusal_line running
for entry in "${encoding_cases[@]}"; do
    IFS='|' read -r name engines_refusing format line <<<"$entry"
    printf "$format" >"$work/encoding/$name.txt"
    expect "$name" "$work/encoding/$name.txt"
    refusing[$name]=" $engines_refusing "
    refusal_line[$name]=$line
done

# --- Queries at the edge of an engine's limits ---------------------------------------
# NAME | engines that refuse it | tests/sql/wide_input.py T_COLUMNS U_COLUMNS NAMES
# VALUE_BYTES [V_COLUMNS] (join(t,u,v,v,...), u a cross join, two rows a table). Just
# under a limit the engine runs the script to natjoin's result; just over, natjoin-sql
# refuses the query, or cuts the fold into steps that run. A fourth field names the
# engines that run a case, where not all. The messages themselves are tested in
# tests/sql/sql_test.cpp.
limit_cases=(
    "table_of_1599_columns|none|1599 0 1 1"   # PostgreSQL's widest table
    "table_of_1600_columns|postgres|1600 0 1 1"
    "table_of_1999_columns|postgres|1999 0 1 1"   # sqlite3's widest: a join on 1,999 columns
    "table_of_2000_columns|sqlite postgres|2000 0 1 1"
    "result_of_1661_columns|none|831 830 2 1"   # PostgreSQL's widest SELECT for 3 tables
    "result_of_1662_columns|postgres|831 831 2 1"
    "result_of_3998_columns|postgres|1999 1999 2 1"   # sqlite3 selects each line as one text
    "result_of_5000_columns|sqlite postgres|2500 2500 2 1"   # DuckDB has no column limit
    "steps_keeping_1599_columns|none|800 799 70 1"   # PostgreSQL's widest step table
    "steps_keeping_1600_columns|postgres|800 800 70 1"
    "steps_keeping_1999_columns|postgres|1000 999 70 1"   # sqlite3's widest
    "steps_keeping_2000_columns|sqlite postgres|1000 1000 70 1"
    "rows_of_8159_bytes|none|387 0 1 20"   # PostgreSQL: values of 20 bytes stay in the row
    "rows_of_8180_bytes|postgres|388 0 1 20"
    "rows_of_8150_bytes|none|451 0 1 30"   # longer ones leave an 18-byte pointer there
    "rows_of_8168_bytes|postgres|452 0 1 30"
    "step_rows_of_8132_bytes|none|250 200 70 30"
    "step_rows_of_8168_bytes|postgres|250 202 70 30"
    "fold_of_5000_names|none|1 1 5000 1"
    "steps_joining_32768_columns|none|511 1 69 1"   # PostgreSQL: a step of 64 tables joins too many
    # sqlite3: "no query solution" in one step; PostgreSQL: "number of columns (21021)
    # exceeds limit (1664)" in one step, so steps of one table each.
    "steps_comparing_21000_column_pairs|none|1000 0 21 1 1000"
)
mkdir "$work/limits"
for entry in "${limit_cases[@]}"; do
    IFS='|' read -r name engines_refusing shape engines_running <<<"$entry"
    python3 "$here/wide_input.py" $shape >"$work/limits/$name.txt" || exit 2
    expect "$name" "$work/limits/$name.txt"
    refusing[$name]=" $engines_refusing "
    running[$name]=" ${engines_running:-sqlite postgres duckdb dask} "
done

# --- One engine ---------------------------------------------------------------------

# write_dir ENGINE NAME: natjoin-sql writes out/NAME for the input NAME.
write_dir() {
    local engine=$1 name=$2 dir=$work/out/$2
    if ! "$natjoin_sql" --engine "$engine" "$work/inputs/$name" "$dir" >"$work/sql.stdout" 2>&1; then
        fail "$engine $name: natjoin-sql failed" "$work/sql.stdout"
        return 1
    fi
    local runner=""
    [ "$engine" = duckdb ] && runner="|run\.mjs"
    if ls -A "$dir" | grep -qvE "^(t[1-9][0-9]*\.csv|query\.(sql|py)|README\.txt$runner)\$"; then
        ls -A "$dir" >"$work/listing"
        fail "$engine $name: unexpected files in DIR" "$work/listing"
        return 1
    fi
}

# check_result ENGINE NAME: after the engine ran out/NAME/query.sql, its result.csv
# must hold natjoin's result block.
check_result() {
    local engine=$1 name=$2 dir=$work/out/$2
    if ! "$result_block" --csv "$dir/result.csv" >"$work/got" 2>"$work/got.err"; then
        grep -F "$dir/query." "$work/engine.log" >>"$work/got.err"
        fail "$engine $name: no readable result.csv" "$work/got.err"
    elif ! cmp -s "$work/expected/$name" "$work/got"; then
        diff "$work/expected/$name" "$work/got" | head -n 20 >"$work/diff"
        fail "$engine $name: result.csv differs from natjoin's result (< natjoin, > $engine)" "$work/diff"
    else
        check_pass
    fi
    rm -rf "$dir"
}

# check_results ENGINE NAME...: every input through natjoin-sql, the engine, the check.
check_results() {
    local engine=$1 name ready=() dirs=()
    shift
    rm -rf "$work/out"
    mkdir "$work/out"
    for name in "$@"; do
        write_dir "$engine" "$name" && ready+=("$name") && dirs+=("$work/out/$name")
    done
    engine_run_many "$engine" "${dirs[@]}" >"$work/engine.log" 2>&1
    for name in "${ready[@]}"; do check_result "$engine" "$name"; done
}

# check_refusal ENGINE NAME INPUT STATUS STDOUT-FILE-OR-PREFIX: run from a fresh folder
# as `natjoin-sql --engine ENGINE input.txt out`; the status and the message must be
# as given and nothing but input.txt may be left in the folder.
check_refusal() {
    local engine=$1 name=$2 input=$3 want_status=$4 want=$5 run=$work/refusal status
    rm -rf "$run"
    mkdir "$run"
    cp "$input" "$run/input.txt"
    (cd "$run" && exec "$natjoin_sql" --engine "$engine" input.txt out >"$work/sql.stdout" 2>"$work/sql.stderr")
    status=$?
    : >"$work/why"
    [ "$status" = "$want_status" ] || echo "exit status $status, expected $want_status" >>"$work/why"
    if [ -f "$want" ]; then
        cmp -s "$want" "$work/sql.stdout" || echo "standard output differs from natjoin's" >>"$work/why"
    elif [ "$(wc -l <"$work/sql.stdout")" != 1 ] || [ "$(head -c ${#want} "$work/sql.stdout")" != "$want" ]; then
        echo "standard output is not one line starting with \"$want\"" >>"$work/why"
    fi
    [ -s "$work/sql.stderr" ] && echo "standard error is not empty" >>"$work/why"
    [ "$(ls -A "$run")" = input.txt ] || echo "left in the folder: $(ls -A "$run" | tr '\n' ' ')" >>"$work/why"
    if [ -s "$work/why" ]; then
        fail "$engine $name: refusal" "$work/why" "$work/sql.stdout"
    else
        check_pass
    fi
}

# check_duckdb_runner: run.mjs, which natjoin-sql writes beside a DuckDB script, runs
# it from DIR with the library that README.txt has npm install (here the pinned copy of
# tests/sql/duckdb, linked in) to natjoin's result; a script that fails gives status 1
# and a message naming query.sql.
check_duckdb_runner() {
    local dir=$work/runner log=$work/runner.log
    rm -rf "$dir"
    expect runner_staff "$root/examples/staff.txt" || return
    "$natjoin_sql" --engine duckdb "$root/examples/staff.txt" "$dir" >"$log" 2>&1
    ln -s "$root/tests/sql/duckdb/node_modules" "$dir/node_modules"
    if ! grep -qxF "    npm install @duckdb/node-api" "$dir/README.txt" ||
        ! grep -qxF "    node run.mjs" "$dir/README.txt"; then
        fail "duckdb README.txt: no commands for run.mjs" "$dir/README.txt"
    elif ! (cd "$dir" && node run.mjs) >>"$log" 2>&1 ||
        ! "$result_block" --csv "$dir/result.csv" >"$work/got" 2>>"$log" ||
        ! cmp -s "$work/expected/runner_staff" "$work/got"; then
        fail "duckdb: node run.mjs in DIR does not write natjoin's result" "$log"
    else
        passed=$((passed + 1))
    fi
    rm "$dir/t1.csv" "$dir/result.csv"
    (cd "$dir" && node run.mjs) >"$log" 2>&1
    local status=$?
    if [ "$status" != 1 ] || ! grep -q '^query\.sql: .*t1\.csv' "$log" || [ -e "$dir/result.csv" ]; then
        fail "duckdb: node run.mjs on a script that fails (status $status)" "$log"
    else
        passed=$((passed + 1))
    fi
    rm -rf "$dir"
}

# check_psql_advice: what README.txt tells of psql, on the real client. The count that
# psql prints after each file loaded is the rows that README.txt gives it, and the one
# after result.csv takes in the header row. Run as another user (the server's, as on
# Debian) in a folder that it may read but not write, the script stops before it loads
# a table, leaving no result.csv; given the folder, it writes the same result.
check_psql_advice() {
    local dir=$work/advice out=$work/advice.log counts want got
    rm -rf "$dir"
    if ! "$natjoin_sql" --engine postgres "$root/examples/staff.txt" "$dir" >"$out" 2>&1 ||
        ! (cd "$dir" && psql -X -v ON_ERROR_STOP=1 -f query.sql) >>"$out" 2>&1; then
        fail "postgres README.txt: the script does not run" "$out"
        return
    fi
    counts=$(sed -n 's/^    t[0-9]*\.csv holds table .*: \([0-9,]*\) rows\{0,1\}$/\1/p' "$dir/README.txt" | tr -d ,)
    # examples/staff.txt: 5, 4 and 3 rows, and a result of 4 rows.
    want=$(printf 'COPY %s\n' 5 4 3 5)
    got=$(grep '^COPY ' "$out")
    if [ "$(printf 'COPY %s\n' $counts "$(wc -l <"$dir/result.csv")")" != "$want" ] || [ "$got" != "$want" ] ||
        ! grep -qF "COPY 5 for a result of 4 rows" "$dir/README.txt"; then
        printf 'README.txt counts: %s\npsql printed:\n%s\n' "$(echo $counts)" "$got" >"$work/why"
        fail "postgres README.txt: psql's COPY counts" "$work/why" "$dir/README.txt"
    else
        check_pass
    fi
    if [ "$(id -u)" -ne 0 ] || ! id postgres >/dev/null 2>&1; then
        echo "postgres: not root, so psql is not run as the user postgres"
        return
    fi
    # A folder that postgres can reach, written by root and readable by all.
    local shared
    shared=$(mktemp -d /tmp/natjoin-sql-advice.XXXXXX)
    engine_on_exit "rm -rf '$shared'"
    chmod 755 "$shared"
    "$natjoin_sql" --engine postgres "$root/examples/staff.txt" "$shared/out" >"$out" 2>&1
    chmod -R u=rwX,go=rX "$shared/out"
    # It stops before it loads a table, and leaves no result.csv.
    (cd "$shared/out" && runuser -u postgres -- psql -X -v ON_ERROR_STOP=1 -f query.sql) >"$out" 2>&1
    local status=$?
    if [ "$status" = 0 ] || ! grep -qF 'psql cannot write result.csv in this folder' "$out" ||
        grep -q '^COPY ' "$out" || [ -e "$shared/out/result.csv" ] ||
        ! grep -qF '"psql cannot' "$shared/out/README.txt"; then
        fail "postgres README.txt: psql as another user does not stop before loading (status $status)" "$out"
    else
        check_pass
    fi
    chown -R postgres: "$shared/out"
    if ! grep -qF "(as root: chown -R postgres: .)" "$shared/out/README.txt" ||
        ! (cd "$shared/out" && runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -f query.sql) >"$out" 2>&1 ||
        ! cmp -s "$shared/out/result.csv" "$dir/result.csv"; then
        fail "postgres README.txt: psql as the user given the folder" "$out"
    else
        check_pass
    fi
    rm -rf "$shared"
}

# dask_check_hosts: after the runs, the scheduler knows its workers at the addresses
# that dask_start gave them, each process listens there and on 127.0.0.1 only, and the
# workers took data from one another over TCP. Where the cluster has its own network,
# each of these addresses is a host of its own (a network namespace on a bridge), and
# so is the client's.
dask_check_hosts() {
    local where
    if ! where=$("${dask_client[@]}" "$dask_python" "$here/dask_hosts.py" "$dask_address" \
        "$dask_scheduler_host" "${dask_worker_hosts[@]}" 2>"$work/dask.err"); then
        fail "dask: the cluster is not where dask_start put it" "$work/dask.err"
    elif [ "$dask_netns" = yes ]; then
        echo "dask: each on a host of its own (the client at $dask_net_subnet.2): $where"
        check_pass "dask: the cluster's hosts"
    else
        echo "dask: all on 127.0.0.1: $where"
        check_pass "dask: the cluster's hosts"
    fi
}

# dask_host_links: the machine's own network interfaces, by name.
dask_host_links() {
    command -v ip >/dev/null && ip -o link show | cut -d: -f2 | sort
}

# dask_check_teardown: once the cluster is stopped, none of its namespaces is left and
# the machine's interfaces are those from before it started.
dask_check_teardown() {
    ip netns list | grep "^$dask_net_prefix-" >"$work/netns.left"
    dask_host_links | diff "$work/links.before" - >>"$work/netns.left"
    if [ -s "$work/netns.left" ]; then
        fail "dask: the cluster's network was not removed" "$work/netns.left"
    else
        check_pass "dask: the cluster's network removed"
    fi
}

# dask_faults: query.py on the cluster that engine_start made, where it goes wrong.
# A worker killed while it holds data of the run: the run still ends with natjoin's
# result. A scheduler that cannot be reached and a Python without the modules: one
# line on standard error, status 2. Stopped by SIGINT: status 130, and nothing of the
# run left in DIR or as a process. Nothing on standard output in any of them.
dask_faults() {
    local name=bench_w2_M dir=$work/out/dask_fault out=$work/dask.out err=$work/dask.err status
    if [ ! -s "$work/expected/$name" ]; then
        echo "dask: no $name (NATJOIN_SQL_BENCH=0), so no killed worker and no Ctrl-C"
    else
        rm -rf "$dir"
        "$natjoin_sql" --engine dask "$work/inputs/$name" "$dir" >/dev/null
        (cd "$dir" && exec "${dask_client[@]}" "$dask_python" query.py --scheduler "$dask_address" \
            --partition-bytes 200000) >"$out" 2>"$err" &
        local run=$!
        "${dask_client[@]}" "$dask_python" "$here/dask_kill.py" "$dask_address" >"$work/killed" 2>>"$err"
        local killed=$?
        wait $run
        status=$?
        if [ $killed != 0 ] || [ $status != 0 ] || [ -s "$out" ]; then
            fail "dask: a run with a worker killed (status $status)" "$err" "$out"
        elif ! "$result_block" --csv "$dir/result.csv" | cmp -s - "$work/expected/$name"; then
            fail "dask: a run with a worker killed differs from natjoin's result"
        else
            echo "dask: killed the worker at $(cat "$work/killed") mid-run; the result is natjoin's"
            passed=$((passed + 1))
        fi
        dask_add_worker
        # Stopped by SIGINT once a local cluster is at work on it.
        rm -f "$dir/result.csv"
        # A command started with & gets SIGINT ignored, which Python would keep.
        (cd "$dir" && exec "$dask_python" -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execv(sys.executable, [sys.executable] + sys.argv[1:])' query.py --workers 2 --partition-bytes 200000) \
            >"$out" 2>"$err" &
        run=$!
        local k
        for ((k = 0; k < 300; k++)); do
            [ -n "$(ls -A "$dir" | grep '^\.result-parts')" ] && break
            sleep 0.1
        done
        sleep 2
        kill -INT $run
        wait $run
        status=$?
        sleep 1
        if [ $status != 130 ] || [ -s "$out" ] || [ "$(ls -A "$dir" | grep -c -v -E '^(t[0-9]+\.csv|query\.py|README\.txt)$')" != 0 ] ||
            pgrep -P $run >/dev/null; then
            ls -A "$dir" >>"$err"
            fail "dask: stopped by SIGINT (status $status)" "$err" "$out"
        else
            passed=$((passed + 1))
        fi
    fi
    dask_small_workers
    rm -rf "$dir"
    "$natjoin_sql" --engine dask "$root/examples/staff.txt" "$dir" >/dev/null
    local how
    for how in "unreachable|query.py: cannot reach the Dask scheduler at tcp://127.0.0.1:9: |query.py --scheduler tcp://127.0.0.1:9" \
        "without modules|query.py: needs the Python module |-S query.py --scheduler $dask_address"; do
        IFS='|' read -r name want arguments <<<"$how"
        (cd "$dir" && exec "${dask_client[@]}" "$dask_python" $arguments) >"$out" 2>"$err"
        status=$?
        if [ $status != 2 ] || [ -s "$out" ] || [ "$(wc -l <"$err")" != 1 ] ||
            [ "$(head -c ${#want} "$err")" != "$want" ] || [ -e "$dir/result.csv" ]; then
            fail "dask: $name (status $status)" "$err" "$out"
        elif [ "$name" = "without modules" ] && ! grep -qF "apt-get install python3-dask python3-distributed" "$err"; then
            fail "dask: $name: no apt-get line" "$err"
        else
            passed=$((passed + 1))
        fi
    done
    rm -rf "$dir"
}

# dask_small_workers: W2 of 300,000 rows (30 MB of CSV files, several times that as
# the workers' tables) on three workers of 20 MB each, which must spill to disk (they
# are told not to pause, which with a process already larger than its limit would
# wait for ever). The result is natjoin's, and came through the cluster's hosts.
dask_small_workers() {
    local case=$work/small_workers dir=$work/out/small_workers status
    python3 "$root/bench/gen.py" w2 300000 "$case" >/dev/null || exit 2
    "$natjoin" "$case/input.txt" "$case/natjoin.out" && "$result_block" --output "$case/natjoin.out" >"$case/expected"
    "$natjoin_sql" --engine dask "$case/input.txt" "$dir" >/dev/null
    rm -f "$case/input.txt" "$case/natjoin.out"
    dask_stop
    DASK_DISTRIBUTED__WORKER__MEMORY__PAUSE=False dask_start 3 20MB
    (cd "$dir" && exec "${dask_client[@]}" "$dask_python" query.py --scheduler "$dask_address" \
        --partition-bytes 1000000) >"$work/dask.out" 2>"$work/dask.err"
    status=$?
    if [ $status != 0 ] || ! "$result_block" --csv "$dir/result.csv" | cmp -s - "$case/expected"; then
        fail "dask: workers of 20 MB on tables of 30 MB (status $status)" "$work/dask.err"
    else
        echo "dask: workers of 20 MB each, $(du -sh "$dir" | cut -f1) in DIR: the result is natjoin's"
        passed=$((passed + 1))
        dask_check_hosts
    fi
    rm -rf "$case" "$dir"
}

run_engine() {
    local engine=$1 name dir count_before=$failed
    local started=$SECONDS
    [ "$engine" = dask ] && dask_host_links >"$work/links.before"
    if ! engine_start "$engine"; then
        fail "$engine: the engine does not start"
        return
    fi
    local accepted=()
    for dir in "$root"/tests/cases/*/; do
        [ "$(tr -d ' \n\r\t' <"$dir/status")" = 0 ] && continue
        check_refusal "$engine" "case_$(basename "$dir")" "$dir/input.txt" \
            "$(tr -d ' \n\r\t' <"$dir/status")" "$dir/stdout.txt"
    done
    for file in "$work"/encoding/*.txt; do
        name=$(basename "$file" .txt)
        if [[ ${refusing[$name]} == *" $engine "* ]]; then
            check_refusal "$engine" "$name" "$file" 1 "input.txt:${refusal_line[$name]}: "
        elif [ -s "$work/expected/$name" ]; then
            accepted+=("$name")
        fi
    done
    local client
    case $engine in sqlite) client=sqlite3 ;; postgres) client=PostgreSQL ;; duckdb) client=DuckDB ;; dask) client=Dask ;; esac
    for file in "$work"/limits/*.txt; do
        name=$(basename "$file" .txt)
        if [[ ${refusing[$name]} == *" $engine "* ]]; then
            check_refusal "$engine" "$name" "$file" 1 "natjoin-sql: $client cannot run this query: "
        elif [ -s "$work/expected/$name" ] && [[ ${running[$name]} == *" $engine "* ]]; then
            accepted+=("$name")
        fi
    done
    if [ "$engine" = dask ]; then
        # Each step of a fold is a few rounds of the cluster (half a second a step on
        # tiny tables), and a table of a thousand columns takes seconds a step: a
        # subset of the random inputs, and of the limit cases the widest of one step
        # only. The long folds would take 40 minutes (5,000 names) and the wide ones of
        # 21 to 70 names 4 to 7 minutes each (src/sql/dask_script.cpp).
        local subset=() keep=${NATJOIN_SQL_DASK_RANDOM:-30}
        for name in "${names[@]}" "${accepted[@]}"; do
            [[ $name == random_* && ${name#random_} -gt $keep ]] && continue
            [[ -f $work/limits/$name.txt && " table_of_2000_columns result_of_5000_columns rows_of_8180_bytes " != *" $name "* ]] &&
                continue
            subset+=("$name")
        done
        check_results "$engine" "${subset[@]}"
        # A key is heavy when more of its rows come than a partition holds: the skew
        # cases again in partitions of 2,000 bytes and steps of 20,000, which take each
        # road of a heavy key (the grid, the table's rows handed out, the rows so far
        # handed out).
        local skewed=()
        for entry in "${skew_cases[@]}"; do skewed+=("${entry%%|*}"); done
        NATJOIN_DASK_PARTITION_BYTES=2000 NATJOIN_DASK_STEP_BYTES=20000 \
            check_results "$engine" "${skewed[@]}"
        dask_check_hosts
        dask_faults
    else
        check_results "$engine" "${names[@]}" "${accepted[@]}"
        [ "$engine" = duckdb ] && check_duckdb_runner
    fi
    if [ "$engine" = postgres ]; then
        check_psql_advice
        local left
        left=$(psql -X -A -t -c "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
                                 WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast')")
        [ "$left" = 0 ] || fail "postgres: $left relations were left on the server"
    fi
    engine_stop "$engine"
    [ "$engine" = dask ] && [ "$dask_netns" = yes ] && dask_check_teardown
    echo "$engine: $((failed - count_before)) failed, $((SECONDS - started)) s"
}

echo "natjoin-sql on ${engines[*]}: ${#names[@]} inputs, ${#encoding_cases[@]} encoding cases," \
    "${#limit_cases[@]} limit cases, natjoin's refusals"
for engine in "${engines[@]}"; do run_engine "$engine"; done
echo "natjoin-sql engine tests: $SECONDS s in all"
check_summary
