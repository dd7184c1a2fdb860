#!/usr/bin/env python3
"""FTP server for the FTP client tests.

Serves one folder with pyftpdlib on a loopback address and a free port, and
prints the port on the first line of its standard output. The user name and
password come from the environment (KESTRO_FTP_TEST_USER,
KESTRO_FTP_TEST_PASSWORD); --rate limits each data connection to that many
bytes per second (0: no limit). Runs until it is terminated.
"""

import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--root", required=True)
    parser.add_argument("--rate", type=int, default=0)
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)

    authorizer = DummyAuthorizer()
    authorizer.add_user(os.environ["KESTRO_FTP_TEST_USER"], os.environ["KESTRO_FTP_TEST_PASSWORD"],
                        args.root, perm="elradfmwMT")

    class Dtp(ThrottledDTPHandler):
        read_limit = args.rate
        write_limit = args.rate

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.dtp_handler = Dtp
    Handler.banner = "Kestro test FTP server ready."
    # A failed login is answered at once, not after pyftpdlib's 3 s pause.
    Handler.auth_failed_timeout = 0.001

    server = FTPServer((args.address, 0), Handler)
    print(server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
