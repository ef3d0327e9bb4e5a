"""TNEF streams against Debian's `tnef` and `ytnef`: the attachments they
extract from each test stream are the ones we read, byte for byte, under
the same names; `tnef`, which extracts everything, finds nothing we miss."""
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("PELL_BUILD_DIR", "build")
INSPECT = os.path.join(BUILD, "src", "mailinspect", "mailinspect")
TESTDATA = os.environ.get("PELL_TESTDATA_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))
STREAMS = sorted(glob.glob(os.path.join(TESTDATA, "tnef", "mimekit", "*.tnef")) +
                 glob.glob(os.path.join(TESTDATA, "tnef", "poi", "*.dat")))
# Both tools keep an OLE object's 16-byte interface id in front of its storage.
OLE_OBJECT = 6
EMBEDDED_MESSAGE = 5
IID_IMESSAGE = bytes.fromhex("0703020000000000c000000000000046")
TNEF_SIGNATURE = bytes.fromhex("789f3e22")


def ours(path):
    out = subprocess.run([INSPECT, "--outlook", path], capture_output=True, timeout=120)
    if out.returncode != 0:
        raise AssertionError(f"{path}: {out.stderr.decode(errors='replace')}")
    j = json.loads(out.stdout)
    return j["attachments"]


def extracted(command, path):
    """(name, bytes) of what a tool writes; its exit code."""
    directory = tempfile.mkdtemp()
    try:
        result = subprocess.run(command + [directory, path], capture_output=True, cwd=directory, timeout=120)
        files = []
        for name in sorted(os.listdir(directory)):
            with open(os.path.join(directory, name), "rb") as f:
                files.append((name, f.read()))
        return files, result.returncode
    finally:
        shutil.rmtree(directory)


def matches(name, data, attachment):
    if (attachment["longFilename"] or attachment["filename"]) != name:
        return False
    digest = hashlib.sha256(data).hexdigest()
    if attachment.get("method") == OLE_OBJECT and len(data) == attachment["size"] + 16:
        digest = hashlib.sha256(data[16:]).hexdigest()
    return digest == attachment["sha256"]


class AgainstPeerTools(unittest.TestCase):
    def compare(self, command, complete):
        self.assertGreater(len(STREAMS), 20)
        for path in STREAMS:
            with self.subTest(os.path.basename(path)):
                everything = ours(path)
                embedded = {a["longFilename"] or a["filename"] for a in everything if a.get("method") == EMBEDDED_MESSAGE}
                attachments = [a for a in everything if "sha256" in a and a.get("method") != EMBEDDED_MESSAGE]
                files, code = extracted(command, path)
                found = set()
                for name, data in files:
                    # `tnef --number-backups` numbers repeated names, our
                    # extraction puts a number in front.
                    base = re.sub(r"\.\d+$", "", name) if command[0] == "tnef" else name
                    if command[0] == INSPECT:
                        base = re.sub(r"^\d+-", "", name)
                    # ytnef turns meeting requests into calendar files of its own.
                    if command[0] == "ytnef" and name.endswith((".ics", ".vcf")):
                        continue
                    if data.startswith(IID_IMESSAGE + TNEF_SIGNATURE):
                        # tnef writes an embedded message as its raw stream; we
                        # read it into a message of its own.
                        self.assertIn(base, embedded)
                        continue
                    hits = [i for i, a in enumerate(attachments) if i not in found and
                            (matches(name, data, a) or matches(base, data, a))]
                    self.assertTrue(hits, f"{command[0]} extracted {name} ({len(data)} bytes) that we do not have")
                    found.add(hits[0])
                # A tool that crashed on a damaged stream is no measure of
                # what the stream holds.
                if complete and code == 0:
                    missing = [a["longFilename"] or a["filename"] for i, a in enumerate(attachments) if i not in found]
                    self.assertEqual([], missing, f"{command[0]} found none of these")

    def test_tnef_extracts_the_same_attachments(self):
        self.compare(["tnef", "--number-backups", "-C"], complete=True)

    def test_our_extraction_writes_every_attachment_we_read(self):
        self.compare([INSPECT, "--outlook", "--extract"], complete=True)

    def test_ytnef_extracts_nothing_we_do_not_have(self):
        self.compare(["ytnef", "-f"], complete=False)


if __name__ == "__main__":
    unittest.main()
