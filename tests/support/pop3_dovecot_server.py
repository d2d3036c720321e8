#!/usr/bin/python3
"""Dovecot's POP3 server for the mail tests, on 127.0.0.1 only, with a configuration of its
own in the folder given (nothing of /etc/dovecot is read).

Fills one mailbox (a Maildir) with the messages given, starts dovecot in the foreground,
prints "PORT <implicit TLS port> <STLS port>" once both listen, and ends dovecot when its
standard input closes (the test that started it has gone). Logins only over TLS; the
server's log is <folder>/dovecot.log. Run as root, dovecot's own users do the work; run as
another user, everything runs as that user.

  pop3_dovecot_server.py FOLDER --cert FILE --key FILE --pass PHRASE
                         --user NAME --password TEXT [--message NAME=FILE ...]
  The n-th message's UIDL is n in ten digits, ".", and its NAME: "0000000001.first".
"""

import argparse
import ctypes
import grp
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import time


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--pass", dest="passphrase", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--message", action="append", default=[])
    return parser.parse_args()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def main():
    args = parse_args()
    folder = os.path.abspath(args.folder)
    if os.geteuid() == 0:
        internal, login = "dovecot", "dovenull"
    else:
        internal = login = pwd.getpwuid(os.geteuid()).pw_name
    mail_user = pwd.getpwnam(internal)

    home = os.path.join(folder, "home")
    maildir = os.path.join(home, "Maildir")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(maildir, sub), exist_ok=True)
    # The messages are already seen ("cur"), named so that Dovecot keeps their order; the
    # UIDL is the file name without its flags.
    for n, item in enumerate(args.message, 1):
        uidl, path = item.split("=", 1)
        shutil.copyfile(path, os.path.join(maildir, "cur", "%010d.%s:2," % (n, uidl)))
    for name in ("run", "state"):
        os.makedirs(os.path.join(folder, name), exist_ok=True)
    if os.geteuid() == 0:
        for root, dirs, files in os.walk(home):
            for name in dirs + files + [""]:
                os.chown(os.path.join(root, name), mail_user.pw_uid, mail_user.pw_gid)
        os.chmod(folder, 0o755)

    with open(os.path.join(folder, "users"), "w") as out:
        out.write("%s:{PLAIN}%s::::::\n" % (args.user, args.password))
    os.chmod(os.path.join(folder, "users"), 0o644)
    implicit, stls = free_port(), free_port()
    config = os.path.join(folder, "dovecot.conf")
    with open(config, "w") as out:
        out.write(f"""\
base_dir = {folder}/run
state_dir = {folder}/state
instance_name = velmaris-test-{os.getpid()}
log_path = {folder}/dovecot.log
protocols = pop3
listen = 127.0.0.1
default_internal_user = {internal}
default_internal_group = {grp.getgrgid(mail_user.pw_gid).gr_name}
default_login_user = {login}
first_valid_uid = {mail_user.pw_uid}
first_valid_gid = {mail_user.pw_gid}
ssl = required
ssl_cert = <{os.path.abspath(args.cert)}
ssl_key = <{os.path.abspath(args.key)}
ssl_key_password = {args.passphrase}
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes
auth_mechanisms = plain login
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {folder}/users
}}
userdb {{
  driver = static
  args = uid={mail_user.pw_uid} gid={mail_user.pw_gid} home={home}
}}
mail_location = maildir:~/Maildir
pop3_uidl_format = %f
service pop3-login {{
  chroot =
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {stls}
  }}
  inet_listener pop3s {{
    address = 127.0.0.1
    port = {implicit}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
}}
service auth {{
  user = {internal if os.geteuid() != 0 else "root"}
}}
service auth-worker {{
  user = {internal if os.geteuid() != 0 else "root"}
}}
""")
        if os.path.exists("/usr/share/dovecot/dh.pem"):
            out.write("ssl_dh = </usr/share/dovecot/dh.pem\n")

    def die_with_this_script():
        # The test may kill this script outright; dovecot must not outlive it.
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG

    with open(os.path.join(folder, "dovecot.out"), "wb") as out:
        # Not the test's pipes: a test runner waits for them to close.
        dovecot = subprocess.Popen(["/usr/sbin/dovecot", "-F", "-c", config],
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   preexec_fn=die_with_this_script)

    def stop(*_):
        if dovecot.poll() is None:
            dovecot.terminate()
            try:
                dovecot.wait(10)
            except subprocess.TimeoutExpired:
                dovecot.kill()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    deadline = time.monotonic() + 20
    while not (listening(implicit) and listening(stls)):
        if dovecot.poll() is not None or time.monotonic() > deadline:
            sys.stderr.write("pop3_dovecot_server: dovecot did not start\n")
            try:
                sys.stderr.write(open(os.path.join(folder, "dovecot.log")).read())
            except OSError:
                pass
            stop()
        time.sleep(0.05)
    print("PORT %d %d" % (implicit, stls), flush=True)
    sys.stdin.read()
    stop()


if __name__ == "__main__":
    main()
