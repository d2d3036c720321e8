#!/usr/bin/python3
"""An SMTP server for the mail tests, on 127.0.0.1 only.

Prints "PORT <n>" once it listens on a free port, stores every accepted message as
<n>.eml in the mail folder (with <n>.env holding the envelope sender and recipients), writes
the command verbs it receives to <mail folder>/commands.log, and ends when its standard input
closes (the test that started it has gone).

  smtp_test_server.py MAILFOLDER [options]
    --tls implicit|starttls|none   TLS right after connect, on STARTTLS (required), or none
    --cert FILE --key FILE --pass PHRASE   server certificate and its encrypted key
    --client-ca FILE               require a client certificate signed by this CA
    --user NAME --password TEXT    AUTH required, with these credentials only
    --no-plain                     AUTH offered by LOGIN only
    --cram-md5                     AUTH offered by CRAM-MD5 and LOGIN, without PLAIN
    --reject-rcpt CODE             answer every RCPT TO with CODE (e.g. 550)
    --exit-in-data                 end the process when the message has arrived, before replying
"""

import argparse
import asyncio
import functools
import hmac
import logging
import os
import ssl
import sys
import time
import warnings

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword, auth_mechanism


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("mailfolder")
    parser.add_argument("--tls", choices=["implicit", "starttls", "none"], default="none")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--pass", dest="passphrase", default=None)
    parser.add_argument("--client-ca")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--no-plain", action="store_true")
    parser.add_argument("--cram-md5", action="store_true")
    parser.add_argument("--reject-rcpt", type=int)
    parser.add_argument("--exit-in-data", action="store_true")
    return parser.parse_args()


def tls_context(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key, password=args.passphrase)
    if args.client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(cafile=args.client_ca)
    return context


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.args.reject_rcpt:
            return f"{self.args.reject_rcpt} 5.1.1 <{address}>: Recipient address rejected"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.exit_in_data:
            os._exit(0)
        self.count += 1
        base = os.path.join(self.args.mailfolder, str(self.count))
        with open(base + ".eml", "wb") as out:
            out.write(envelope.original_content)
        with open(base + ".env", "w") as out:
            out.write(envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos) + "\n")
        return "250 2.0.0 Ok: queued"


class LoggingSMTP(SMTP):
    """Writes each command verb to commands.log before handling it."""

    def __init__(self, handler, log_path, credentials=None, **kwargs):
        super().__init__(handler, **kwargs)
        self.log_path = log_path
        self.credentials = credentials

    @auth_mechanism("CRAM-MD5")
    async def auth_CRAM_MD5(self, _, args):
        challenge = f"<{os.getpid()}.{time.time_ns()}@mail.test>".encode()
        response = await self.challenge_auth(challenge)
        if response is MISSING or self.credentials is None:
            return AuthResult(success=False)
        user, _, digest = response.partition(b" ")
        name, password = self.credentials
        expected = hmac.new(password.encode(), challenge, "md5").hexdigest().encode()
        return AuthResult(success=user == name.encode() and hmac.compare_digest(digest, expected),
                          handled=False)

    def _log(self, verb):
        with open(self.log_path, "a") as out:
            out.write(verb + "\n")


def logged(verb):
    handle = getattr(SMTP, "smtp_" + verb)

    @functools.wraps(handle)
    async def smtp_verb(self, arg):
        self._log(verb)
        await handle(self, arg)

    return smtp_verb


for _verb in ("EHLO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"):
    setattr(LoggingSMTP, "smtp_" + _verb, logged(_verb))


def main():
    args = parse_args()
    # AUTH without TLS is what the implicit-TLS mode looks like to the library; say nothing.
    warnings.filterwarnings("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    os.makedirs(args.mailfolder, exist_ok=True)
    handler = Handler(args)
    context = tls_context(args) if args.tls != "none" else None

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        return AuthResult(success=ok, handled=False)

    kwargs = dict(hostname="mail.test", decode_data=False)
    if args.user:
        kwargs.update(authenticator=authenticator, auth_required=True,
                      auth_require_tls=(args.tls == "starttls"))
        if args.cram_md5:
            kwargs.update(auth_exclude_mechanism=["PLAIN"])
        else:
            kwargs.update(auth_exclude_mechanism=["PLAIN", "CRAM-MD5"] if args.no_plain
                          else ["CRAM-MD5"])
    if args.tls == "starttls":
        kwargs.update(tls_context=context, require_starttls=True)
    log_path = os.path.join(args.mailfolder, "commands.log")

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        lambda: LoggingSMTP(handler, log_path,
                            credentials=(args.user, args.password) if args.user else None,
                            **kwargs), host="127.0.0.1", port=0,
        ssl=context if args.tls == "implicit" else None))
    port = server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)

    def stdin_closed():
        if not sys.stdin.buffer.read1(4096):
            loop.stop()

    loop.add_reader(sys.stdin.fileno(), stdin_closed)
    loop.run_forever()


if __name__ == "__main__":
    main()
