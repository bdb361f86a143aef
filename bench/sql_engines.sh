#!/usr/bin/env bash
# Times natjoin against natjoin-sql plus each engine's run of the script it writes
# (sqlite3, PostgreSQL, DuckDB), W1-W5 at sizes M and L, every result checked
# against natjoin's; prints the table for bench/README.md. With dask among the
# engines, also W2 on Dask clusters of 1, 2 and 4 workers (bench/sql_dask.py).
#
#   bench/sql_engines.sh                   sizes M and L, 3 runs each (median)
#   bench/sql_engines.sh --sizes M --reps 1 --workloads w1,w3 --engines sqlite
#   bench/sql_engines.sh --engines dask --sizes M,L
#   bench/sql_engines.sh --engines dask --dask-baseline OLD/natjoin-sql --dask-workers 1,4
#                                          query.py of OLD's natjoin-sql alternating with this
#
# The build goes to bench/build/sql/ (or $NATJOIN_BENCH_BUILD/sql); the engines are
# installed when missing and PostgreSQL is started before anything is timed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
engines=sqlite,postgres,duckdb
args=("$@")
for ((i = 0; i < $#; i++)); do
    case ${args[i]} in
    --engines) engines=${args[i + 1]} ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    esac
done

source "$root/tests/sql/engine.sh"
need_build_tools
need_packages time
command -v python3 >/dev/null || need_packages python3

build=${NATJOIN_BENCH_BUILD:-$here/build}/sql
echo "== building natjoin, natjoin-sql and natjoin_result_block (Release) in $build" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target natjoin natjoin-sql natjoin_result_block >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-sql-bench.XXXXXX")
engine_on_exit "rm -rf '$work'"
IFS=, read -ra engine_list <<<"$engines"
sql_list=()
for engine in "${engine_list[@]}"; do
    engine_install "$engine"
    [ "$engine" = dask ] && continue
    engine_start "$engine"
    sql_list+=("$engine")
done
programs=(--natjoin "$build/natjoin" --natjoin-sql "$build/natjoin-sql"
    --result-block "$build/tests/natjoin_result_block" --work "$work")
if [ ${#sql_list[@]} -lt ${#engine_list[@]} ]; then
    # Its own options: the sizes and the repetitions, the workers and the baseline.
    dask_args=()
    for ((i = 0; i < $#; i++)); do
        case ${args[i]} in
        --sizes | --reps) dask_args+=("${args[i]}" "${args[i + 1]}") ;;
        --dask-workers | --dask-baseline) dask_args+=("--${args[i]#--dask-}" "${args[i + 1]}") ;;
        esac
    done
    echo "== Dask $("$dask_python" -c 'import distributed; print(distributed.__version__)')" >&2
    "$dask_python" "$here/sql_dask.py" "${programs[@]}" "${dask_args[@]}"
    [ ${#sql_list[@]} -eq 0 ] && exit 0
    echo
fi

echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, natjoin at $(git -C "$root" rev-parse --short HEAD)," \
    "sqlite3 $(sqlite3 --version | cut -d' ' -f1), $(psql --version | cut -d' ' -f2-)," \
    "DuckDB $(cd "$root/tests/sql/duckdb" && node -p "require('@duckdb/node-api/package.json').version")" >&2
sql_args=()
for ((i = 0; i < $#; i++)); do
    case ${args[i]} in
    --dask-workers | --dask-baseline) i=$((i + 1)) ;;
    *) sql_args+=("${args[i]}") ;;
    esac
done
python3 "$here/sql_engines.py" "${programs[@]}" "${sql_args[@]}" --engines "$(IFS=,; echo "${sql_list[*]}")"
