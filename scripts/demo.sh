#!/bin/bash
# The main job: builds tsly.exe and shows it at work under Wine.
#
# First what the image carries (version resource, message table) as Windows
# reads it back. Then the shipped tsly.exe is installed by hand as the
# service "Tessaly" in a Wine prefix of the demo's own (build/demo-prefix,
# new each run), as setup will do once it is built, and an administrator's
# story is played: a watched local group, the service started, a member
# added and one removed, and what the service made of it: the event-log
# warning, the network pop-up, the snapshot cache file and the e-mail that
# reached an SMTP server (postfix's smtp-sink on a loopback address). Then
# the service is stopped.
#
# Run as root (smtp-sink listens on port 25): sudo bash scripts/demo.sh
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
[ "$(id -u)" -eq 0 ] || { echo "demo: run as root (sudo bash scripts/demo.sh): the demo's SMTP server listens on port 25" >&2; exit 1; }
bash "$top/scripts/deps.sh" postfix
mkdir -p "$build"
echo "Building tsly.exe and the demo's helpers (log: build/demo-build.log) ..."
build_start=$SECONDS
{
    cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" &&
    cmake --build "$build" -j "$(nproc)" --target tsly tslycfg tslyinfo cplsignal netdir-tool netdir_netapi32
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

section "2. Installing the service by hand, as setup will"
system32="$prefix/drive_c/windows/system32"
say "Copying the shipped tsly.exe into C:\\windows\\system32, with the stand-in netapi32.dll"
say "beside it (Wine's own knows no groups) and its native override for tsly.exe."
cp "$build/tsly.exe" "$build/tests/netdir/netapi32.dll" "$system32/"
cmp -s "$build/tsly.exe" "$system32/tsly.exe" || fail "copying tsly.exe"
printf 'C:\\windows\\system32\\tsly.exe: %s bytes, the same as build/tsly.exe\n' \
    "$(stat -c %s "$system32/tsly.exe")" | shown
regadd 'HKCU\Software\Wine\AppDefaults\tsly.exe\DllOverrides' /v netapi32 /t REG_SZ /d native
say "Creating the service entry: sc create Tessaly (own process, automatic start, LocalSystem)"
win sc create Tessaly binpath= 'c:\windows\system32\tsly.exe' type= own start= auto \
    obj= LocalSystem displayname= Tessaly >/dev/null || fail "sc create Tessaly"
win reg query "$service_key" | grep -E 'ImagePath|Start|Type|ObjectName' | sed 's/^ *//' | shown
say "Registering the event source Tessaly in the System log, its messages in tsly.exe"
regadd "$source_key" /v EventMessageFile /t REG_SZ /d 'c:\windows\system32\tsly.exe'
regadd "$source_key" /v TypesSupported /t REG_DWORD /d 7
win reg query "$source_key" | grep -E 'EventMessageFile|TypesSupported' | sed 's/^ *//' | shown

section "3. The accounts and the settings"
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

say "Configuring with tslycfg, the console editor (build/tslycfg/tslycfg.exe)"
cfg() { win "$build/tslycfg/tslycfg.exe" "$@" | shown || fail "tslycfg $*"; }
cfg set SMTPHost "$address"
cfg set "Mail From" "$mail_from"
cfg set "Mail To" "$mail_to"
cfg set RASAware False
cfg set "Beep On Change" False
cfg set "Data Source" ""
cfg set "Check Frequency" 30
win reg query "$params" | grep REG_ | sed 's/^ *//' | shown
say "Watching $group: every report on every channel, pop-ups to $popup_to, mail to the default"
cfg watch "$group" --popup-to "$popup_to"
written=$(win reg query "$groups" /v "$group" | sed -n "s/^ *$group *REG_BINARY *//p")
view decode-record "$written" | sed "s/^/$group: /" | shown || fail "the group record read back"
say "The whole configuration as tslycfg show prints it (tslycfg export writes the same text):"
cfg show

section "4. Starting the service"
at=$(mark)
say "sc start Tessaly"
win sc start Tessaly >/dev/null || fail "sc start Tessaly"
wait_for 10 "the service RUNNING" state_is RUNNING
win sc query Tessaly | grep -E 'SERVICE_NAME|STATE' | shown
wait_for 5 "the service's start report" reported "$at" "Tessaly version"
view events "$svclog" "$at" | shown

at=$(mark)
say "The applet's OK button signals the service (tsly-cpl-event): it reads the group"
win "$build/tests/tools/cplsignal.exe" || fail "signalling the service"
wait_for 5 "the first check of $group" reported "$at" "Started monitoring the"
wait_for 5 "the cache file of $group" cache_holds 2
view events "$svclog" "$at" | shown
say "Snapshot cache C:\\windows\\system32\\TSLYCache\\$group.dat:"
view cache "$(cache_file)" | shown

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

section "7. Stopping the service"
say "sc stop Tessaly"
win sc stop Tessaly >/dev/null || fail "sc stop Tessaly"
wait_for 10 "the service STOPPED" state_is STOPPED
win sc query Tessaly | grep -E 'SERVICE_NAME|STATE|WIN32_EXIT_CODE' | shown

section "Done: the demo took $((SECONDS - demo_start)) s after the build."
