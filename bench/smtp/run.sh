#!/bin/bash
# Per-letter delivery time: MailSend (bench_smtp.exe under Wine) and Python's
# smtplib (Debian's /usr/bin/python3) sending the same letter to the same
# smtp-sink on the loopback address this benchmark owns (BENCH_SMTP), in
# alternating rounds of one run. Each client is timed inside its own
# process, so neither figure includes a process start. Builds nothing:
# build the tree first.
#   bench/smtp/run.sh [--client both|mailsend|smtplib] [--rounds N]
#                     [--exe PATH] [COUNT] [BUILD_DIR]
#   (defaults: both, 5 rounds, COUNT 200 letters per round, build)
# --exe times another build's bench_smtp.exe (an older one, say) instead.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
client=both
rounds=5
exe=
while [ $# -gt 0 ]; do
    case "$1" in
    --client) client=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --exe) exe=$(realpath -m "$2"); shift 2 ;;
    *) break ;;
    esac
done
case "$client" in
both|mailsend|smtplib) ;;
*) echo "--client takes both, mailsend or smtplib" >&2; exit 2 ;;
esac
count=${1:-200}
build=$(realpath -m "${2:-$top/build}")
[ -n "$exe" ] || exe="$build/bench/smtp/bench_smtp.exe"
env="$build/bench/smtp/bench.env"
[ -f "$exe" ] || { echo "missing $exe: build the tree first" >&2; exit 1; }
[ -f "$env" ] || { echo "missing $env: configure the tree first" >&2; exit 1; }
# shellcheck source=/dev/null
. "$env"    # address=..., from tests/addresses.cmake
python=/usr/bin/python3

bash "$top/scripts/deps.sh" postfix

work=$(mktemp -d)
sinkdir="$work/sink"
prefix="$build/wineprefix"
cleanup() {
    bash "$top/tests/smtp/sink.sh" stop "$sinkdir" || true
    rm -rf "$work"
}
trap cleanup EXIT
bash "$top/tests/smtp/sink.sh" start "$sinkdir" "$address" nodump
[ "$client" = smtplib ] || "$top/scripts/wine-prefix.sh" start "$prefix"

# The letter's text, as the queue holds it.
body="$work/body.txt"
for i in $(seq 20); do
    printf 'Members added to HOST\\Admins (line %d):\r\n  alice\r\n  bob\r\n' "$i"
done >"$body"
winbody=$(winepath -w "$body" 2>/dev/null || echo "$body")

mailsend_round() {
    "$top/scripts/wine-run" "$prefix" "$exe" "$address" "$count" "$winbody" | tr -d '\r' | awk '{ print $2 }'
}
smtplib_round() {
    "$python" "$top/bench/smtp/smtplib_send.py" "$address" "$count" "$body" | awk '{ print $2 }'
}
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

m=()
p=()
for r in $(seq "$rounds"); do
    [ "$client" = smtplib ] || m+=("$(mailsend_round)")
    [ "$client" = mailsend ] || p+=("$(smtplib_round)")
    echo "round $r: MailSend ${m[-1]:-} ms  smtplib ${p[-1]:-} ms per letter" >&2
done

echo "letters per round:        $count, rounds: $rounds, server: smtp-sink on $address"
if [ ${#m[@]} -gt 0 ]; then
    mm=$(printf '%s\n' "${m[@]}" | median)
    echo "MailSend ms per letter:   $mm (median of rounds: ${m[*]})"
fi
if [ ${#p[@]} -gt 0 ]; then
    pm=$(printf '%s\n' "${p[@]}" | median)
    echo "smtplib ms per letter:    $pm (median of rounds: ${p[*]})"
fi
if [ ${#m[@]} -gt 0 ] && [ ${#p[@]} -gt 0 ]; then
    awk -v a="$mm" -v b="$pm" 'BEGIN { printf "ratio MailSend / smtplib: %.3f\n", a / b }'
fi
