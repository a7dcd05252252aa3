#!/bin/bash
# An upgrade whose program file is in use, completed by the next boot, in a
# Wine prefix of this test's own (the shared one must never reboot):
# the older build installed and running, its file held open by another
# program, the real setup.exe -u -q of build/dist staging the new file, and
# the boot putting it in place and starting the service from it.
# Usage: boot.sh SOURCE_DIR BUILD_DIR SETUP_TEST_BINARY_DIR
set -euo pipefail
top=$1 build=$2 helpers=$3
prefix="$build/setup-boot-prefix"
old="$build/setup-boot-old"
export WINEPREFIX="$prefix" WINEDEBUG=-all
unset DISPLAY   # no window: the restart question answers at once, not yes
system32="$prefix/drive_c/windows/system32"
holder=

fail() { echo "setup_boot: FAILED: $*" >&2; exit 1; }
cleanup() {
    [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
    "$top/scripts/wine-prefix.sh" stop "$prefix" || true
    rm -rf "$prefix" "$prefix".* "$old"
}
trap cleanup EXIT
win() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
state() { win sc query Tessaly | sed -n 's/^ *STATE *: *\([0-9]*\).*/\1/p'; }
wait_state() {
    local deadline=$((SECONDS + $2))
    until [ "$(state)" = "$1" ]; do
        [ $SECONDS -lt $deadline ] || fail "service state $1 not reached (is: $(state))"
        sleep 0.1
    done
}

"$top/scripts/wine-prefix.sh" stop "$prefix"
rm -rf "$prefix" "$prefix".* "$old"
"$top/scripts/wine-prefix.sh" start "$prefix"
win reg add 'HKLM\SAM\SAM' /f >/dev/null   # every Windows system has it

mkdir -p "$old"
cp "$helpers/setup_old.exe" "$old/setup.exe"
cp "$build/dist/tsly.cpl" "$build/dist/tslycfg.exe" "$old/"
wine "$(winpath "$old/setup.exe")" -i -q </dev/null || fail "installing the older build: exit code $?"
wait_state 4 10
cmp -s "$old/setup.exe" "$system32/tsly.exe" || fail "the older build is not in place"
echo "older build installed and running"

wine "$(winpath "$helpers/setup_hold.exe")" 'C:\windows\system32\tsly.exe' TessalyBootHold \
    </dev/null >"$prefix.hold" 2>/dev/null &
holder=$!
deadline=$((SECONDS + 10))
until grep -q held "$prefix.hold" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "the holder did not open tsly.exe"
    sleep 0.1
done

rc=0
wine "$(winpath "$build/dist/setup.exe")" -u -q </dev/null 2>/dev/null || rc=$?
[ $rc -eq 0 ] || fail "setup.exe -u -q: exit code $rc"
cmp -s "$build/dist/setup.exe" "$system32/tsly.#xe" || fail "the new file is not staged as tsly.#xe"
cmp -s "$old/setup.exe" "$system32/tsly.exe" || fail "the file in use was changed before the boot"
pending=$(win reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations)
printf '%s\n' "$pending" | grep -qiF 'c:\windows\system32\tsly.#xe' || fail "no pending replacement: $pending"
printf '%s\n' "$pending" | grep -qiF 'c:\windows\system32\tsly.exe' || fail "pending replacement without its target: $pending"
[ "$(state)" = 1 ] || fail "the new entry was started before the boot (state $(state))"
echo "new file staged, replacement pending, new entry waiting"

kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
holder=

# The next boot: the pending replacement, then the automatic start.
"$top/scripts/wine-prefix.sh" stop "$prefix"
"$top/scripts/wine-prefix.sh" start "$prefix"
wait_state 4 20
cmp -s "$build/dist/setup.exe" "$system32/tsly.exe" || fail "the boot did not put the new file in place"
[ ! -e "$system32/tsly.#xe" ] || fail "the staged file is still there"
echo "after the boot: the new tsly.exe in place and the service running"
