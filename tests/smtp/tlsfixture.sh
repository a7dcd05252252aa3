#!/bin/bash
# The TLS test servers (tlsserver.py under Debian's python3 with aiosmtpd)
# for the tests and the benchmark, with a certificate authority made afresh
# at each start.
#   tlsfixture.sh start DIR ADDRESS...   starts them (addresses as
#                                        tlsserver.py takes them)
#   tlsfixture.sh stop DIR               ends the one started for DIR and
#                                        removes DIR
set -euo pipefail

action=$1
dir=$(realpath -m "$2")
pidfile="$dir.pid"
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=tests/smtp/servers.sh
. "$(dirname "$0")/servers.sh"
stop() {
    server_stop "$pidfile" python3
}

case "$action" in
start)
    shift 2
    stop
    rm -rf "$dir"
    mkdir -p "$dir"
    setsid /usr/bin/python3 "$here/tlsserver.py" "$dir" "$@" </dev/null >"$dir.log" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 150); do
        [ -f "$dir/ready" ] && exit 0
        kill -0 "$(cat "$pidfile")" 2>/dev/null || break
        sleep 0.1
    done
    echo "the TLS test servers did not start:" >&2
    cat "$dir.log" >&2
    stop
    exit 1
    ;;
stop)
    stop
    rm -rf "$dir" "$dir.log"
    ;;
*)
    echo "usage: $0 start DIR ADDRESS... | stop DIR" >&2
    exit 2
    ;;
esac
