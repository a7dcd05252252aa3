#!/usr/bin/env python3
"""Readable views of what scripts/demo.sh sets up and what the service leaves.

  demo-view.py record MAILTO POPUPTO    hex of a watched group's 645-byte record,
                                        every report and channel switched on
  demo-view.py decode-record HEX        its fields, as the service reads them
  demo-view.py events LOG OFFSET        the event-log reports Wine printed to
                                        LOG after byte OFFSET
  demo-view.py cache FILE               a snapshot cache file: count and names
  demo-view.py mail FILE                a letter as smtp-sink dumped it, without
                                        the sink's own lines and the blank trailer
"""
import re
import struct
import sys

RECORD_SIZE = 645
MAILTO_AT, MAILTO_SIZE = 6, 256
POPUPTO_AT, POPUPTO_SIZE = 262, 383
FLAGS = ("monitored", "reportAdded", "reportRemoved", "toEventLog", "toMail", "toPopup")
SLOT_SIZE = 21


def field(data, at, size):
    return data[at:at + size].split(b"\0", 1)[0].decode("latin-1")


def record(mail_to, popup_to):
    mail = mail_to.encode("latin-1")
    popup = popup_to.encode("latin-1")
    if len(mail) >= MAILTO_SIZE or len(popup) >= POPUPTO_SIZE:
        sys.exit("demo-view: recipient list too long for the record")
    data = bytes([1] * len(FLAGS)) + mail.ljust(MAILTO_SIZE, b"\0") + popup.ljust(POPUPTO_SIZE, b"\0")
    assert len(data) == RECORD_SIZE
    print(data.hex().upper())


def decode_record(text):
    data = bytes.fromhex(text)
    print("%d bytes" % len(data))
    if len(data) != RECORD_SIZE:
        sys.exit("demo-view: a group record has %d bytes" % RECORD_SIZE)
    print("  ".join("%s=%d" % (name, data[i]) for i, name in enumerate(FLAGS)))
    mail = field(data, MAILTO_AT, MAILTO_SIZE)
    print('mailTo  = "%s"%s' % (mail, "   (empty: the \"Mail To\" setting applies)" if not mail else ""))
    print('popupTo = "%s"' % field(data, POPUPTO_AT, POPUPTO_SIZE))


def unescape(text):
    """Undoes Wine's debugstr_w escapes."""
    out, i = [], 0
    simple = {"n": "\n", "r": "", "t": "\t", "\\": "\\", '"': '"', "0": ""}
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n in simple:
                out.append(simple[n])
                i += 2
                continue
            if n == "x" and re.match(r"[0-9a-fA-F]{4}", text[i + 2:i + 6]):
                out.append(chr(int(text[i + 2:i + 6], 16)))
                i += 6
                continue
        out.append(c)
        i += 1
    return "".join(out)


EVENT_LINE = re.compile(r'^[0-9a-f]+:(trace|warn|err):eventlog:ReportEventW L"(.*)"(\.\.\.)?$')
EVENT_KINDS = {"trace": "Information", "warn": "Warning", "err": "Error"}


def events(path, offset):
    with open(path, "rb") as f:
        f.seek(offset)
        text = f.read().decode("utf-8", "replace")
    for line in text.splitlines():
        m = EVENT_LINE.match(line)
        if not m:
            continue
        body = unescape(m.group(2)).rstrip("\n").split("\n")
        cut = " [cut by Wine]" if m.group(3) else ""
        print("%s, source Tessaly:%s" % (EVENT_KINDS[m.group(1)], cut))
        for part in body:
            print("  | " + part)


def cache(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 4:
        sys.exit("demo-view: %s is too short for a cache file" % path)
    count = struct.unpack_from("<I", data)[0]
    names = [field(data, 4 + SLOT_SIZE * i, SLOT_SIZE) for i in range(count)
             if 4 + SLOT_SIZE * (i + 1) <= len(data)]
    print("%d bytes = 4-byte count %d + %d slots of %d bytes: %s"
          % (len(data), count, len(names), SLOT_SIZE, ", ".join(names)))


SINK_LINES = re.compile(r"^(X-Client-|X-Helo-|X-Mail-|X-Rcpt-|Received:|\s)")


def mail(path):
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").replace("\r\n", "\n").split("\n")
    head_end = lines.index("") if "" in lines else len(lines)
    head = [line for line in lines[:head_end] if not SINK_LINES.match(line)]
    body = lines[head_end + 1:]
    while body and not body[-1].strip():
        body.pop()
    for line in head + [""] + body:
        print(line)


def main(argv):
    if len(argv) == 4 and argv[1] == "record":
        record(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "decode-record":
        decode_record(argv[2])
    elif len(argv) == 4 and argv[1] == "events":
        events(argv[2], int(argv[3]))
    elif len(argv) == 3 and argv[1] == "cache":
        cache(argv[2])
    elif len(argv) == 3 and argv[1] == "mail":
        mail(argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
