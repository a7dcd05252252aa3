#!/bin/bash
# Takes a picture of the setup dialog as an administrator sees it: the
# shipped build/dist/setup.exe on a machine without the service, under an
# X server of its own, in a Wine prefix of its own. Output: build/setup-dialog.png
# Usage: scripts/screenshot-setup.sh [BUILD_DIR]   (default: build)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build}")
prefix="$build/screenshot-prefix"
out="$build/setup-dialog.png"
xvfb_pid= setup_pid=

bash "$top/scripts/deps.sh"
[ -f "$build/dist/setup.exe" ] || cmake --build "$build" --target tsly_dist >/dev/null

cleanup() {
    [ -n "$setup_pid" ] && kill "$setup_pid" 2>/dev/null || true
    "$top/scripts/wine-prefix.sh" stop "$prefix" || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$prefix" "$prefix".*
}
trap cleanup EXIT

. "$top/scripts/xvfb.sh"
xvfb_start 151 210 800x600x24 || { echo "screenshot: no free display" >&2; exit 1; }
export DISPLAY="$xvfb_display"
xvfb_fresh_prefix "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all
# Without Wine's virtual desktop each window is an X window of its own, so
# that the dialog can be taken alone.
wine reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f </dev/null >/dev/null 2>&1 || true

wine "Z:$(printf '%s' "$build/dist/setup.exe" | tr / '\\')" </dev/null >/dev/null 2>&1 &
setup_pid=$!
window=
for i in $(seq 1 100); do
    window=$(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Tessaly Setup".*/\1/p' | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: the setup dialog did not appear" >&2; exit 1; }
sleep 1   # its texts are set when it opens; let it paint them
import -window "$window" "$out"
echo "Wrote $out ($(identify -format '%wx%h' "$out" 2>/dev/null || echo '?') pixels)"
