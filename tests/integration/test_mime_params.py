"""Attachment names and types as mail clients write them, read by our parser
(mailinspect) and by Python's email package (policy.default): RFC 2231
continuations and charsets, folded quoted values, quoted-pairs, repeated
parameters, the "name" fallback and parts without Content-Type."""
import email
import email.policy
import hashlib
import json
import subprocess
import tempfile
import unittest
from email.message import EmailMessage

from test_mail_python import INSPECT

PDF = b"%PDF-1.4 test\n"

# Header lines of one part, as clients and hand-written tools send them.
HAND_WRITTEN = [
    "Content-Type: application/pdf;\r\n name=\"=?UTF-8?Q?Angebot_f=C3=BCr_M=C3=BCller_=E2=80=93_Entwurf_=28final=29_20?=\r\n"
    " =?UTF-8?Q?26-12=2Epdf?=\"\r\nContent-Disposition: attachment;\r\n"
    " filename*0*=UTF-8''%41%6E%67%65%62%6F%74%20%66%C3%BC%72%20%4D%C3%BC%6C;\r\n"
    " filename*1*=%6C%65%72%20%E2%80%93%20%45%6E%74%77%75%72%66%20%28%66%69%6E;\r\n"
    " filename*2*=%61%6C%29%20%32%30%32%36%2D%31%32%2E%70%64%66\r\n",
    "Content-Type: image/tiff;\r\n name=\"a very long\r\n test.tif\"\r\nContent-Disposition: attachment;\r\n"
    " filename=\"a very long\r\n test.tif\"\r\n",
    "Content-Type: application/pdf; name=\"=?utf-8?b?w6Rhbg==?=\r\n =?utf-8?b?Lg==?=pdf\"\r\n",
    "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"say \\\"hi\\\".txt\"\r\n",
    "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"first.pdf\"; filename=\"second.doc\"\r\n",
    "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=iso-8859-1'de'M%FCller.pdf\r\n",
    "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*0=\"a very long \";\r\n filename*1=\"name.pdf\"\r\n",
    "Content-Type: application/pdf; name=\"only.pdf\"\r\n",
    "Content-Disposition: attachment; filename=\"x.txt\"\r\n",
    "\r\nno headers at all\r\n",
]

NAMES = [
    "Angebot f\u00fcr M\u00fcller \u2013 Entwurf (final) 2026-12.pdf",
    "Gr\u00fc\u00dfe.pdf",
    "a name long enough that every client folds or splits it into several pieces.pdf",
    "\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb\u540d.doc",
    "plain.tif",
    "semi;colon=equals \"quoted\".pdf",
]


def inspect(data: bytes) -> dict:
    with tempfile.NamedTemporaryFile(suffix=".eml") as f:
        f.write(data)
        f.flush()
        out = subprocess.run([INSPECT, f.name], check=True, capture_output=True, timeout=60)
    return json.loads(out.stdout)


def hand_written_mail(headers: str) -> bytes:
    body = "" if headers.startswith("\r\n") else "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQgdGVzdAo=\r\n"
    return ("From: a@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
            "--b\r\n" + headers + body + "--b--\r\n").encode("latin-1")


def generated_mails():
    """Each name attached by Python's generator, written both ways it can."""
    for name in NAMES:
        for policy in (email.policy.default, email.policy.SMTP.clone(max_line_length=60)):
            m = EmailMessage()
            m["From"] = "a@example.org"
            m["Subject"] = "Fax"
            m.set_content("Hallo\n")
            m.add_attachment(PDF, maintype="application", subtype="octet-stream", filename=name)
            yield name, m.as_bytes(policy=policy)


def our_parts(part: dict) -> list:
    if part["type"] == "multipart":
        out = []
        for c in part["children"]:
            if c["type"] in ("", "this") or (c["type"] != "multipart" and not c["subtype"]):
                continue  # the preamble: no body part
            out.extend(our_parts(c))
        return out
    return [(part["type"] + "/" + part["subtype"], part.get("filename") or part.get("name"), part["bodySha256"])]


def python_parts(msg) -> list:
    if msg.is_multipart():
        out = []
        for p in msg.get_payload():
            out.extend(python_parts(p))
        return out
    payload = msg.get_payload(decode=True) or b""
    return [(msg.get_content_type(), msg.get_filename(), hashlib.sha256(payload).hexdigest())]


class ParametersLikePython(unittest.TestCase):
    def check(self, data: bytes):
        theirs = python_parts(email.message_from_bytes(data, policy=email.policy.default))
        ours = our_parts(inspect(data)["root"])
        self.assertEqual(ours, theirs)

    def test_hand_written_headers(self):
        for headers in HAND_WRITTEN:
            with self.subTest(headers=headers):
                self.check(hand_written_mail(headers))

    def test_names_as_pythons_generator_writes_them(self):
        for name, data in generated_mails():
            with self.subTest(name=name, data=data[:400]):
                self.check(data)

    def test_invalid_utf8_in_header_words_is_shown_not_fatal(self):
        cases = [
            ("surrogate", "=?utf-8?B?7aCA?=", "\u00ed\u00a0\u0080"),
            ("overlong", "=?utf-8?Q?=C0=AF?=", "\u00c0\u00af"),
            ("beyond U+10FFFF", "=?utf-8?Q?=F4=90=80=80?=", "\u00f4\u0090\u0080\u0080"),
            ("cut short", "=?utf-8?Q?ab=E2=82?=", "ab\u00e2\u0082"),
            ("valid stays", "=?utf-8?Q?=E2=82=AC?=", "\u20ac"),
        ]
        for label, word, shown in cases:
            with self.subTest(label):
                ours = inspect(("From: a@example.org\r\nSubject: " + word + "\r\n\r\nbody\r\n").encode())
                self.assertEqual(ours["subject"], shown)


if __name__ == "__main__":
    unittest.main()
