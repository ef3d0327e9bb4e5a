"""Our mail parser and composer against Python's email package, a reader
nobody here wrote: generated mails must decode to byte-identical payloads,
and mails we compose must read back the same in Python."""
import email
import email.header
import email.policy
import hashlib
import json
import os
import random
import subprocess
import tempfile
import unittest
import email.encoders
import email.utils
from email.message import Message
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.image import MIMEImage
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

BUILD = os.environ.get("PELL_BUILD_DIR", "build")
INSPECT = os.path.join(BUILD, "src", "mailinspect", "mailinspect")
COMPOSE = os.path.join(BUILD, "src", "mailinspect", "mailcompose")
TESTDATA = os.environ.get("PELL_TESTDATA_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))


def inspect(data: bytes) -> dict:
    with tempfile.NamedTemporaryFile(suffix=".eml") as f:
        f.write(data)
        f.flush()
        out = subprocess.run([INSPECT, f.name], check=True, capture_output=True, timeout=60)
    return json.loads(out.stdout)


def our_leaves(part: dict) -> list:
    """(type, sha256, length) of every leaf in reading order; the empty
    preamble child our parser keeps for a multipart is left out."""
    if "embedded" in part:
        return our_leaves(part["embedded"]["root"])
    children = part["children"]
    if part["type"] == "multipart":
        children = [c for c in children
                    if not (c["type"] == "" and c["bodyLength"] == 0 and not c["children"])]
        out = []
        for c in children:
            out.extend(our_leaves(c))
        return out
    return [(part["type"] + "/" + part["subtype"], part["bodySha256"], part["bodyLength"])]


def python_leaves(msg: Message) -> list:
    if msg.get_content_type() == "message/rfc822":
        return python_leaves(msg.get_payload()[0])
    if msg.is_multipart():
        out = []
        for p in msg.get_payload():
            out.extend(python_leaves(p))
        return out
    payload = msg.get_payload(decode=True) or b""
    return [(msg.get_content_type(), hashlib.sha256(payload).hexdigest(), len(payload))]


def generated_mails(rng: random.Random):
    """Varied mails built with Python's own generator."""
    def latin1_text(n):
        words = ["Fax", "Gr\xfc\xdfe", "an", "M\xfcller", "=", "Preis:", "100%", "caf\xe9", "\xe4\xf6\xfc"]
        return " ".join(rng.choice(words) for _ in range(n))

    def random_bytes(n):
        return bytes(rng.getrandbits(8) for _ in range(n))

    mails = []
    # multipart/mixed: quoted-printable text and a binary base64 attachment.
    m = MIMEMultipart("mixed")
    m["Subject"] = email.header.Header(latin1_text(4), "iso-8859-1").encode()
    m["From"] = '"%s" <j@example.org>' % email.header.Header("J\xfcrgen", "iso-8859-1").encode()
    m["To"] = "fax@example.org"
    m.attach(MIMEText(latin1_text(300) + "\n" + latin1_text(40), "plain", "iso-8859-1"))
    att = MIMEApplication(random_bytes(5000), "pdf")
    att.add_header("Content-Disposition", "attachment", filename="bericht.pdf")
    m.attach(att)
    mails.append(("mixed-qp-base64", m))
    # multipart/alternative inside mixed, with an 8-bit body.
    m = MIMEMultipart("mixed")
    m["Subject"] = "alternative"
    alt = MIMEMultipart("alternative")
    plain = Message()
    plain["Content-Type"] = 'text/plain; charset="iso-8859-1"'
    plain["Content-Transfer-Encoding"] = "8bit"
    plain.set_payload(latin1_text(50).encode("latin-1").decode("ascii", "surrogateescape"))
    alt.attach(plain)
    alt.attach(MIMEText("<p>" + latin1_text(20) + "</p>", "html", "utf-8"))
    m.attach(alt)
    m.attach(MIMEApplication(random_bytes(1), "octet-stream"))
    mails.append(("alternative-8bit", m))
    # multipart/related with a cid image.
    m = MIMEMultipart("related", type="text/html")
    m["Subject"] = "related"
    m.attach(MIMEText('<img src="cid:logo@x">', "html", "us-ascii"))
    img = MIMEImage(b"\x89PNG\r\n\x1a\n" + random_bytes(3000), "png")
    img.add_header("Content-ID", "<logo@x>")
    m.attach(img)
    mails.append(("related-cid", m))
    # message/rfc822 attachment holding its own multipart.
    inner = MIMEMultipart("mixed")
    inner["Subject"] = "inner mail"
    inner.attach(MIMEText(latin1_text(30), "plain", "iso-8859-1"))
    inner.attach(MIMEApplication(random_bytes(777), "octet-stream"))
    m = MIMEMultipart("mixed")
    m["Subject"] = "forward"
    m.attach(MIMEText("see attached", "plain", "us-ascii"))
    m.attach(MIMEMessage(inner))
    mails.append(("rfc822-attachment", m))
    # RFC 2047 name parameter and sizes around the base64 line length.
    m = MIMEMultipart("mixed")
    m["Subject"] = "names"
    for size in (0, 1, 2, 3, 56, 57, 58, 100000):
        part = MIMEBase("application", "octet-stream")
        part.set_payload(random_bytes(size))
        email.encoders.encode_base64(part)
        part.set_param("name", "=?iso-8859-1?Q?R=E4ng_" + str(size) + ".bin?=")
        m.attach(part)
    mails.append(("base64-sizes", m))
    # A single-part quoted-printable mail.
    m = MIMEText(latin1_text(200), "plain", "iso-8859-1")
    m["Subject"] = "single"
    mails.append(("single-qp", m))
    return mails


class AgainstPythonEmail(unittest.TestCase):
    def test_generated_mails_decode_like_python(self):
        rng = random.Random(4711)
        for name, msg in generated_mails(rng):
            for policy in (email.policy.SMTP, email.policy.compat32):
                with self.subTest(mail=name, linesep=repr(policy.linesep)):
                    data = msg.as_bytes(policy=policy)
                    ours = inspect(data)
                    theirs = email.message_from_bytes(data, policy=email.policy.compat32)
                    self.assertEqual(our_leaves(ours["root"]), python_leaves(theirs))
                    subject = str(email.header.make_header(email.header.decode_header(theirs["Subject"])))
                    self.assertEqual(ours["subject"], subject)

    def test_rfc2047_names_and_sender(self):
        rng = random.Random(1)
        mails = dict(generated_mails(rng))
        ours = inspect(mails["base64-sizes"].as_bytes(policy=email.policy.SMTP))
        names = [c.get("name") for c in ours["root"]["children"] if c["type"]]
        self.assertEqual(names, ["R\xe4ng %d.bin" % s for s in (0, 1, 2, 3, 56, 57, 58, 100000)])
        ours = inspect(mails["mixed-qp-base64"].as_bytes(policy=email.policy.SMTP))
        self.assertEqual(ours["from"], {"name": "J\xfcrgen", "address": "j@example.org"})
        attachment = ours["root"]["children"][-1]
        self.assertEqual(attachment["filename"], "bericht.pdf")

    def test_corpus_base64_attachments_hash_like_python(self):
        # mailinspect's SHA-256 of a base64 attachment is that of Python's payload.
        path = os.path.join(TESTDATA, "mime", "multipart-related-mhtml.txt")
        with open(path, "rb") as f:
            data = f.read()
        ours = our_leaves(inspect(data)["root"])
        png = hashlib.sha256(email.message_from_bytes(data).get_payload()[0].get_payload(decode=True)).hexdigest()
        self.assertIn(("image/png", png, 889), ours)

    def test_composed_mail_reads_back_in_python(self):
        rng = random.Random(99)
        attachment = bytes(rng.getrandbits(8) for _ in range(10000))
        with tempfile.TemporaryDirectory() as tmp:
            blob = os.path.join(tmp, "fax.pdf")
            with open(blob, "wb") as f:
                f.write(attachment)
            spec = {
                "from": {"name": "Anna", "address": "anna@example.org"},
                "to": [{"name": "Fax", "address": "0301234@fax"}, {"name": "", "address": "b@example.org"}],
                "subject": "Gr\u00fc\u00dfe an alle",
                "text": "Hallo = Welt\r\nZeile \u00e4\r\n",
                "attachments": [{"type": "application/pdf", "name": "fax.pdf", "file": blob}],
            }
            spec_path = os.path.join(tmp, "spec.json")
            with open(spec_path, "w") as f:
                json.dump(spec, f)
            for variant in ([], ["--transport"]):
                with self.subTest(variant=variant):
                    out = subprocess.run([COMPOSE] + variant + [spec_path], check=True, capture_output=True,
                                         timeout=60).stdout
                    msg = email.message_from_bytes(out, policy=email.policy.compat32)
                    self.assertEqual(msg["Mime-Version"], "1.0")
                    self.assertEqual(msg["From"], '"Anna" <anna@example.org>')
                    # Two recipients on one To line with a tab continuation and no comma:
                    # Python sees one header holding both.
                    self.assertEqual(msg.get_all("To"), ['"Fax" <0301234@fax>\r\n\t<b@example.org>'])
                    subject = str(email.header.make_header(email.header.decode_header(msg["Subject"])))
                    self.assertEqual(subject, "Gr\u00fc\u00dfe an alle")
                    self.assertTrue(msg["Subject"].startswith("=?iso-8859-1?Q?"))
                    self.assertEqual(msg.get_content_type(), "multipart/mixed")
                    parts = msg.get_payload()
                    # Our composer opens the body with its delimiter twice; our own
                    # parser reads an empty first part there, Python skips it.
                    self.assertEqual(len(parts), 2)
                    self.assertEqual(parts[0].get_content_charset(), "iso-8859-1")
                    self.assertEqual(parts[0].get_payload(decode=True), "Hallo = Welt\r\nZeile \u00e4\r\n".encode("latin-1"))
                    self.assertEqual(parts[1].get_filename(), "fax.pdf")
                    self.assertEqual(parts[1].get_payload(decode=True), attachment)
                    mailer = "Brimvale" if variant else "DORVEX Zavozered beta 0.9 based on tessa"
                    self.assertEqual(msg["X-Mailer"], mailer)


if __name__ == "__main__":
    unittest.main()
