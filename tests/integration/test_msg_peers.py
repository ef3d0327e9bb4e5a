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
import struct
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


def name_crc(data):
    """CRC-32 as the named-property lookup streams use it ([MS-OXMSG]
    2.2.3.1.2): reflected polynomial 0xEDB88320, started at zero, not
    inverted at the end."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc


def tnef_with_named_properties():
    """A TNEF stream whose message carries a string-named property in
    PS_PUBLIC_STRINGS and a numeric-named one in PSETID_Common."""
    public_strings = bytes.fromhex("2903020000000000c000000000000046")
    common = bytes.fromhex("0820060000000000c000000000000046")
    name = "Fax-Reference".encode("utf-16-le") + b"\0\0"
    text = "K-2026-118".encode("utf-16-le") + b"\0\0"

    def padded(data):
        return data + b"\0" * (-len(data) % 4)
    props = struct.pack("<I", 2)
    props += struct.pack("<I", 0x8001001F) + public_strings + struct.pack("<II", 1, len(name)) + padded(name)
    props += struct.pack("<II", 1, len(text)) + padded(text)
    props += struct.pack("<I", 0x80020003) + common + struct.pack("<II", 0, 0x8520) + struct.pack("<i", 42)

    def attribute(level, tag, data):
        return struct.pack("<BII", level, tag, len(data)) + data + struct.pack("<H", sum(data) & 0xFFFF)
    return (struct.pack("<IH", 0x223E9F78, 1) + attribute(1, 0x00018004, b"Named\0") +
            attribute(1, 0x00069003, props))


def ole_codepage(ole, storage):
    """The Python codec of the message's 8-bit strings: its
    PR_MESSAGE_CODEPAGE ([MS-OXMSG] property stream after a 32-byte header
    at the top, 24 in an embedded message), else Latin-1, as mailinspect
    shows bytes it has no code page for."""
    name = storage + "__properties_version1.0"
    if ole.exists(name):
        data = ole.openstream(name).read()
        for at in range(32 if not storage else 24, len(data) - 15, 16):
            if struct.unpack_from("<I", data, at)[0] == 0x3FFD0003:
                return f"cp{struct.unpack_from('<I', data, at + 8)[0]}"
    return "latin-1"


def ole_text(ole, storage, prop_id, eight_bit):
    """A string property as olefile finds it: Unicode stream, else 8-bit."""
    for suffix, codec in (("001F", "utf-16-le"), ("001E", eight_bit)):
        name = f"{storage}__substg1.0_{prop_id}{suffix}"
        if ole.exists(name):
            text = ole.openstream(name).read().decode(codec, errors="replace")
            return text.split("\0", 1)[0]
    return ""


def ole_message(ole, storage=""):
    """Subject, body and (name, sha256) of the by-value attachments."""
    codec = ole_codepage(ole, storage)  # attachments are in their message's
    attachments = []
    prefix = storage + "__attach_version1.0_#"
    entries = {"/".join(e[:len(storage.split("/"))]) for e in ole.listdir(streams=True, storages=True)
               if "/".join(e).startswith(prefix)}
    for attach in sorted(e for e in entries if "/" not in e[len(storage):]):
        path = attach + "/"
        name = ole_text(ole, path, "3707", codec) or ole_text(ole, path, "3704", codec)
        data_stream = path + "__substg1.0_37010102"
        if ole.exists(data_stream):
            attachments.append((name, hashlib.sha256(ole.openstream(data_stream).read()).hexdigest()))
    return {"subject": ole_text(ole, storage, "0037", codec), "body": ole_text(ole, storage, "1000", codec),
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

    def test_named_properties_we_write_are_found_by_name_through_the_lookup_streams(self):
        source = os.path.join(self.dir, "named.tnef")
        with open(source, "wb") as f:
            f.write(tnef_with_named_properties())
        out = os.path.join(self.dir, "named.msg")
        inspect(source, save_as=out)
        # Our reader finds both again by name.
        named = {(p["named"].get("name") or p["named"].get("id")): p["value"]
                 for p in inspect(out)["properties"] if "named" in p}
        self.assertEqual({"Fax-Reference": "K-2026-118", 0x8520: 42}, named)
        with olefile.OleFileIO(out, raise_defects=olefile.DEFECT_INCORRECT) as ole:
            storage = "__nameid_version1.0/"
            guids = ole.openstream(storage + "__substg1.0_00020102").read()
            entries = ole.openstream(storage + "__substg1.0_00030102").read()
            strings = ole.openstream(storage + "__substg1.0_00040102").read()
            lookup = {}
            for name in ole.listdir():
                if len(name) == 2 and name[0] == storage[:-1] and name[1].startswith("__substg1.0_10"):
                    data = ole.openstream(name).read()
                    lookup[name[1]] = {struct.unpack_from("<II", data, i) for i in range(0, len(data), 8)}
            found = {}
            for at in range(0, len(entries), 8):
                key, info = struct.unpack_from("<II", entries, at)
                index, guid_index, is_string = info >> 16, (info >> 1) & 0x7FFF, info & 1
                guid = {1: "PS_MAPI", 2: "PS_PUBLIC_STRINGS"}.get(guid_index) or \
                    guids[(guid_index - 3) * 16:(guid_index - 2) * 16].hex()
                if is_string:
                    length = struct.unpack_from("<I", strings, key)[0]
                    ident = strings[key + 4:key + 4 + length].decode("utf-16-le")
                    hashed = name_crc(strings[key + 4:key + 4 + length])
                else:
                    ident = hashed = key
                # The entry is in the stream its hash names, and nowhere else.
                stream = f"__substg1.0_{0x1000 + (hashed ^ (guid_index << 1 | is_string)) % 0x1F:04X}0102"
                self.assertIn((hashed, info), lookup.get(stream, set()), ident)
                for other, held in lookup.items():
                    if other != stream:
                        self.assertNotIn((hashed, info), held, ident)
                found[ident] = (guid, 0x8000 + index)
            self.assertEqual("PS_PUBLIC_STRINGS", found["Fax-Reference"][0])
            self.assertEqual("0820060000000000c000000000000046", found[0x8520][0])
            # The values sit under the ids the mapping gives them.
            text_stream = f"__substg1.0_{found['Fax-Reference'][1]:04X}001F"
            self.assertEqual("K-2026-118", ole.openstream(text_stream).read().decode("utf-16-le").rstrip("\0"))
            self.assertEqual(sum(len(v) for v in lookup.values()), len(entries) // 8)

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
