#!/bin/bash
# The main job: builds tsly.exe and shows it at work under Wine.
#
# First what the image carries (version resource, message table) as Windows
# reads it back. Then, in a Wine prefix of the demo's own (build/demo-prefix,
# new each run), the product is installed as an administrator does it: the
# shipped folder build/dist, `setup.exe -i -q`, no hand-made service entry.
# An administrator's story follows: a watched local group, a member added
# and one removed, and what the service made of it: the event-log warning,
# the network pop-up, the snapshot cache file and the e-mail that reached an
# SMTP server (postfix's smtp-sink on a loopback address). At the end the
# installed program removes the service with `tsly.exe -r -q`.
#
# Run as root, or as a user with sudo (smtp-sink listens on port 25).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"
prefix="$build/demo-prefix"
log="$build/demo.log"              # stderr of the demo's own Wine commands
svclog="$prefix.boot.log"          # stderr of the service manager and its services
mail="/tmp/tsly-demo-mail-$(printf '%s' "$build" | md5sum | cut -c1-12)"
view() { python3 "$top/scripts/demo-view.py" "$@"; }

group=Auditors
newcomer=carol
leaver=bob
popup_to=admin
mail_from=tessaly@demo.example
mail_to=security-team@demo.example
params='HKLM\Software\Kestrane\Tessaly\Parameters'
groups='HKLM\Software\Kestrane\Tessaly\Groups'
service_key='HKLM\System\CurrentControlSet\Services\Tessaly'
source_key='HKLM\System\CurrentControlSet\Services\EventLog\System\Tessaly'

# ---- narration and waiting ----
section() { printf '\n== %s\n' "$*"; }
say()     { printf '  > %s\n' "$*"; }
shown()   { sed 's/^/      /'; }

fail() {
    printf '\ndemo: FAILED: %s\n' "$*" >&2
    if [ -f "$svclog" ]; then
        echo "demo: the last event-log reports of the service:" >&2
        view events "$svclog" 0 2>/dev/null | tail -n 20 | sed 's/^/      /' >&2 || true
    fi
    echo "demo: logs: $log, $svclog" >&2
    exit 1
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND every 50 ms until it
# succeeds; fails the demo when the time is up.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || fail "$what: not seen within $seconds s"
        sleep 0.05
    done
}

# The demo's Windows commands: their noise goes to the log; console text
# from Wine comes with CR LF.
win() {
    local rc=0
    wine "$@" 2>>"$log" | tr -d '\r' || rc=$?
    return $rc
}
regadd() { win reg add "$@" /f >/dev/null || fail "reg add $1 /v $3"; }
netdir() { win "$build/tests/netdir/netdir-tool.exe" "$@"; }

service_state() { win sc query Tessaly | sed -n 's/^ *STATE *: *[0-9]* *//p'; }
state_is() { [ "$(service_state)" = "$1" ]; }

# Event-log reports since a mark (a byte offset in the service's stderr).
mark() { stat -c %s "$svclog"; }
reported() { tail -c +"$(($1 + 1))" "$svclog" | grep -qaF "eventlog:ReportEventW L\"$2"; }

messages() { netdir messages "$computer" | sed 's/\\\\/\\/g'; }
message_count() { messages | wc -l; }
# Sets letter to the first letter smtp-sink received that holds the text.
letter=
letter_with() { letter=$(grep -lF "$1" "$mail"/msg.* 2>/dev/null | head -n 1); [ -n "$letter" ]; }

cache_file() { printf '%s' "$prefix/drive_c/windows/system32/TSLYCache/$group.dat"; }
cache_holds() { view cache "$(cache_file)" 2>/dev/null | grep -q "count $1 "; }
queue_empty() { ! grep -q '^\[' "$prefix/drive_c/windows/tslyqueue.ini" 2>/dev/null; }

cleanup() {
    bash "$top/tests/smtp/sink.sh" stop "$mail" >/dev/null 2>&1 || true
    "$top/scripts/wine-prefix.sh" stop "$prefix" || true
}

# ---- 0. what is needed ----
# Root is needed (the demo's SMTP server listens on port 25): a user with
# sudo is asked once, a root shell needs nothing.
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "demo: run as root: the demo's SMTP server listens on port 25" >&2; exit 1; }
    exec sudo bash "$0" "$@"
fi
bash "$top/scripts/deps.sh" postfix
mkdir -p "$build"
echo "Building tsly.exe and the demo's helpers (log: build/demo-build.log) ..."
build_start=$SECONDS
{
    cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" &&
    cmake --build "$build" -j "$(nproc)" --target tsly tsly_dist tslyinfo netdir-tool netdir_netapi32
} >"$build/demo-build.log" 2>&1 || { tail -n 30 "$build/demo-build.log" >&2; echo "demo: FAILED: the build" >&2; exit 1; }
echo "Built in $((SECONDS - build_start)) s."

demo_start=$SECONDS
export WINEPREFIX="$prefix" WINEDEBUG=-all
unset DISPLAY     # the service opens no window; nothing here needs a display
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
# A prefix left by an interrupted run: its server is ours to end.
"$top/scripts/wine-prefix.sh" stop "$prefix"
rm -rf "$prefix" "$prefix".* "$log"
: >"$log"

echo "Booting a fresh Wine prefix for the demo (build/demo-prefix). The service manager's stderr,"
echo "with Wine's event-log channel on, goes to build/demo-prefix.boot.log."
TSLY_WINEDEBUG="fixme-all,+eventlog" "$top/scripts/wine-prefix.sh" start "$prefix" ||
    fail "booting the demo prefix (see $svclog)"

section "1. The image: build/tsly.exe as Windows reads it back"
win "$build/tests/tools/tslyinfo.exe" "Z:$(printf '%s' "$build/tsly.exe" | tr / '\\')" | shown ||
    fail "reading the image"

section "2. The machine: its accounts"
system32="$prefix/drive_c/windows/system32"
say "Wine's network management API knows no groups: the stand-in netapi32.dll goes into"
say "C:\\windows\\system32, with its native override for tsly.exe."
cp "$build/tests/netdir/netapi32.dll" "$system32/"
regadd 'HKCU\Software\Wine\AppDefaults\tsly.exe\DllOverrides' /v netapi32 /t REG_SZ /d native
say "Seeding the directory: local group $group with alice and bob (netdir-tool)"
netdir create-group . local "$group" >/dev/null || fail "creating the group"
for member in alice bob; do
    netdir add-member . local "$group" "$member" >/dev/null || fail "adding $member"
done
netdir set-fullname . alice "Alice Archer" >/dev/null &&
netdir set-fullname . bob "Bob Baker" >/dev/null &&
netdir set-fullname . carol "Carol Chen" >/dev/null || fail "setting full names"
netdir list . | shown
computer=$(netdir list . | sed -n 's/^machine //p')
[ -n "$computer" ] || fail "reading the machine name"

section "3. Installing: setup.exe -i -q from the shipped folder, as a deployment script does"
say "The shipped folder build/dist:"
(cd "$build/dist" && stat -c '%n: %s bytes' *) | shown
at=$(mark)
rc=0
win "Z:$(printf '%s' "$build/dist/setup.exe" | tr / '\\')" -i -q || rc=$?
printf 'setup.exe -i -q: exit code %s\n' "$rc" | shown
[ "$rc" -eq 0 ] || fail "setup.exe -i -q ended with exit code $rc"
for f in tsly.exe:setup.exe tsly.cpl:tsly.cpl tslycfg.exe:tslycfg.exe; do
    cmp -s "$build/dist/${f#*:}" "$system32/${f%%:*}" || fail "C:\\windows\\system32\\${f%%:*} is not the shipped ${f#*:}"
    printf 'C:\\windows\\system32\\%s: the same as the shipped %s\n' "${f%%:*}" "${f#*:}" | shown
done
say "The service entry setup created:"
win reg query "$service_key" | grep -E 'ImagePath|Start|Type|ObjectName|ErrorControl|Description' | sed 's/^ *//' | shown
say "The event source, its messages in the installed tsly.exe:"
win reg query "$source_key" | grep -E 'EventMessageFile|TypesSupported' | sed 's/^ *//' | shown
say "The first configuration, seeded at installation:"
win reg query "$params" | grep REG_ | sed 's/^ *//' | shown
wait_for 10 "the service RUNNING" state_is RUNNING
win sc query Tessaly | grep -E 'SERVICE_NAME|TYPE|STATE' | shown
wait_for 5 "the service's start report" reported "$at" "Tessaly version"
view events "$svclog" "$at" | shown

section "4. The settings, through tslycfg, the console editor setup installed"
address=
for n in $(seq 1 40); do
    if ! ss -ltnH "src 127.0.26.$n:25" 2>/dev/null | grep -q .; then
        address=127.0.26.$n
        break
    fi
done
[ -n "$address" ] || fail "no free loopback address 127.0.26.1-40 for the SMTP server"
say "Starting the SMTP server: smtp-sink on $address:25, letters dumped to $mail"
bash "$top/tests/smtp/sink.sh" start "$mail" "$address" >>"$log" 2>&1 || fail "starting smtp-sink (see $mail.log)"
printf 'smtp-sink pid %s\n' "$(cat "$mail.pid")" | shown

say "Configuring with C:\\windows\\system32\\tslycfg.exe: each change signals the running service"
cfg() { win 'C:\windows\system32\tslycfg.exe' "$@" | shown || fail "tslycfg $*"; }
cfg set SMTPHost "$address"
cfg set "Mail From" "$mail_from"
cfg set "Mail To" "$mail_to"
cfg set RASAware False
cfg set "Beep On Change" False
cfg set "Data Source" ""
cfg set "Check Frequency" 30
win reg query "$params" | grep REG_ | sed 's/^ *//' | shown
at=$(mark)
say "Watching $group: every report on every channel, pop-ups to $popup_to, mail to the default"
cfg watch "$group" --popup-to "$popup_to"
written=$(win reg query "$groups" /v "$group" | sed -n "s/^ *$group *REG_BINARY *//p")
view decode-record "$written" | sed "s/^/$group: /" | shown || fail "the group record read back"
say "tslycfg signalled the service (tsly-cpl-event): it checks the new group at once, no restart"
wait_for 5 "the first check of $group" reported "$at" "Started monitoring the"
wait_for 5 "the cache file of $group" cache_holds 2
view events "$svclog" "$at" | shown
say "Snapshot cache C:\\windows\\system32\\TSLYCache\\$group.dat:"
view cache "$(cache_file)" | shown
say "The whole configuration as tslycfg show prints it (tslycfg export writes the same text):"
cfg show

# alert MARK MEMBER VERB MEMBERS POPUPS: waits for and shows what follows
# one change: MEMBERS left in the cache, POPUPS recorded in all.
alert() {
    local at=$1 member=$2 verb=$3 count=$4 popups=$5
    wait_for 5 "the event-log warning ($member $verb)" reported "$at" "The following user was $verb"
    echo "    the event log (Wine prints each report's text on its eventlog channel):"
    view events "$svclog" "$at" | shown
    wait_for 5 "the pop-up ($member $verb)" test "$(message_count)" -ge "$popups"
    echo "    the pop-up, as the stand-in netapi32 recorded it:"
    messages | tail -n 1 | shown
    wait_for 5 "the cache file with $count members" cache_holds "$count"
    echo "    the snapshot cache file:"
    view cache "$(cache_file)" | shown
    wait_for 15 "the e-mail ($member $verb) at smtp-sink" letter_with "were $verb:"
    echo "    the e-mail that arrived at smtp-sink ($(basename "$letter")):"
    view mail "$letter" | shown
    wait_for 10 "the mail queue empty again" queue_empty
    echo "    the mail queue (C:\\windows\\tslyqueue.ini) is empty again: the letter went out."
}

section "5. An administrator adds $newcomer to $group (netdir-tool, another process)"
at=$(mark)
t0=$(date +%s%N)
netdir add-member . local "$group" "$newcomer" >/dev/null || fail "adding $newcomer"
wait_for 5 "the event-log warning ($newcomer added)" reported "$at" "The following user was added"
say "The warning was out $((($(date +%s%N) - t0) / 1000000)) ms after netdir-tool started (polled every 50 ms)."
alert "$at" "$newcomer" added 3 1

section "6. The administrator removes $leaver from $group"
at=$(mark)
t0=$(date +%s%N)
netdir remove-member . local "$group" "$leaver" >/dev/null || fail "removing $leaver"
wait_for 5 "the event-log warning ($leaver removed)" reported "$at" "The following user was removed"
say "The warning was out $((($(date +%s%N) - t0) / 1000000)) ms after netdir-tool started (polled every 50 ms)."
alert "$at" "$leaver" removed 2 2

section "7. Removing the service: tsly.exe -r -q, as a deployment script does"
rc=0
win 'C:\windows\system32\tsly.exe' -r -q || rc=$?
printf 'tsly.exe -r -q: exit code %s\n' "$rc" | shown
[ "$rc" -eq 0 ] || fail "tsly.exe -r -q ended with exit code $rc"
entry_gone() { ! win sc query Tessaly >/dev/null 2>&1; }
wait_for 10 "the service entry gone" entry_gone
say "The service control manager no longer knows Tessaly; the files and the configuration stay:"
ls "$system32" | grep -E '^tsly' | sed 's/^/C:\\windows\\system32\\/' | shown
win reg query "$params" /v ServiceInstalled | grep REG_ | sed 's/^ *//' | shown

section "Done: the demo took $((SECONDS - demo_start)) s after the build."
