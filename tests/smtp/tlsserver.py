#!/usr/bin/python3
# TLS test servers for the SMTP client: a throwaway certificate authority
# made at each start, and python3-aiosmtpd servers that each show one case.
#   tlsserver.py DIR SUBMIT IMPLICIT UNTRUSTED EXPIRED WRONGNAME NOISSUER NOSTARTTLS FRAGMENT
#                OLDTLS
# (loopback addresses; FRAGMENT is a second name of IMPLICIT's certificate,
# for a relay the tests run there; OLDTLS speaks TLS 1.1 at most), or DIR SUBMIT for the plain and submission servers
# alone (the benchmark). Writes DIR/ca.der (the CA to trust), DIR/ready once
# every server listens, and per server label DIR/<label>.log (one line per
# command: "<connection> <VERB> [mechanism]", never credentials) and
# DIR/<label>.<connection>.eml (the message as received) with .env beside it.
# Accepts user "alert" with password "Secret-Pa55"; user "busy" gets 454.
import asyncio
import datetime
import ipaddress
import itertools
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID, ExtendedKeyUsageOID

USER = b"alert"
PASSWORD = b"Secret-Pa55"
NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)


def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def make_ca(label, issuer=None):
    # RSA for every signature the client's crypt32 checks: Wine's fails
    # each ECDSA signature whose r or s is shorter than 32 bytes (about one
    # in 70) as "not valid". The leaves' own keys stay ECDSA: the TLS stack
    # checks those.
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    signer_key, signer_name = (issuer[1], issuer[0].subject) if issuer else (key, name(label))
    cert = (x509.CertificateBuilder().subject_name(name(label)).issuer_name(signer_name)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(NOW - DAY).not_valid_after(NOW + 30 * DAY)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                           critical=True)
            .sign(signer_key, hashes.SHA256()))
    return cert, key


def make_leaf(host, issuer, before=NOW - DAY, after=NOW + 30 * DAY, also=()):
    key = ec.generate_private_key(ec.SECP256R1())
    sans = []
    for each in (host,) + tuple(also):
        sans.append(x509.DNSName(each))
        try:
            sans.append(x509.IPAddress(ipaddress.ip_address(each)))
        except ValueError:
            pass
    cert = (x509.CertificateBuilder().subject_name(name(host)).issuer_name(issuer[0].subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(before).not_valid_after(after)
            .add_extension(x509.SubjectAlternativeName(sans), critical=False)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .sign(issuer[1], hashes.SHA256()))
    return cert, key


def context(directory, label, leaf, chain=(), newest=None):
    """A server context that sends the leaf and the given issuers."""
    pem = os.path.join(directory, label + ".pem")
    with open(pem, "wb") as f:
        f.write(leaf[1].private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        for cert in (leaf[0],) + tuple(chain):
            f.write(cert.public_bytes(serialization.Encoding.PEM))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(pem)
    if newest:
        # Old protocols need the lowest security level of OpenSSL 3.
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = newest
    os.unlink(pem)  # the key lives in memory only from here on
    return ctx


class Recorder:
    """aiosmtpd handler: keeps each message whole, with its envelope."""

    def __init__(self, directory, label):
        self.directory = directory
        self.label = label

    async def handle_DATA(self, server, session, envelope):
        base = os.path.join(self.directory, "%s.%d" % (self.label, session.tsly_id))
        with open(base + ".env", "w") as f:
            f.write("from %s\n" % envelope.mail_from)
            for rcpt in envelope.rcpt_tos:
                f.write("rcpt %s\n" % rcpt)
            login = session.login_data.decode() if session.login_data else ""
            f.write("login %s\n" % login)
            f.write("tls %s\n" % ("yes" if server._tls_protocol or server.transport.get_extra_info("sslcontext") else "no"))
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".eml.part", base + ".eml")
        return "250 OK"


def authenticator(server, session, envelope, mechanism, data):
    if isinstance(data, LoginPassword) and data.login == b"busy":
        return AuthResult(success=False, handled=False,
                          message="454 4.7.0 Temporary authentication failure")
    ok = isinstance(data, LoginPassword) and data.login == USER and data.password == PASSWORD
    # handled=False: with the default the server would send no reply at all.
    return AuthResult(success=ok, handled=False, auth_data=data)


connections = itertools.count(1)


class LoggedSMTP(SMTP):
    """Writes every command verb it receives to the label's log."""

    def __init__(self, log, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.tsly_log = log
        for verb, method in list(self._smtp_methods.items()):
            self._smtp_methods[verb] = self._logged(verb, method)

    def _logged(self, verb, method):
        async def call(arg):
            entry = verb
            if verb == "AUTH" and arg:
                entry += " " + arg.split()[0].upper()  # the mechanism, never the credentials
            with open(self.tsly_log, "a") as f:
                f.write("%d %s\n" % (self.session.tsly_id, entry))
            return await method(arg)
        return call

    def connection_made(self, transport):
        super().connection_made(transport)
        self.session.tsly_id = next(connections)


async def serve(directory, servers):
    loop = asyncio.get_running_loop()
    for label, host, port, tls, mode, extra in servers:
        log = os.path.join(directory, label + ".log")
        open(log, "w").close()
        handler = Recorder(directory, label)
        kwargs = dict(hostname="tsly-test", authenticator=authenticator, **extra)
        if mode == "starttls":
            kwargs.update(tls_context=tls, auth_require_tls=True)
            ssl_arg = None
        elif mode == "implicit":
            # Only STARTTLS counts as TLS to aiosmtpd: AUTH needs this here.
            kwargs.update(auth_require_tls=False)
            ssl_arg = tls
        else:
            kwargs.update(auth_require_tls=False)
            ssl_arg = None
        factory = (lambda log=log, handler=handler, kwargs=kwargs:
                   LoggedSMTP(log, handler, **kwargs))
        await loop.create_server(factory, host, port, ssl=ssl_arg)
    open(os.path.join(directory, "ready"), "w").close()
    await asyncio.Event().wait()


def main():
    directory = sys.argv[1]
    addresses = sys.argv[2:]
    os.makedirs(directory, exist_ok=True)

    ca = make_ca("Tessaly Test CA")
    other_ca = make_ca("Tessaly Untrusted Test CA")
    intermediate = make_ca("Tessaly Test Intermediate CA", issuer=ca)
    with open(os.path.join(directory, "ca.der"), "wb") as f:
        f.write(ca[0].public_bytes(serialization.Encoding.DER))

    def good(host):
        return context(directory, "leaf-" + host, make_leaf(host, ca))

    submit = addresses[0]
    servers = [
        ("plain", submit, 25, None, "plain", {}),
        ("submit", submit, 587, good(submit), "starttls", {}),
    ]
    if len(addresses) == 1:
        asyncio.run(serve(directory, servers))
        return
    implicit, untrusted, expired, wrongname, noissuer, nostarttls, fragment, oldtls = addresses[1:9]
    servers += [
        ("login", submit, 588, good(submit), "starttls", {"auth_exclude_mechanism": ["PLAIN"]}),
        ("implicit", implicit, 465,
         context(directory, "implicit", make_leaf(implicit, ca, also=(fragment,))), "implicit", {}),
        ("untrusted", untrusted, 587,
         context(directory, "untrusted", make_leaf(untrusted, other_ca), [other_ca[0]]), "starttls", {}),
        ("expired", expired, 587,
         context(directory, "expired", make_leaf(expired, ca, NOW - 60 * DAY, NOW - 30 * DAY)),
         "starttls", {}),
        ("wrongname", wrongname, 587,
         context(directory, "wrongname", make_leaf("mail.wrong.example", ca)), "starttls", {}),
        # The issuer is a real intermediate of the trusted CA, but the server
        # leaves it out: the chain cannot be built up to the root.
        ("noissuer", noissuer, 587,
         context(directory, "noissuer", make_leaf(noissuer, intermediate)), "starttls", {}),
        ("nostarttls", nostarttls, 587, None, "plain", {}),
        ("oldtls", oldtls, 465,
         context(directory, "oldtls", make_leaf(oldtls, ca), newest=ssl.TLSVersion.TLSv1_1),
         "implicit", {}),
    ]
    asyncio.run(serve(directory, servers))


if __name__ == "__main__":
    main()
