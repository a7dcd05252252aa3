# Shared by the scripts that run a test mail server (sink.sh, postfix.sh);
# sourced, not run.

# server_stop PIDFILE COMMAND: ends the process of PIDFILE, only when it is
# still COMMAND (a stale pid may belong to anything by now), waits for its
# end and removes PIDFILE.
server_stop() {
    local pidfile=$1 command=$2 pid
    [ -f "$pidfile" ] || return 0
    pid=$(cat "$pidfile")
    if [ "$(ps -o comm= -p "$pid" 2>/dev/null || true)" = "$command" ]; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 100); do
            # Gone, or a zombie that nobody has reaped yet.
            case "$(ps -o stat= -p "$pid" 2>/dev/null || true)" in
            ""|Z*) break ;;
            esac
            sleep 0.1
        done
    fi
    rm -f "$pidfile"
}

# server_wait_listening ADDRESS PIDFILE: waits up to 10 s for a listener on
# ADDRESS:25 while the process of PIDFILE lives; fails otherwise.
server_wait_listening() {
    local address=$1 pidfile=$2
    for _ in $(seq 100); do
        if ss -ltnH "src $address:25" 2>/dev/null | grep -q LISTEN; then
            return 0
        fi
        kill -0 "$(cat "$pidfile")" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
