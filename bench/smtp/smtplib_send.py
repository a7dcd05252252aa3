#!/usr/bin/python3
"""Per-letter delivery time of Python's smtplib, for bench/smtp/run.sh:
   smtplib_send.py HOST COUNT TEXTFILE
sends COUNT letters (one warm-up first), each on its own connection, with
the header block MailSend writes (fresh Date and Message-ID each), the text
and the trailer, and prints "COUNT MS_PER_LETTER"."""
import getpass
import smtplib
import socket
import sys
import time
from email.utils import formatdate, make_msgid

SENDER = "Group Watch <watch@example.com>"
TO = "admin@example.com"
SUBJECT = "Membership change"


def letter(text, host_line):
    head = (f"From: {SENDER}\r\nTo: {TO}\r\nSubject: {SUBJECT}\r\n"
            f"Errors-to: {SENDER}\r\nReply-to: {SENDER}\r\n{host_line}"
            f"X-Sender-Logon: {getpass.getuser()}\r\nX-Original-Sender: {SENDER}\r\n"
            "X-Mailer: Tessaly\r\nX-Mailer-Version: 1.2.b.19990915\r\n"
            f"Date: {formatdate(localtime=True)}\r\nMessage-ID: {make_msgid()}\r\n\r\n")
    trailer = "\r\n" + " " * 80 + "\r\n" + " " * 220 + "\r\n"
    return (head + text + trailer).encode("latin-1")


def send(host, text, host_line):
    with smtplib.SMTP(host, 25) as client:
        client.sendmail("watch@example.com", [TO], letter(text, host_line))


def main():
    host, count, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(path, encoding="latin-1", newline="") as f:
        text = f.read()
    name = socket.gethostname()
    try:
        host_line = f"X-Sender-Host: {socket.gethostbyname_ex(name)[0]} ({socket.gethostbyname(name)})\r\n"
    except OSError:
        host_line = ""
    send(host, text, host_line)
    start = time.perf_counter()
    for _ in range(count):
        send(host, text, host_line)
    spent = time.perf_counter() - start
    print(f"{count} {spent * 1000 / count:.3f}")


main()
