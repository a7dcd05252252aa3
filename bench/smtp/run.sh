#!/bin/bash
# Per-letter delivery time: MailSend (bench_smtp.exe under Wine) and msmtp
# sending the same letter to the same smtp-sink on loopback, one after the
# other in one run. Builds nothing: build the tree first.
#   bench/smtp/run.sh [COUNT] [BUILD_DIR]        (defaults: 200, build)
# MailSend is timed inside one process, as the service calls it; msmtp is
# timed per process, as it is used: its figure includes its start-up.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
count=${1:-200}
build=$(realpath -m "${2:-$top/build}")
address=127.0.25.9
tls_address=127.0.78.9
exe="$build/bench/smtp/bench_smtp.exe"
[ -f "$exe" ] || { echo "missing $exe: build the tree first" >&2; exit 1; }

bash "$top/scripts/deps.sh" postfix msmtp python3-aiosmtpd python3-cryptography

work=$(mktemp -d)
sinkdir="$work/sink"
prefix="$build/wineprefix"
cleanup() {
    bash "$top/tests/smtp/sink.sh" stop "$sinkdir" || true
    bash "$top/tests/smtp/tlsfixture.sh" stop "$work/tls" || true
    rm -rf "$work"
}
trap cleanup EXIT
bash "$top/tests/smtp/sink.sh" start "$sinkdir" "$address" nodump
"$top/scripts/wine-prefix.sh" start "$prefix"

# The letter's text, as the queue holds it.
body="$work/body.txt"
for i in $(seq 20); do
    printf 'Members added to HOST\\Admins (line %d):\r\n  alice\r\n  bob\r\n' "$i"
done >"$body"

# The same letter as msmtp gets it: the header block MailSend writes, the
# text and the trailer.
letter="$work/letter.txt"
{
    printf 'From: Group Watch <watch@example.com>\r\nTo: admin@example.com\r\n'
    printf 'Subject: Membership change\r\nErrors-to: Group Watch <watch@example.com>\r\n'
    printf 'Reply-to: Group Watch <watch@example.com>\r\nX-Sender-Host: %s (127.0.0.1)\r\n' "$(hostname)"
    printf 'X-Sender-Logon: %s\r\nX-Original-Sender: Group Watch <watch@example.com>\r\n' "$(id -un)"
    printf 'X-Mailer: Tessaly\r\nX-Mailer-Version: 1.2.b.19990915\r\n\r\n'
    cat "$body"
    printf '\r\n%80s\r\n%220s\r\n\r\n' '' ''
} >"$letter"

msmtp_send() {
    msmtp -C /dev/null --host="$address" --port=25 --auth=off --tls=off \
        --from=watch@example.com admin@example.com <"$letter"
}

read -r _ mailsend_ms < <("$top/scripts/wine-run" "$prefix" "$exe" "$address" "$count" \
    "$(winepath -w "$body" 2>/dev/null)" | tr -d '\r')

msmtp_send   # warm-up
start=$(date +%s%N)
for _ in $(seq "$count"); do
    msmtp_send
done
end=$(date +%s%N)
msmtp_ms=$(awk -v a="$start" -v b="$end" -v n="$count" 'BEGIN { printf "%.3f", (b - a) / 1e6 / n }')

echo "letters each way:         $count"
echo "MailSend ms per letter:   $mailsend_ms"
echo "msmtp ms per letter:      $msmtp_ms"
awk -v a="$mailsend_ms" -v b="$msmtp_ms" 'BEGIN { printf "ratio MailSend / msmtp:   %.3f\n", a / b }'

# Plain against STARTTLS + AUTH PLAIN (TLS 1.2, certificate checked), both
# through the dialogue, to the same aiosmtpd server in one process.
bash "$top/tests/smtp/tlsfixture.sh" start "$work/tls" "$tls_address"
read -r _ plain_ms tls_ms < <("$top/scripts/wine-run" "$prefix" "$exe" --submission "$tls_address" \
    "$count" "$(winepath -w "$body" 2>/dev/null)" "$(winepath -w "$work/tls/ca.der" 2>/dev/null)" \
    alert Secret-Pa55 | tr -d '\r')
echo "aiosmtpd plain ms per letter:          $plain_ms"
echo "aiosmtpd STARTTLS+AUTH ms per letter:  $tls_ms"
awk -v a="$tls_ms" -v b="$plain_ms" 'BEGIN { printf "ratio STARTTLS+AUTH / plain:          %.3f\n", a / b }'
