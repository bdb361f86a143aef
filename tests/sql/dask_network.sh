# Sourced by tests/sql/engine.sh: the private network that its Dask cluster runs on
# where the machine allows it (root, network namespaces), so that a run crosses TCP
# between hosts; tests/sql/run.sh checks it with dask_hosts.py.
#
#   dask_net_up LOG          a bridge in a namespace of its own and two hosts on it,
#                            "sched" (.1) and "client" (.2); status 1 with the reason in
#                            dask_net_why (and nothing left made) where it cannot
#   dask_net_host NAME N     one more host on the bridge, at $dask_net_subnet.N; a
#                            command runs there under ip netns exec $dask_net_prefix-NAME
#   dask_net_down            deletes every namespace made here, and so their links
#
# A host is a network namespace with its loopback up (the servers' HTTP stays on its
# 127.0.0.1) and one end of a veth pair, whose other end is a port of the bridge.
# Nothing is added to the machine's own network: no interface, address or route.
# NATJOIN_DASK_NETNS=0 keeps the cluster on 127.0.0.1, as where namespaces are refused.

dask_net_prefix=njt-$$-dask
dask_net_subnet=10.87.23
dask_net_namespaces=()
dask_net_why=

dask_net_up() {
    local log=$1
    dask_net_why=
    if [ "${NATJOIN_DASK_NETNS:-1}" = 0 ]; then
        dask_net_why="NATJOIN_DASK_NETNS=0"
    elif [ "$(id -u)" -ne 0 ]; then
        dask_net_why="not root"
    elif ! command -v ip >/dev/null; then
        dask_net_why="no ip command"
    elif ! { _dask_net_namespace bridge && ip -n "$dask_net_prefix-bridge" link add br0 type bridge &&
        ip -n "$dask_net_prefix-bridge" link set br0 up &&
        dask_net_host sched 1 && dask_net_host client 2; } 2>"$log"; then
        dask_net_why="ip: $(head -n 1 "$log")"
        dask_net_down
    fi
    [ -z "$dask_net_why" ]
}

_dask_net_namespace() {
    ip netns add "$dask_net_prefix-$1" || return
    dask_net_namespaces+=("$dask_net_prefix-$1")
    ip -n "$dask_net_prefix-$1" link set lo up
}

dask_net_host() {
    local name=$1 ns=$dask_net_prefix-$1 bridge=$dask_net_prefix-bridge
    _dask_net_namespace "$name" &&
        ip -n "$bridge" link add "p-$name" type veth peer name eth0 netns "$ns" &&
        ip -n "$bridge" link set "p-$name" master br0 up &&
        ip -n "$ns" addr add "$dask_net_subnet.$2/24" dev eth0 &&
        ip -n "$ns" link set eth0 up
}

# Also the namespaces of this run that the list does not hold (made in a subshell).
dask_net_down() {
    local ns
    for ns in "${dask_net_namespaces[@]}" \
        $(command -v ip >/dev/null && ip netns list 2>/dev/null | cut -d' ' -f1 | grep "^$dask_net_prefix-"); do
        [ -e "/run/netns/$ns" ] && ip netns del "$ns"
    done
    dask_net_namespaces=()
}
