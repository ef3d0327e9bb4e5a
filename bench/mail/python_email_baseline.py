#!/usr/bin/env python3
"""Baseline for bench/mail: Python's email package parsing and decoding mails
of the same shape as mail_parse_bench (a text part and one base64 attachment;
one 20 MB mail and 10,000 mails of about 4 KB). Mails are written by our
mailcompose, so both parsers read the same kind of text.
Usage: python_email_baseline.py BUILD_DIR"""
import email
import email.policy
import json
import os
import subprocess
import sys
import tempfile
import time


def compose(build, tmp, size, seed):
    blob = os.path.join(tmp, "a%d.bin" % seed)
    with open(blob, "wb") as f:
        f.write(os.urandom(size))
    spec = os.path.join(tmp, "s%d.json" % seed)
    with open(spec, "w") as f:
        json.dump({"from": {"name": "Anna", "address": "anna@example.org"},
                   "to": [{"name": "Fax", "address": "0301234@fax"}], "subject": "Bericht",
                   "text": "Hallo,\r\nanbei der Bericht.\r\n",
                   "attachments": [{"type": "application/pdf", "name": "bericht.pdf", "file": blob}]}, f)
    return subprocess.run([os.path.join(build, "src/mailinspect/mailcompose"), spec],
                          check=True, capture_output=True).stdout


def parse_and_decode(data):
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    total = 0
    for part in msg.walk():
        if not part.is_multipart():
            total += len(part.get_payload(decode=True) or b"")
    return total


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    with tempfile.TemporaryDirectory() as tmp:
        large = compose(build, tmp, 20 << 20, 0)
        small_one = compose(build, tmp, 2500, 1)
    rounds = 3
    start = time.perf_counter()
    for _ in range(rounds):
        parse_and_decode(large)
    seconds = (time.perf_counter() - start) / rounds
    print("python email, 20 MB mail: %.1f MB/s (%.0f ms)" % (len(large) / seconds / 1e6, seconds * 1e3))
    count = 10000
    start = time.perf_counter()
    for _ in range(count):
        parse_and_decode(small_one)
    seconds = time.perf_counter() - start
    print("python email, %d mails of %d bytes: %.0f mails/s, %.1f MB/s" %
          (count, len(small_one), count / seconds, count * len(small_one) / seconds / 1e6))


if __name__ == "__main__":
    main()
