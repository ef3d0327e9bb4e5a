"""faxsim end to end: a job printed to its "FRITZfax" printer with a number
under the hand-over key becomes a journal record "1" and then "2" (or "9"
by the rules); `faxsim receive` adds a record "a". Every journal is checked
with an outside reader (Python's dbfread) and with our own reader."""

import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from pellharness import wait_until as wait_for

try:
    import dbfread
except ImportError:  # Debian's python3-dbfread, when another python3 runs us
    sys.path.append("/usr/lib/python3/dist-packages")
    import dbfread

BUILD = os.environ.get("PELL_BUILD_DIR", "build")
TESTDATA = os.environ.get("PELL_TESTDATA_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))
FAXSIM = os.path.join(BUILD, "src", "faxsim", "faxsim")
PELLPRINT = os.path.join(BUILD, "src", "platform", "print", "pellprint")
PELLREG = os.path.join(BUILD, "src", "platform", "registry", "pellreg")
HANDOVER_KEY = r"HKCU\Software\VB and VBA Program Settings\FRITZ!FAX\PRINT"


def dbfread_records(path, encoding="cp1252"):
    return [dict(r) for r in dbfread.DBF(path, encoding=encoding, load=True)]


def our_records(path, encoding="cp1252"):
    """`faxsim journal`: one line per record, NAME=value per field."""
    out = subprocess.run([FAXSIM, "journal", "--journal", path], check=True,
                         capture_output=True).stdout
    records = []
    for line in out.decode(encoding).splitlines():
        head, *fields = line.split("\t")
        pairs = []
        for field in fields:
            name, _, value = field.partition("=")
            value = (value.replace("\\\\", "\0").replace("\\t", "\t")
                     .replace("\\r", "\r").replace("\\n", "\n").replace("\0", "\\"))
            pairs.append((name, value))
        records.append((head.endswith("*"), pairs))
    return records


def as_our_text(value, field_type):
    """What our reader gives for a value dbfread decoded."""
    if field_type in "CD0":
        if isinstance(value, datetime.date):
            return value.strftime("%Y%m%d")
        return "" if value is None else value
    if field_type == "N":
        return "0" if value is None else str(int(value))
    return ""


class FaxsimCase(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="faxsim")
        self.env = dict(os.environ, HOME=self.home,
                        XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_RUNTIME_DIR=os.path.join(self.home, "run"),
                        TMPDIR=os.path.join(self.home, "tmp"))
        for d in ("data", "config", "run", "tmp"):
            os.makedirs(os.path.join(self.home, d))
        self.journal = os.path.join(self.home, "data", "FRITZ!", "Fax", "FritzFax.dbf")
        self.rules = os.path.join(self.home, "rules")
        self.log = os.path.join(self.home, "faxsim.log")
        self.daemon = None

    def tearDown(self):
        if self.daemon and self.daemon.poll() is None:
            self.daemon.terminate()
            self.daemon.wait(timeout=10)
        shutil.rmtree(self.home, ignore_errors=True)

    def run_tool(self, *args):
        return subprocess.run(list(args), env=self.env, check=True, capture_output=True, text=True)

    def start_faxsim(self, rules):
        with open(self.rules, "w") as f:
            f.write(rules)
        log = open(self.log, "w")
        self.daemon = subprocess.Popen([FAXSIM, "--rules", self.rules, "--msn", "0409999"],
                                       env=self.env, stdout=log, stderr=log)
        log.close()
        wait_for(lambda: "ready" in self.read_log(), what="faxsim ready")

    def read_log(self):
        with open(self.log) as f:
            return f.read()

    def print_document(self, title, number, text="Sehr geehrte Damen und Herren\n"):
        if number is not None:
            self.run_tool(PELLREG, "set", HANDOVER_KEY, title, "sz", number)
        document = os.path.join(self.home, "tmp", title or "untitled.txt")
        with open(document, "w") as f:
            f.write(text)
        self.run_tool(PELLPRINT, "submit", "FRITZfax", document, title)

    def journal_records(self):
        if not os.path.exists(self.journal):
            return []
        return dbfread_records(self.journal)

    def test_printed_job_is_sent(self):
        self.start_faxsim("delay-per-page 1500ms\n")
        self.print_document("brief.txt", "0401234")
        seen = []

        def finished():
            records = self.journal_records()
            if records:
                seen.append(records[0]["STATUS"])
            return records and records[0]["STATUS"] != "1"
        wait_for(finished, what="the fax to finish")
        self.assertEqual(seen[0], "1")
        records = self.journal_records()
        self.assertEqual(len(records), 1)
        record = records[0]
        self.assertEqual(record["STATUS"], "2")
        self.assertEqual(record["RUFNUMMER"], "0401234")
        self.assertEqual(record["KOMMENTAR"], "brief.txt")
        self.assertEqual(record["MYNUMBER"], "0409999")
        self.assertEqual(record["PAGES"], 1)
        self.assertTrue(os.path.isfile(record["DATEI"]))
        self.assertEqual(os.path.dirname(record["DATEI"]), os.path.dirname(self.journal))
        self.assertRegex(record["FAXDATUM"], r"^\d\d\.\d\d\.\d{4}$")
        self.assertRegex(record["FAXSTART"], r"^\d\d:\d\d:\d\d$")
        self.assertIn("job=", self.read_log())

    def test_rules_abort_and_empty_number_abort(self):
        self.start_faxsim("abort 0190*\n")
        self.print_document("teuer.txt", "01901234")
        self.print_document("ohne.txt", None)
        self.print_document("gut.txt", "0301111")

        def three_finished():
            records = self.journal_records()
            return len(records) == 3 and all(r["STATUS"] != "1" for r in records)
        wait_for(three_finished, what="three faxes")
        by_comment = {r["KOMMENTAR"]: r for r in self.journal_records()}
        self.assertEqual(by_comment["teuer.txt"]["STATUS"], "9")
        self.assertEqual(by_comment["teuer.txt"]["ERROR"], "aborted by rule 0190*")
        self.assertEqual(by_comment["ohne.txt"]["STATUS"], "9")
        self.assertEqual(by_comment["ohne.txt"]["RUFNUMMER"], "")
        self.assertEqual(by_comment["gut.txt"]["STATUS"], "2")
        # Jobs are taken in submission order.
        self.assertEqual([r["KOMMENTAR"] for r in self.journal_records()],
                         ["teuer.txt", "ohne.txt", "gut.txt"])
        self.assert_readers_agree(self.journal, "cp1252")

    def test_receive_adds_a_received_record(self):
        scan = os.path.join(self.home, "tmp", "scan.pdf")
        with open(scan, "wb") as f:
            f.write(b"%PDF-1.4\n1 0 obj << /Type /Page >> endobj\n")
        self.run_tool(FAXSIM, "receive", "--from", "0301234567", "--station", "+49 30 1234567",
                      "--msn", "0401111", scan)
        records = self.journal_records()
        self.assertEqual(len(records), 1)
        self.assertEqual(records[0]["STATUS"], "a")
        self.assertEqual(records[0]["MYNUMBER"], "0401111")
        self.assertEqual(records[0]["RUFNUMMER"], "0301234567")
        self.assertEqual(records[0]["RECEIVEID"], "+49 30 1234567")
        with open(records[0]["DATEI"], "rb") as kept, open(scan, "rb") as original:
            self.assertEqual(kept.read(), original.read())

    def test_bad_rule_file_stops_with_the_line(self):
        with open(self.rules, "w") as f:
            f.write("abort 1\nredial 3\n")
        result = subprocess.run([FAXSIM, "--rules", self.rules], env=self.env,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn('line 2: unknown rule "redial"', result.stderr)
        self.assertFalse(os.path.exists(self.journal))

    def test_writer_and_outside_reader_agree(self):
        for i, (number, station) in enumerate([("0301", "Büro Nord"), ("0302", ""), ("0303", "x\ty")]):
            self.run_tool(FAXSIM, "receive", "--from", number, "--station", station,
                          "--msn", f"04{i}", os.devnull)
        self.assert_readers_agree(self.journal, "cp1252")


class SharedDbaseFiles(unittest.TestCase):
    def test_our_reader_agrees_with_dbfread(self):
        cases = [("dbase_03.dbf", "cp1252"), ("dbase_03_cyrillic.dbf", "utf-8"),
                 ("dbase_83.dbf", "cp1252"), ("dbase_8b.dbf", "cp1252"), ("cp1251.dbf", "cp1251")]
        for name, encoding in cases:
            with self.subTest(name):
                FaxsimCase.assert_readers_agree(self, os.path.join(TESTDATA, "dbf", name), encoding)


def assert_readers_agree(case, path, encoding):
    """Record for record and field for field, over the live records."""
    table = dbfread.DBF(path, encoding=encoding, load=True)
    types = [(f.name, f.type) for f in table.fields]
    theirs = [list(r.items()) for r in table.records]
    ours = [pairs for deleted, pairs in our_records(path, encoding) if not deleted]
    case.assertEqual(len(ours), len(theirs))
    names = [n for n, _ in types]
    for index, (mine, other) in enumerate(zip(ours, theirs)):
        case.assertEqual(len(mine), len(types))
        other_values = dict(other)
        for (name, ftype), (my_name, my_value) in zip(types, mine):
            if names.count(name) > 1:
                continue  # dbfread keeps only the last of two equal names
            case.assertEqual(my_name, name)
            value = other_values[name]
            if ftype == "L":
                allowed = {True: ("T", "t", "Y", "y"), False: ("F", "f", "N", "n"),
                           None: ("?", "")}[value]
                case.assertIn(my_value, allowed, f"record {index} field {name}")
                continue
            case.assertEqual(my_value, as_our_text(value, ftype), f"record {index} field {name}")


FaxsimCase.assert_readers_agree = assert_readers_agree


if __name__ == "__main__":
    unittest.main()
