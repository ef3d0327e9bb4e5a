"""The installed gateway: `cmake --install` into a DESTDIR, the Debian package
installed into a throw-away root with dpkg --root, the programs run from
there and find their resources, the man pages render, the systemd units
pass systemd-analyze verify."""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from pellharness import BUILD_DIR, Sandbox

VERSION_FILE = os.path.join(BUILD_DIR, "CPackConfig.cmake")
PROGRAMS = ["pellgate", "pellreg", "pellprint", "pellstore", "logscope", "faxsim", "pelltrace", "pellsend", "pelldocprint",
            "mailinspect", "mailcompose", "pellmail"]
MAN_PAGES = ["man1/pellgate.1", "man1/pellreg.1", "man1/pellprint.1", "man1/pellstore.1", "man1/logscope.1",
             "man1/faxsim.1", "man1/pellsend.1", "man1/pelltrace.1", "man1/mailinspect.1", "man1/pelldocprint.1",
             "man1/pellmail.1",
             "man5/pellgate-settings.5"]


def project_version():
    with open(VERSION_FILE) as f:
        for line in f:
            if line.startswith("set(CPACK_PACKAGE_VERSION "):
                return line.split('"')[1]
    raise AssertionError("no version in " + VERSION_FILE)


def run(*argv, **kwargs):
    return subprocess.run(list(argv), capture_output=True, text=True, timeout=300, **kwargs)


class InstalledTree:
    """Checks shared by the DESTDIR install and the package root."""

    def check_programs_run_from(self, prefix):
        box = Sandbox(self)
        env = dict(box.env)
        env.pop("PELL_RESOURCES_DIR", None)
        env["PATH"] = os.path.join(prefix, "bin") + ":/usr/bin:/bin"
        done = run(os.path.join(prefix, "bin", "pellgate"), "--version", env=env)
        self.assertEqual((0, "pellgate %s\n" % project_version()), (done.returncode, done.stdout), done.stderr)
        # The installed defaults, marked, so a copy from the source tree would show.
        template = os.path.join(prefix, "share", "pellgate", "templates", "en", "mail_noauth.txt")
        with open(template, "a") as f:
            f.write("installed copy\n")
        done = run(os.path.join(prefix, "bin", "pellprint"), "add", "FRITZfax", env=env)
        self.assertEqual(0, done.returncode, done.stderr)
        done = run(os.path.join(prefix, "bin", "pellgate"), "--check-config", env=env)
        self.assertEqual((0, "configuration OK\n"), (done.returncode, done.stdout), done.stderr)
        with open(os.path.join(box.data, "pellgate", "mail_noauth.txt")) as f:
            self.assertIn("installed copy", f.read())
        self.assertTrue(os.path.exists(os.path.join(box.data, "pellgate", "frontpage", "Deckblatt.rtf")))
        # The mail client finds the installed plug-in and registers it by its path.
        done = run(os.path.join(prefix, "bin", "pellmail"), "register", env=env)
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual(os.path.realpath(os.path.join(prefix, "lib", "pellgate", "transport", "libpelltrans.so")),
                         os.path.realpath(done.stdout.split()[1]))

    def check_man_pages(self, mandir):
        for page in MAN_PAGES:
            with self.subTest(page):
                path = os.path.join(mandir, page)
                done = run("man", "--warnings", "-l", path, env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
                self.assertEqual(0, done.returncode, done.stderr)
                self.assertEqual("", done.stderr)
                self.assertIn("NAME", done.stdout)
                self.assertNotRegex(done.stdout, r"@[A-Z_]+@")  # every placeholder filled in

    def check_units(self, prefix, unitdir):
        # Verified as installed, with ExecStart pointing into the staging root.
        work = tempfile.mkdtemp(prefix="pellunits-")
        self.addCleanup(shutil.rmtree, work, True)
        for unit, name in (("system/pellgate@.service", "pellgate@fax.service"), ("user/pellgate.service", "pellgate.service")):
            with self.subTest(unit):
                with open(os.path.join(unitdir, unit)) as f:
                    text = f.read()
                self.assertIn("Type=notify", text)
                self.assertIn("NoNewPrivileges=yes", text)
                path = os.path.join(work, name)
                with open(path, "w") as f:
                    self.assertIn("ExecStart=/usr/bin/pellgate\n", text)
                    f.write(text.replace("ExecStart=/usr/", "ExecStart=" + prefix.rstrip("/") + "/"))
                done = run("systemd-analyze", "verify", "--man=no", path)
                self.assertEqual((0, "", ""), (done.returncode, done.stdout, done.stderr))


@unittest.skipUnless(shutil.which("systemd-analyze") and shutil.which("man"), "systemd or man-db not installed")
class CmakeInstallTest(unittest.TestCase, InstalledTree):
    def test_install_into_destdir(self):
        destdir = tempfile.mkdtemp(prefix="pellinstall-")
        self.addCleanup(shutil.rmtree, destdir, True)
        done = run("cmake", "--install", BUILD_DIR, "--prefix", "/usr", env=dict(os.environ, DESTDIR=destdir))
        self.assertEqual(0, done.returncode, done.stderr)
        prefix = os.path.join(destdir, "usr")
        for program in PROGRAMS:
            self.assertTrue(os.access(os.path.join(prefix, "bin", program), os.X_OK), program)
        self.check_programs_run_from(prefix)
        self.check_man_pages(os.path.join(prefix, "share", "man"))
        self.check_units(prefix, os.path.join(prefix, "lib", "systemd"))


@unittest.skipUnless(shutil.which("cpack") and shutil.which("dpkg"), "cpack or dpkg missing")
class DebianPackageTest(unittest.TestCase, InstalledTree):
    def test_package_installs_into_a_throwaway_root_and_runs(self):
        out = tempfile.mkdtemp(prefix="pellpkg-")
        self.addCleanup(shutil.rmtree, out, True)
        done = run("cpack", "--config", VERSION_FILE, "-B", out)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        debs = glob.glob(os.path.join(out, "pellgate_*.deb"))
        self.assertEqual(1, len(debs), os.listdir(out))
        depends = run("dpkg-deb", "-f", debs[0], "Depends").stdout
        for needed in ("libcups2", "libcpp-httplib", "liblua5.4-0", "libcairo2", "ghostscript"):
            self.assertIn(needed, depends)

        if shutil.which("apt-get"):
            # What `apt install ./pellgate_*.deb` would do here: every dependency resolves.
            done = run("apt-get", "install", "-s", "-q", debs[0])
            self.assertEqual(0, done.returncode, done.stdout + done.stderr)
            self.assertIn("Inst pellgate ", done.stdout)

        root = os.path.join(out, "root")
        for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
            os.makedirs(os.path.join(root, d))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        # The root is empty, so its dpkg database knows none of the libraries;
        # they are this machine's, where the programs then run.
        done = run("dpkg", "--root=" + root, "--force-depends", "--force-not-root", "--log=/dev/null", "-i", debs[0])
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        listed = run("dpkg", "--root=" + root, "-L", "pellgate").stdout.split("\n")
        self.assertIn("/usr/bin/pellgate", listed)
        self.assertIn("/usr/lib/systemd/system/pellgate@.service", listed)
        prefix = os.path.join(root, "usr")
        self.check_programs_run_from(prefix)
        self.check_man_pages(os.path.join(prefix, "share", "man"))


if __name__ == "__main__":
    unittest.main()
