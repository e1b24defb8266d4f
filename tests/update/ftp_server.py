#!/usr/bin/python3
"""Local FTP server of the updater tests (pyftpdlib).

User "update" with an empty password, home --root, read-only; passive and active mode.
Prints "PORT <n>" once it listens. Every command goes to --log as "CMD arg". The first
RETR of each file named with --fail-once is refused with 451, later ones succeed.
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--fail-once", action="append", default=[])
    args = ap.parse_args()
    logging.basicConfig(level=logging.CRITICAL)
    failed = set()

    authorizer = DummyAuthorizer()
    authorizer.add_user("update", "", args.root, perm="elr")

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            with open(args.log, "a") as log:
                log.write("%s %s\n" % (cmd, arg or ""))
            return super().pre_process_command(line, cmd, arg)

        def ftp_RETR(self, file):
            name = os.path.basename(file)
            if name in args.fail_once and name not in failed:
                failed.add(name)
                self.respond("451 Requested action aborted: local error in processing.")
                return
            return super().ftp_RETR(file)

    Handler.authorizer = authorizer
    Handler.banner = "KLV05 test server"
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
