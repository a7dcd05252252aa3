#!/bin/bash
# Takes a picture of the configuration applet as the control panel shows
# it: control.exe opens tsly.cpl under Xvfb, in a throwaway Wine prefix of
# its own (build/screenshot-prefix). The groups come from the stand-in
# directory (tests/netdir), a small configuration from tslycfg.
# Usage: scripts/screenshot-applet.sh [BUILD_DIR]   -> BUILD_DIR/applet.png
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build}")
prefix="$build/screenshot-prefix"
out="$build/applet.png"
. "$top/scripts/xvfb.sh"
xvfb_pid=
trap 'xvfb_end "$prefix"' EXIT

cmake --build "$build" --target tsly_cpl tslycfg netdir-tool netdir_netapi32 >/dev/null

xvfb_start 221 280 1024x768x24 || { echo "screenshot: no free display" >&2; exit 1; }
xvfb_fresh_prefix "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY="$xvfb_display"

# The applet and the editor in the system directory, with the stand-in
# netapi32.dll (their native override comes from tests/prefix/config.reg).
system32="$prefix/drive_c/windows/system32"
cp "$build/applet/tsly.cpl" "$build/tslycfg/tslycfg.exe" "$build/tests/netdir/netapi32.dll" "$system32/"
netdir() { wine "$build/tests/netdir/netdir-tool.exe" "$@" >/dev/null; }
for g in Administrators Auditors "Backup Operators" "Help Desk"; do netdir create-group . local "$g"; done
netdir create-group . global "Domain Admins"
cfg() { wine 'C:\windows\system32\tslycfg.exe' "$@" >/dev/null; }
cfg set SMTPHost mail.example.com
cfg set "SMTP Port" 587
cfg set "SMTP Security" STARTTLS
cfg set "SMTP User" tessaly
echo "not-a-real-password" | cfg password
cfg set "Mail From" tessaly@example.com
cfg set "Mail To" security-team@example.com
cfg watch Auditors --popup-to admin --mail-to audit@example.com
cfg watch Administrators --popup no

wine 'C:\windows\system32\control.exe' tsly.cpl </dev/null >/dev/null 2>&1 &
control_pid=$!
# The dialog is drawn once its window is up: poll a picture until the
# desktop is no longer one colour, then give the controls a moment.
for i in $(seq 1 100); do
    sleep 0.1
    /usr/bin/import -window root "$out.raw.png" 2>/dev/null || continue
    colours=$(/usr/bin/convert "$out.raw.png" -format '%k' info: 2>/dev/null || echo 1)
    [ "$colours" -gt 16 ] && break
done
sleep 1
/usr/bin/import -window root "$out.raw.png"
/usr/bin/convert "$out.raw.png" -trim +repage "$out"
rm -f "$out.raw.png"
kill "$control_pid" 2>/dev/null || true
echo "screenshot: $out ($(/usr/bin/identify -format '%wx%h' "$out"))"
