#!/bin/bash
# The project's own Wine prefix: wine-prefix.sh start|stop PREFIX
#
# Wine's background processes keep the stderr of whoever started the prefix
# open, so a piped step (ctest) would wait for ever. The prefix is therefore
# started first, with a persistent wineserver and all output detached.
set -euo pipefail

action=$1
prefix=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
# TSLY_WINEDEBUG: debug channels for the prefix's processes, the service
# manager and its services included (their stderr is $prefix.boot.log).
export WINEPREFIX="$prefix" WINEDEBUG="${TSLY_WINEDEBUG:--all}"
[ -f "$prefix.display" ] && export DISPLAY=$(cat "$prefix.display")

case "$action" in
start)
    mkdir -p "$prefix"
    fresh=0
    [ -f "$prefix/system.reg" ] || fresh=1
    # No Mono or Gecko installs: they would try to download.
    # wineserver -p exits with 2 when a server already runs for the prefix;
    # then the prefix is up and needs no boot.
    booted=0
    [ "${TSLY_BOOT:-0}" = 1 ] && fresh=1
    WINEDLLOVERRIDES="mscoree,mshtml=" wineserver -p </dev/null >/dev/null 2>&1 || booted=1
    if [ $fresh -eq 1 ] || [ $booted -eq 0 ]; then
        # Plain wineboot: the first process of a new server starts the service
        # manager itself, and -i would start a second one beside it; the two
        # then share the svcctl pipe and each knows only its own services.
        # Opened for appending: the service manager keeps writing to it while
        # the steps below append to it too, and must not overwrite them.
        : >"$prefix.boot.log"
        WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot </dev/null >>"$prefix.boot.log" 2>&1
    fi
    # Configured once, and again whenever the tests' settings have changed
    # since (a prefix kept across builds would otherwise miss new overrides).
    if [ ! -f "$prefix/.tsly-configured" ] ||
       [ -n "$(find "$here/../tests/prefix" -name '*.reg' -newer "$prefix/.tsly-configured" 2>/dev/null)" ]; then
        # An unhandled exception must not open winedbg's dialog and hang.
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            </dev/null >>"$prefix.boot.log" 2>&1
        # A virtual desktop makes closing windows fast without a window manager.
        wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f \
            </dev/null >>"$prefix.boot.log" 2>&1
        wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1024x768 /f \
            </dev/null >>"$prefix.boot.log" 2>&1
        # Further settings the tests need (stand-in DLL overrides and the like).
        for f in "$here"/../tests/prefix/*.reg; do
            [ -f "$f" ] || continue
            wine regedit /S "$(winepath -w "$f" 2>/dev/null)" </dev/null >>"$prefix.boot.log" 2>&1
        done
        touch "$prefix/.tsly-configured"
        # The desktop and services were started before these settings: the
        # virtual desktop comes only with the next start, so start once more.
        if [ $fresh -eq 1 ]; then
            wineserver -k </dev/null >/dev/null 2>&1 || true
            exec bash "$0" start "$prefix"
        fi
    fi
    ;;
stop)
    # Saves the registry; never SIGKILL the server.
    [ -d "$prefix" ] && wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
