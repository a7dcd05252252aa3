# Sourced by the test servers' scripts. stop_pidfile PIDFILE WORD ends the
# process named in PIDFILE, but only when its command line holds WORD (a
# stale pid may belong to anything by now), waits for it to go, and removes
# PIDFILE.
stop_pidfile() {
    local pidfile=$1 word=$2 pid
    [ -f "$pidfile" ] || return 0
    pid=$(cat "$pidfile")
    if ps -o args= -p "$pid" 2>/dev/null | grep -qF -- "$word"; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            # Gone, or a zombie that nobody has reaped yet.
            case "$(ps -o stat= -p "$pid" 2>/dev/null || true)" in
            ""|Z*) break ;;
            esac
            sleep 0.1
        done
    fi
    rm -f "$pidfile"
}
