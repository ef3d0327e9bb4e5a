"""Outlook .msg files against readers nobody here wrote: python3-olefile
reads the compound files directly, msgconvert (Email::Outlook::Message)
turns them into mails. What we read from the test files must be what
olefile reads, and the files our writer makes must open in both with the
same subject, body and attachments."""
import email
import email.policy
import glob
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import olefile

BUILD = os.environ.get("PELL_BUILD_DIR", "build")
INSPECT = os.path.join(BUILD, "src", "mailinspect", "mailinspect")
TESTDATA = os.environ.get("PELL_TESTDATA_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))
MSG_FILES = sorted(f for f in glob.glob(os.path.join(TESTDATA, "msg", "*.msg"))
                   if not os.path.basename(f).startswith("clusterfuzz"))
BROKEN_FILES = sorted(glob.glob(os.path.join(TESTDATA, "msg", "clusterfuzz*.msg")))


def inspect(path, save_as=None):
    args = [INSPECT, "--outlook", path] + (["--save-msg", save_as] if save_as else [])
    out = subprocess.run(args, capture_output=True, timeout=120)
    if out.returncode != 0:
        raise AssertionError(f"mailinspect failed on {path}: {out.stderr.decode(errors='replace')}")
    return json.loads(out.stdout)


def ole_text(ole, storage, prop_id):
    """A string property as olefile finds it: Unicode stream, else 8-bit."""
    for suffix, codec in (("001F", "utf-16-le"), ("001E", "latin-1")):
        name = f"{storage}__substg1.0_{prop_id}{suffix}"
        if ole.exists(name):
            text = ole.openstream(name).read().decode(codec, errors="replace")
            return text.split("\0", 1)[0]
    return ""


def ole_message(ole, storage=""):
    """Subject, body and (name, sha256) of the by-value attachments."""
    attachments = []
    prefix = storage + "__attach_version1.0_#"
    entries = {"/".join(e[:len(storage.split("/"))]) for e in ole.listdir(streams=True, storages=True)
               if "/".join(e).startswith(prefix)}
    for attach in sorted(e for e in entries if "/" not in e[len(storage):]):
        path = attach + "/"
        name = ole_text(ole, path, "3707") or ole_text(ole, path, "3704")
        data_stream = path + "__substg1.0_37010102"
        if ole.exists(data_stream):
            attachments.append((name, hashlib.sha256(ole.openstream(data_stream).read()).hexdigest()))
    return {"subject": ole_text(ole, storage, "0037"), "body": ole_text(ole, storage, "1000"),
            "attachments": attachments}


def our_message(j):
    return {"subject": j["subject"], "body": j["body"],
            "attachments": [(a["longFilename"] or a["filename"], a["sha256"]) for a in j["attachments"] if "sha256" in a]}


class ReadingMatchesOlefile(unittest.TestCase):
    def test_every_test_file_reads_as_olefile_reads_it(self):
        self.assertGreater(len(MSG_FILES), 30)
        for path in MSG_FILES:
            with self.subTest(os.path.basename(path)):
                ours = our_message(inspect(path))
                with olefile.OleFileIO(path) as ole:
                    theirs = ole_message(ole)
                self.assertEqual(theirs["subject"], ours["subject"])
                self.assertEqual(theirs["body"].replace("\r", ""), ours["body"].replace("\r", ""))
                self.assertEqual(sorted(theirs["attachments"]), sorted(ours["attachments"]))

    def test_fuzzer_made_files_end_in_a_message_or_a_reason(self):
        for path in BROKEN_FILES:
            with self.subTest(os.path.basename(path)):
                out = subprocess.run([INSPECT, "--outlook", path], capture_output=True, timeout=60)
                self.assertIn(out.returncode, (0, 1))
                if out.returncode:
                    self.assertIn(os.path.basename(path).encode(), out.stderr)


class WrittenFilesOpenElsewhere(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_rewritten_files_keep_subject_body_attachments_and_pass_olefile_checks(self):
        for path in MSG_FILES:
            with self.subTest(os.path.basename(path)):
                out = os.path.join(self.dir, "out.msg")
                original = inspect(path, save_as=out)
                # Structural defects raise instead of being glossed over.
                with olefile.OleFileIO(out, raise_defects=olefile.DEFECT_INCORRECT) as ole:
                    theirs = ole_message(ole)
                    names = {"/".join(entry) for entry in ole.listdir()}
                    for name in names:
                        self.assertEqual(ole.get_size(name), len(ole.openstream(name).read()), name)
                    # The layout of an Outlook message: property streams of the
                    # right header sizes, the named-property mapping.
                    self.assertEqual(0, (ole.get_size("__properties_version1.0") - 32) % 16)
                    for stream in ("__substg1.0_00020102", "__substg1.0_00030102", "__substg1.0_00040102"):
                        self.assertIn("__nameid_version1.0/" + stream, names)
                    for name in names:
                        if name.endswith("__properties_version1.0") and name.count("/") == 1:
                            self.assertEqual(0, (ole.get_size(name) - 8) % 16, name)
                self.assertEqual(our_message(original), theirs)
                again = inspect(out)
                self.assertEqual(our_message(original), our_message(again))
                self.assertEqual(len(original["recipients"]), len(again["recipients"]))

    def converted(self, path):
        """What msgconvert makes of a .msg file: subject, plain body and the
        attachments (name, SHA-256) it carries as files."""
        eml = os.path.join(self.dir, "converted.eml")
        subprocess.run(["msgconvert", "--outfile", eml, path], check=True, capture_output=True, timeout=120)
        with open(eml, "rb") as f:
            mail = email.message_from_binary_file(f, policy=email.policy.default)
        body = mail.get_body(preferencelist=("plain",))
        files = []
        for part in mail.walk():
            payload = part.get_payload(decode=True) if not part.is_multipart() else None
            if part.get_filename() and isinstance(payload, bytes):
                files.append((part.get_filename(), hashlib.sha256(payload).hexdigest()))
        return {"subject": str(mail["subject"] or ""),
                "body": body.get_content().replace("\r", "").strip() if body else "",
                "attachments": sorted(files)}

    def test_msgconvert_makes_the_same_mail_of_our_file_as_of_the_original(self):
        if not shutil.which("msgconvert"):
            self.fail("msgconvert missing: scripts/install-deps test installs libemail-outlook-message-perl")
        samples = ["attachment_test_msg.msg", "quick.msg", "simple_test_msg.msg", "example_received_unicode.msg",
                   "attachment_msg_pdf.msg", "58214_with_attachment.msg", "cyrillic_message.msg"]
        for sample in samples:
            with self.subTest(sample):
                source = os.path.join(TESTDATA, "msg", sample)
                written = os.path.join(self.dir, "written.msg")
                original = inspect(source, save_as=written)
                theirs, ours = self.converted(source), self.converted(written)
                self.assertEqual(theirs, ours)
                # And it is the message itself, not two equally empty results.
                self.assertEqual(bool(original["subject"]), bool(ours["subject"]))
                self.assertEqual(bool(original["body"].strip()), bool(ours["body"]))
                expected = sorted((a["longFilename"] or a["filename"], a["sha256"])
                                  for a in original["attachments"] if "sha256" in a)
                for item in expected:
                    self.assertIn(item, ours["attachments"])

if __name__ == "__main__":
    unittest.main()
