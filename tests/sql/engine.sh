# Sourced by tests/sql/run.sh and bench/sql_engines.py's shell steps: installs,
# starts, runs and stops the engines that natjoin-sql writes scripts for.
#
#   engine_install ENGINE    sqlite3, PostgreSQL and Dask from Debian, DuckDB from npm
#   engine_start ENGINE      PostgreSQL: a throwaway cluster on a Unix socket; Dask:
#                            a scheduler and three workers (dask_start), each on a
#                            host of its own where the machine allows, else 127.0.0.1
#   engine_run ENGINE DIR    runs DIR/query.sql from DIR with the engine's client
#   engine_run_many ENGINE DIR...   the same for each DIR, failures reported on
#                            standard error as "DIR/query.sql: message" (DuckDB's
#                            library is loaded once for all of them)
#   engine_stop ENGINE       stops and removes what engine_start made
#   engine_on_exit COMMAND   runs COMMAND when the shell exits (the library owns
#                            the EXIT trap: add cleanups through this)
#
# ENGINE is sqlite, postgres, duckdb or dask. The PostgreSQL cluster lives in a
# temporary folder, listens on no TCP port, never runs as root, and is stopped and
# removed when the shell exits, also after a failure; so is the Dask cluster, whose
# processes listen only on 127.0.0.1 or on its private network (dask_network.sh) and
# serve no dashboard.

engine_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$engine_root/scripts/deps.sh"

engine_cleanups=()
engine_on_exit() {
    engine_cleanups+=("$1")
    trap _engine_exit EXIT
    trap 'exit 130' INT TERM
    trap 'exit 129' HUP
}
_engine_exit() {
    local i
    for ((i = ${#engine_cleanups[@]} - 1; i >= 0; i--)); do eval "${engine_cleanups[i]}" || true; done
}

engine_install() {
    case $1 in
    sqlite) need_packages sqlite3 ;;
    postgres) _engine_install_postgres ;;
    duckdb) _engine_install_duckdb ;;
    dask)  # ip, for the cluster's own network, which only root may make
        local packages=(python3-dask python3-distributed python3-pandas)
        [ "$(id -u)" -eq 0 ] && packages+=(iproute2)
        need_packages "${packages[@]}"
        ;;
    *) echo "engine_install: unknown engine $1" >&2; return 2 ;;
    esac
}

# Debian's package makes and starts a cluster of its own unless told not to first.
# Its install writes createcluster.conf through ucf, which keeps the file written
# here when told to (UCF_FORCE_CONFFOLD); the tests make their own cluster anyway.
_engine_install_postgres() {
    dpkg-query -W -f='${Status}' postgresql 2>/dev/null | grep -q "install ok installed" && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "the PostgreSQL tests need: sudo apt-get install postgresql"
        return 1
    fi
    local conf=/etc/postgresql-common/createcluster.conf
    mkdir -p "$(dirname "$conf")"
    if [ -f "$conf" ] && grep -q '^[# ]*create_main_cluster' "$conf"; then
        sed -i 's/^[# ]*create_main_cluster.*/create_main_cluster = false/' "$conf"
    else
        echo "create_main_cluster = false" >>"$conf"
    fi
    echo "Installing postgresql"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive UCF_FORCE_CONFFOLD=1 apt-get install -y -qq --no-install-recommends \
        -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold postgresql >/dev/null
}

# The library is pinned, with its hashes, in tests/sql/duckdb/package-lock.json;
# node_modules keeps a copy of the lock file that it was installed from.
_engine_install_duckdb() {
    command -v npm >/dev/null && command -v node >/dev/null || need_packages nodejs npm
    local dir="$engine_root/tests/sql/duckdb"
    cmp -s "$dir/package-lock.json" "$dir/node_modules/.installed-lock.json" && return 0
    echo "Installing @duckdb/node-api (npm ci)"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null &&
        cp package-lock.json node_modules/.installed-lock.json)
}

engine_start() {
    case $1 in
    sqlite | duckdb) return 0 ;;
    postgres) _engine_start_postgres ;;
    dask) dask_start 3 ;;
    *) echo "engine_start: unknown engine $1" >&2; return 2 ;;
    esac
}

# _engine_as_server COMMAND...: as the postgres user when root, else as ourselves. From
# /, since the postgres user may not enter the current folder (initdb and pg_ctl would
# say "could not change directory"); the paths given are absolute.
_engine_as_server() {
    if [ "$(id -u)" -eq 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}

_engine_start_postgres() {
    local bin
    bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$bin" ]; then
        echo "engine_start: no PostgreSQL server under /usr/lib/postgresql" >&2
        return 1
    fi
    engine_pg_bin=$bin
    # The server's folder must be one that the postgres user can enter, and its
    # socket's path must stay short (a Unix socket path holds at most 107 bytes).
    local parent=${TMPDIR:-/tmp}
    if [ ${#parent} -gt 60 ] || ! _engine_as_server test -x "$parent"; then parent=/tmp; fi
    engine_pg_dir=$(mktemp -d "$parent/natjoin-pg.XXXXXX")
    engine_on_exit "engine_stop postgres"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$engine_pg_dir"
    local user
    user=$(_engine_as_server id -un)
    _engine_as_server "$bin/initdb" -D "$engine_pg_dir/data" -E UTF8 --locale=C.UTF-8 \
        -A trust -U "$user" --no-sync >"$engine_pg_dir/initdb.log" 2>&1 || {
        cat "$engine_pg_dir/initdb.log"
        return 1
    }
    _engine_as_server "$bin/pg_ctl" -D "$engine_pg_dir/data" -l "$engine_pg_dir/server.log" -w -s \
        -o "-c listen_addresses='' -c unix_socket_directories='$engine_pg_dir'" start || {
        cat "$engine_pg_dir/server.log"
        return 1
    }
    export PGHOST=$engine_pg_dir PGUSER=$user PGDATABASE=postgres
    unset PGPORT PGHOSTADDR PGSERVICE PGOPTIONS
}

engine_stop() {
    case $1 in
    sqlite | duckdb) return 0 ;;
    dask) dask_stop ;;
    postgres)
        [ -n "${engine_pg_dir:-}" ] || return 0
        if [ -f "$engine_pg_dir/data/postmaster.pid" ]; then
            _engine_as_server "$engine_pg_bin/pg_ctl" -D "$engine_pg_dir/data" -w -s -m fast stop ||
                cat "$engine_pg_dir/server.log"
        fi
        rm -rf "$engine_pg_dir"
        engine_pg_dir=
        ;;
    *) echo "engine_stop: unknown engine $1" >&2; return 2 ;;
    esac
}

# engine_run ENGINE DIR: the client reads DIR/query.sql from DIR and writes DIR/result.csv.
engine_run() {
    local engine=$1 dir=$2
    case $engine in
    sqlite) (cd "$dir" && sqlite3 -bail <query.sql) ;;
    postgres) (cd "$dir" && psql -X -q -v ON_ERROR_STOP=1 -f query.sql) ;;
    duckdb) (cd "$dir" && node "$engine_root/tests/sql/duckdb/run.mjs" query.sql) ;;
    dask) (cd "$dir" && "${dask_client[@]}" "$dask_python" query.py --scheduler "$dask_address") ;;
    *) echo "engine_run: unknown engine $engine" >&2; return 2 ;;
    esac
}

engine_run_many() {
    local engine=$1 dir status=0 code
    shift
    if [ "$engine" = duckdb ]; then
        [ $# -eq 0 ] && return 0
        local scripts=()
        for dir in "$@"; do scripts+=("$dir/query.sql"); done
        node "$engine_root/tests/sql/duckdb/run.mjs" "${scripts[@]}"
        return
    fi
    if [ "$engine" = dask ]; then
        [ $# -eq 0 ] && return 0
        "${dask_client[@]}" "$dask_python" "$engine_root/tests/sql/dask_run.py" "$dask_address" \
            "${NATJOIN_DASK_PARTITION_BYTES:-$((4 << 20))}" "$@"
        return
    fi
    for dir in "$@"; do
        engine_run "$engine" "$dir" >"$dir.log" 2>&1 || {
            code=$?
            status=1
            echo "$dir/query.sql: exit status $code" >&2
        }
        [ -s "$dir.log" ] && sed "s|^|$dir/query.sql: |" "$dir.log" >&2
        rm -f "$dir.log"
    done
    return $status
}

# --- Dask -------------------------------------------------------------------------
# Debian's python3, which the packages are for (another python3 may come first in PATH).
dask_python=${NATJOIN_DASK_PYTHON:-/usr/bin/python3}
dask_dir=
dask_address=
dask_scheduler_pid=
dask_worker_pids=()
source "$engine_root/tests/sql/dask_network.sh"
dask_netns=          # yes: the cluster runs on its own network; no: on 127.0.0.1
dask_client=()       # the prefix of a client's command, which runs on the client's host
dask_scheduler_host=
dask_worker_hosts=() # the address of each worker of dask_worker_pids

# dask_start WORKERS [MEMORY_LIMIT]: a scheduler and WORKERS worker processes of one
# thread each (no nanny, so that a worker killed stays dead), without a dashboard (each
# still serves HTTP, on its own 127.0.0.1); sets dask_address. Where namespaces can be
# made, the scheduler, each worker and the clients run in namespaces of their own on a
# bridge (dask_network.sh), each listening on its address there; else all of them on
# 127.0.0.1, which is said in one line.
dask_start() {
    local workers=$1 limit=${2:-0} k scheduler_ns=()
    dask_dir=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-dask.XXXXXX")
    engine_on_exit "dask_stop"
    if [ "$dask_netns" != no ] && dask_net_up "$dask_dir/network.log"; then
        dask_netns=yes
        dask_scheduler_host=$dask_net_subnet.1
        scheduler_ns=(ip netns exec "$dask_net_prefix-sched")
        dask_client=(ip netns exec "$dask_net_prefix-client")
    else
        [ "$dask_netns" = no ] || echo "dask: the cluster runs on 127.0.0.1, not on hosts of its own: $dask_net_why"
        dask_netns=no
        dask_scheduler_host=127.0.0.1
        dask_client=()
    fi
    "${scheduler_ns[@]}" "$dask_python" -m distributed.cli.dask_scheduler --host "$dask_scheduler_host" \
        --port 0 --no-dashboard --dashboard-address 127.0.0.1:0 \
        --scheduler-file "$dask_dir/scheduler.json" >"$dask_dir/scheduler.log" 2>&1 &
    dask_scheduler_pid=$!
    for ((k = 0; k < 100; k++)); do
        [ -s "$dask_dir/scheduler.json" ] && break
        sleep 0.1
    done
    dask_address=$("$dask_python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["address"])' \
        "$dask_dir/scheduler.json") || { cat "$dask_dir/scheduler.log"; return 1; }
    for ((k = 0; k < workers; k++)); do dask_add_worker "$limit" || { cat "$dask_dir/network.log"; return 1; }; done
    "${dask_client[@]}" "$dask_python" -c 'import sys, distributed
c = distributed.Client(sys.argv[1], timeout=30); c.wait_for_workers(int(sys.argv[2]), timeout=60); c.close()' \
        "$dask_address" "$workers" || { cat "$dask_dir"/*.log; return 1; }
}

# dask_add_worker [MEMORY_LIMIT]: one more worker, on a host of its own where the
# cluster has its network; its pid is added to dask_worker_pids.
dask_add_worker() {
    local n=${#dask_worker_pids[@]} host=127.0.0.1 worker_ns=()
    if [ "$dask_netns" = yes ]; then
        host=$dask_net_subnet.$((11 + n))
        dask_net_host "worker$n" $((11 + n)) 2>>"$dask_dir/network.log" || return 1
        worker_ns=(ip netns exec "$dask_net_prefix-worker$n")
    fi
    "${worker_ns[@]}" "$dask_python" -m distributed.cli.dask_worker "$dask_address" --host "$host" --no-dashboard \
        --dashboard-address 127.0.0.1:0 --no-nanny --nthreads 1 --memory-limit "${1:-0}" --local-directory "$dask_dir/worker$n" \
        >"$dask_dir/worker$n.log" 2>&1 &
    dask_worker_pids+=($!)
    dask_worker_hosts+=("$host")
}

# The processes first, so that the namespaces that they hold go with their names.
dask_stop() {
    [ -n "$dask_dir" ] || { dask_net_down; return 0; }
    local pid
    for pid in "${dask_worker_pids[@]}" $dask_scheduler_pid; do kill "$pid" 2>/dev/null; done
    # A worker may hang in its shutdown once the scheduler has gone: 20 s, then SIGKILL.
    local k
    for pid in "${dask_worker_pids[@]}" $dask_scheduler_pid; do
        for ((k = 0; k < 200; k++)); do
            # Gone, or a zombie (state Z) that the wait below reaps.
            [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" = "" ] && break
            [ "$(ps -o stat= -p "$pid" | cut -c1)" = Z ] && break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    dask_net_down
    rm -rf "$dask_dir"
    dask_dir=
    dask_worker_pids=()
    dask_worker_hosts=()
}
