#!/usr/bin/python3
"""A POP3 server for the mail tests, on 127.0.0.1 only.

Serves one mailbox whose messages are the files given with --message (in that order, each
with its UIDL), prints "PORT <n>" once it listens on a free port, writes every command it
receives to <folder>/commands.log (the argument of PASS left out), removes the messages
marked with DELE from the mailbox at QUIT, and ends when its standard input closes (the test
that started it has gone).

  pop3_test_server.py FOLDER [options]
    --tls implicit|starttls|none   TLS right after connect, on STLS (required), or none
    --cert FILE --key FILE --pass PHRASE   server certificate and its encrypted key
    --user NAME --password TEXT    the only credentials accepted
    --message UIDL=FILE            a message of the mailbox (repeatable)
"""

import argparse
import os
import socket
import ssl
import sys
import threading


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--tls", choices=["implicit", "starttls", "none"], default="none")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--pass", dest="passphrase", default=None)
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--message", action="append", default=[])
    return parser.parse_args()


class Mailbox:
    def __init__(self, messages):
        self.lock = threading.Lock()
        self.messages = []  # [uidl, bytes]
        for entry in messages:
            uidl, _, path = entry.partition("=")
            with open(path, "rb") as f:
                self.messages.append([uidl, f.read()])


class Session:
    def __init__(self, args, mailbox, conn, context):
        self.args, self.mailbox, self.conn, self.context = args, mailbox, conn, context
        self.file = conn.makefile("rb")
        self.user = None
        self.authorized = False
        self.deleted = set()

    def send(self, text):
        self.conn.sendall(text.encode() + b"\r\n")

    def log(self, line):
        with open(os.path.join(self.args.folder, "commands.log"), "a") as f:
            f.write(line + "\n")

    def start_tls(self):
        self.file.close()
        self.conn = self.context.wrap_socket(self.conn, server_side=True)
        self.file = self.conn.makefile("rb")

    def visible(self):
        return [(n, m) for n, m in enumerate(self.mailbox.messages, 1) if n not in self.deleted]

    def message(self, arg):
        try:
            n = int(arg)
        except ValueError:
            return None, None
        if n < 1 or n > len(self.mailbox.messages) or n in self.deleted:
            return None, None
        return n, self.mailbox.messages[n - 1]

    def send_multiline(self, lines):
        for line in lines:
            if line.startswith(b"."):
                line = b"." + line
            self.conn.sendall(line + b"\r\n")
        self.conn.sendall(b".\r\n")

    def run(self):
        if self.args.tls == "implicit":
            self.start_tls()
        self.send("+OK test POP3 ready")
        while True:
            raw = self.file.readline()
            if not raw:
                return
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            self.log(verb if verb == "PASS" else line)
            if not self.handle(verb, arg):
                return

    def handle(self, verb, arg):
        secure = isinstance(self.conn, ssl.SSLSocket)
        if verb == "CAPA":
            self.send("+OK")
            for cap in (["STLS"] if self.args.tls == "starttls" and not secure else []) + ["USER", "UIDL"]:
                self.send(cap)
            self.send(".")
        elif verb == "STLS" and self.args.tls == "starttls" and not secure:
            self.send("+OK begin TLS")
            self.start_tls()
        elif verb == "QUIT":
            with self.mailbox.lock:
                if self.authorized:
                    for n in sorted(self.deleted, reverse=True):
                        del self.mailbox.messages[n - 1]
            self.send("+OK bye")
            return False
        elif not self.authorized:
            if self.args.tls != "none" and not secure:
                self.send("-ERR TLS first")
            elif verb == "USER":
                self.user = arg
                self.send("+OK")
            elif verb == "PASS" and self.user == self.args.user and arg == self.args.password:
                self.authorized = True
                self.send("+OK logged in")
            else:
                self.send("-ERR denied")
        elif verb == "STAT":
            msgs = self.visible()
            self.send(f"+OK {len(msgs)} {sum(len(m[1]) for _, m in msgs)}")
        elif verb in ("LIST", "UIDL"):
            field = (lambda n, m: str(len(m[1]))) if verb == "LIST" else (lambda n, m: m[0])
            if arg:
                n, m = self.message(arg)
                self.send(f"+OK {n} {field(n, m)}" if n else "-ERR no such message")
            else:
                self.send("+OK")
                self.send_multiline([f"{n} {field(n, m)}".encode() for n, m in self.visible()])
        elif verb == "RETR":
            n, m = self.message(arg)
            if not n:
                self.send("-ERR no such message")
            else:
                self.send(f"+OK {len(m[1])} octets")
                body = m[1].replace(b"\r\n", b"\n").split(b"\n")
                if body and body[-1] == b"":
                    body.pop()
                self.send_multiline(body)
        elif verb == "DELE":
            n, _ = self.message(arg)
            if n:
                self.deleted.add(n)
            self.send(f"+OK deleted {n}" if n else "-ERR no such message")
        elif verb in ("NOOP", "RSET"):
            if verb == "RSET":
                self.deleted.clear()
            self.send("+OK")
        else:
            self.send("-ERR unknown command")
        return True


def main():
    args = parse_args()
    os.makedirs(args.folder, exist_ok=True)
    context = None
    if args.tls != "none":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.cert, args.key, password=args.passphrase)
    mailbox = Mailbox(args.message)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print(f"PORT {server.getsockname()[1]}", flush=True)

    def serve(conn):
        try:
            Session(args, mailbox, conn, context).run()
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()

    def accept():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    while sys.stdin.buffer.read1(4096):
        pass


if __name__ == "__main__":
    main()
