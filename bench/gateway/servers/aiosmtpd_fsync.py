#!/usr/bin/python3
"""Reference server for the SMTP load run: Python aiosmtpd with a handler
that writes each message to <spool>/Incomming and fsyncs it (file and
directory), as a durable spool must. Prints "ready smtp=<port>" and serves
until standard input closes. Usage: aiosmtpd_fsync.py --spool DIR"""
import argparse
import os
import socket
import sys
import threading
import uuid

from aiosmtpd.controller import Controller


class FsyncHandler:
    def __init__(self, directory):
        self.directory = directory

    async def handle_DATA(self, server, session, envelope):
        name = os.path.join(self.directory, "fax_%s.eml" % uuid.uuid4().hex[:8])
        with open(name + ".tmp", "wb") as f:
            f.write(envelope.original_content)
            f.flush()
            os.fsync(f.fileno())
        os.rename(name + ".tmp", name)
        fd = os.open(self.directory, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
        return "250 OK"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--spool", required=True)
    args = parser.parse_args()
    directory = os.path.join(args.spool, "Incomming")
    os.makedirs(directory, exist_ok=True)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    controller = Controller(FsyncHandler(directory), hostname="127.0.0.1", port=port)
    controller.start()
    print("ready smtp=%d pop3=0" % port, flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
