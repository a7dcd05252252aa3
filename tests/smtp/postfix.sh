#!/bin/bash
# A private, strictly configured postfix for the strict delivery test: its
# own configuration, queue and mail folder under DIR, its master daemon in
# the foreground with its pid in DIR.pid, one smtpd on ADDRESS:25 only. It
# never touches the system's postfix (which needs no configuration of its
# own) nor port 25 on any other address. Letters go by the virtual
# delivery agent into the maildir DIR/mail/inbox/.
#   postfix.sh start DIR ADDRESS     (as root: master must be started so)
#   postfix.sh stop DIR              ends it by its pid and removes DIR
set -euo pipefail

action=$1
dir=$(realpath -m "$2")
pidfile="$dir.pid"

# shellcheck source=tests/smtp/servers.sh
. "$(dirname "$0")/servers.sh"
stop() {
    server_stop "$pidfile" master
}

case "$action" in
start)
    address=$3
    [ -x /usr/lib/postfix/sbin/master ] || { echo "postfix is missing" >&2; exit 1; }
    [ "$(id -u)" -eq 0 ] || { echo "the private postfix must be started as root" >&2; exit 1; }
    stop
    rm -rf "$dir"
    mkdir -p "$dir/etc" "$dir/queue" "$dir/data" "$dir/mail/inbox"
    uid=$(id -u postfix)
    gid=$(id -g postfix)
    chown postfix: "$dir/data" "$dir/mail" "$dir/mail/inbox"
    # The smuggling guard exists from 3.7.9 and 3.8.4 on.
    forbid=
    if postconf -d smtpd_forbid_bare_newline >/dev/null 2>&1; then
        forbid="smtpd_forbid_bare_newline = yes"
    fi
    cat >"$dir/etc/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $dir/queue
data_directory = $dir/data
meta_directory = /etc/postfix
mail_owner = postfix
setgid_group = postdrop
maillog_file = $dir/maillog
maillog_file_prefixes = $dir
# Listeners name their own address in master.cf; this only has to exist.
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = strict.tsly.test
mydomain = tsly.test
myorigin = tsly.test
mydestination =
mynetworks = 127.0.0.0/8
relayhost =
local_transport = error:5.1.1 no local delivery
alias_maps =
alias_database =
smtpd_peername_lookup = no
biff = no
# Strict as a careful site is.
smtpd_helo_required = yes
smtpd_helo_restrictions = reject_invalid_helo_hostname, reject_non_fqdn_helo_hostname
strict_rfc821_envelopes = yes
strict_7bit_headers = yes
strict_8bitmime_body = yes
$forbid
smtpd_sender_restrictions = reject_non_fqdn_sender
smtpd_recipient_restrictions = reject_non_fqdn_recipient, reject_unauth_destination
virtual_mailbox_domains = example.com
virtual_mailbox_base = $dir/mail
virtual_mailbox_maps = static:inbox/
virtual_uid_maps = static:$uid
virtual_gid_maps = static:$gid
virtual_minimum_uid = 1
CONF
    cat >"$dir/etc/master.cf" <<CONF
$address:smtp inet n - n - - smtpd
cleanup   unix  n - n - 0 cleanup
qmgr      unix  n - n 300 1 qmgr
rewrite   unix  - - n - - trivial-rewrite
bounce    unix  - - n - 0 bounce
defer     unix  - - n - 0 bounce
trace     unix  - - n - 0 bounce
verify    unix  - - n - 1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n - - proxymap
showq     unix  n - n - - showq
error     unix  - - n - - error
retry     unix  - - n - - error
discard   unix  - - n - - discard
virtual   unix  - n n - - virtual
anvil     unix  - - n - 1 anvil
scache    unix  - - n - 1 scache
postlog   unix-dgram n - n - 1 postlogd
CONF
    # The queue's own folders, owned as postfix wants them.
    postfix -c "$dir/etc" check >"$dir.log" 2>&1 || { cat "$dir.log" >&2; exit 1; }
    setsid /usr/lib/postfix/sbin/master -c "$dir/etc" -d </dev/null >>"$dir.log" 2>&1 &
    echo $! >"$pidfile"
    if server_wait_listening "$address" "$pidfile"; then
        exit 0
    fi
    echo "postfix did not start on $address:25:" >&2
    cat "$dir.log" "$dir/maillog" >&2 2>/dev/null || true
    stop
    exit 1
    ;;
stop)
    stop
    rm -rf "$dir" "$dir.log"
    ;;
*)
    echo "usage: $0 start DIR ADDRESS | stop DIR" >&2
    exit 2
    ;;
esac
