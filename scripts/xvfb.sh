# X servers of a script's own, for what opens windows under Wine.
# Sourced, not run: . "$top/scripts/xvfb.sh"
#
# xvfb_start FIRST LAST SCREEN
#   Starts Xvfb on the first display from :FIRST to :LAST that no other X
#   server holds (no socket, no lock file), with SCREEN as its geometry
#   (e.g. 1024x768x24). Sets xvfb_pid and xvfb_display (":N"); returns 1,
#   both empty, when every display of the range is taken. The caller ends
#   it by its pid.
xvfb_start() {
    local first=$1 last=$2 screen=$3 n
    xvfb_pid= xvfb_display=
    for n in $(seq "$first" "$last"); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
            Xvfb ":$n" -screen 0 "$screen" -nolisten tcp </dev/null >/dev/null 2>&1 &
            xvfb_pid=$!
            xvfb_display=":$n"
            return 0
        fi
    done
    return 1
}

# xvfb_fresh_prefix PREFIX
#   A throwaway Wine prefix on $xvfb_display: whatever ran at PREFIX is
#   stopped and removed, and a new one started with that display.
xvfb_fresh_prefix() {
    local prefix=$1 here
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    "$here/wine-prefix.sh" stop "$prefix"
    rm -rf "$prefix"
    mkdir -p "$prefix"
    echo "$xvfb_display" >"$prefix.display"
    "$here/wine-prefix.sh" start "$prefix"
}

# xvfb_end PREFIX
#   The end of a run: the prefix at PREFIX stopped, the X server of
#   xvfb_start ended by its pid, the prefix's display file removed.
xvfb_end() {
    local prefix=$1 here
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    "$here/wine-prefix.sh" stop "$prefix" || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -f "$prefix.display"
}
