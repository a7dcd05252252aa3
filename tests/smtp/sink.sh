#!/bin/bash
# A real SMTP server for the delivery tests and the benchmark: postfix's
# smtp-sink on one loopback address, port 25. Needs no mail system of its
# own (postfix installed with "No configuration" never starts a daemon).
#   sink.sh start DIR ADDRESS [nodump]   starts it; letters go to DIR/msg.*
#   sink.sh stop DIR                     ends the one started for DIR and
#                                        removes DIR
set -euo pipefail

action=$1
dir=$(realpath -m "$2")
pidfile="$dir.pid"

# shellcheck source=tests/smtp/servers.sh
. "$(dirname "$0")/servers.sh"
stop() {
    server_stop "$pidfile" smtp-sink
}

case "$action" in
start)
    address=$3
    sink=$(command -v smtp-sink || echo /usr/sbin/smtp-sink)
    [ -x "$sink" ] || { echo "smtp-sink is missing (package postfix)" >&2; exit 1; }
    stop
    rm -rf "$dir"
    mkdir -p "$dir"
    args=(-4 -m 64)
    # As root smtp-sink must drop to another user, who then writes the dumps.
    if [ "$(id -u)" -eq 0 ]; then
        chmod 777 "$dir"
        args+=(-u nobody)
    fi
    [ "${4:-}" = nodump ] || args+=(-d "$dir/msg.")
    setsid "$sink" "${args[@]}" "$address:25" 64 </dev/null >"$dir.log" 2>&1 &
    echo $! >"$pidfile"
    if server_wait_listening "$address" "$pidfile"; then
        exit 0
    fi
    echo "smtp-sink did not start on $address:25:" >&2
    cat "$dir.log" >&2
    stop
    exit 1
    ;;
stop)
    stop
    rm -rf "$dir" "$dir.log"
    ;;
*)
    echo "usage: $0 start DIR ADDRESS [nodump] | stop DIR" >&2
    exit 2
    ;;
esac
