"""Logscope on the real trace channel: follow mode, filters, the one-viewer
rule, and the interactive screen driven through tmux."""

import os
import shutil
import subprocess
import tempfile
import unittest

from pellharness import wait_until

BUILD = os.environ.get("PELL_BUILD_DIR", "build")
LOGSCOPE = os.path.join(BUILD, "src", "viewer", "logscope")
PELLTRACE = os.path.join(BUILD, "src", "trace", "pelltrace")


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class LogscopeCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="logscope")
        self.socket = os.path.join(self.dir, "logscope.sock")
        self.env = dict(os.environ, HOME=self.dir, XDG_RUNTIME_DIR=self.dir,
                        PELL_TRACE_SOCKET=self.socket, TERM="xterm-256color")
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                p.wait(timeout=10)
            for stream in (p.stdout, p.stderr):
                if stream:
                    stream.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_follow(self, *args):
        p = subprocess.Popen([LOGSCOPE, "--follow", *args], env=self.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.procs.append(p)
        wait_until(lambda: os.path.exists(self.socket), what="viewer socket")
        return p

    def trace(self, *lines, raw=False):
        cmd = [PELLTRACE] + (["--raw"] if raw else []) + list(lines)
        subprocess.run(cmd, env=self.env, check=True)


class FollowModeTest(LogscopeCase):
    def test_lines_arrive_with_prefix_and_whole(self):
        out = os.path.join(self.dir, "out.txt")
        self.start_follow("--output", out)
        self.trace("first", "x" * 241, "y" * 242)
        self.trace("last")
        wait_until(lambda: "last" in read(out), what="last line")
        self.assertEqual(read(out), "VELKOR: first\nVELKOR: " + "x" * 241 + "\nVELKOR: last\n")

    def test_filter_drops_other_prefixes(self):
        out = os.path.join(self.dir, "out.txt")
        self.start_follow("--filter", "Corbsync:", "--output", out)
        self.trace("gateway line")
        self.trace("Corbsync: kept", raw=True)
        wait_until(lambda: "kept" in read(out), what="Corbsync line")
        self.assertEqual(read(out), "Corbsync: kept\n")

    def test_second_viewer_is_refused(self):
        self.start_follow()
        second = subprocess.run([LOGSCOPE, "--follow"], env=self.env,
                                capture_output=True, text=True, timeout=10)
        self.assertEqual(second.returncode, 1)
        self.assertIn("already", second.stderr)

    def test_terminates_cleanly_and_frees_the_socket(self):
        p = self.start_follow()
        p.terminate()
        self.assertEqual(p.wait(timeout=10), 0)
        self.assertFalse(os.path.exists(self.socket))


@unittest.skipUnless(shutil.which("tmux"), "tmux not installed")
class InteractiveTest(LogscopeCase):
    def setUp(self):
        super().setUp()
        self.tmux = ["tmux", "-S", os.path.join(self.dir, "tmux.sock")]
        env = " ".join(f"{k}={v}" for k, v in {
            "HOME": self.dir, "XDG_RUNTIME_DIR": self.dir, "PELL_TRACE_SOCKET": self.socket,
            "LANG": "de_DE.UTF-8", "TERM": "xterm-256color"}.items())
        subprocess.run(self.tmux + ["new-session", "-d", "-x", "120", "-y", "30",
                                    f"env {env} {os.path.abspath(LOGSCOPE)}"], check=True)
        wait_until(lambda: "Server log started" in self.screen(), what="start line")

    def tearDown(self):
        subprocess.run(self.tmux + ["kill-server"], capture_output=True)
        super().tearDown()

    def screen(self):
        r = subprocess.run(self.tmux + ["capture-pane", "-p"], capture_output=True, text=True)
        return r.stdout

    def keys(self, *keys):
        subprocess.run(self.tmux + ["send-keys", *keys], check=True)

    def test_filter_redirect_clear_and_save(self):
        self.assertIn("Logscope", self.screen())
        self.trace("shown before filter")
        wait_until(lambda: "VELKOR: shown before filter" in self.screen(), what="first line")

        self.keys("1")  # Filter Corbsync
        wait_until(lambda: "Filter: Corbsync:" in self.screen(), what="filter chosen")
        self.trace("hidden by filter")
        self.trace("Corbsync: passes", raw=True)
        wait_until(lambda: "Corbsync: passes" in self.screen(), what="filtered line")
        self.assertNotIn("hidden by filter", self.screen())

        redirect = os.path.join(self.dir, "redirect.txt")
        self.keys("r")
        self.keys("C-u")
        self.keys("-l", redirect)
        self.keys("Enter")
        wait_until(lambda: f"Redirected to file {redirect}" in self.screen(), what="redirect notice")
        self.trace("Corbsync: " + "z" * 230, raw=True)
        wait_until(lambda: read(redirect), what="redirected line")
        self.assertEqual(read(redirect), "Corbsync: " + "z" * 230 + "\n")

        self.keys("l")  # clear screen
        wait_until(lambda: "Server log started" not in self.screen(), what="cleared list")
        saved = os.path.join(self.dir, "saved.txt")
        self.keys("s")
        self.keys("C-u")
        self.keys("-l", saved)
        self.keys("Enter")
        wait_until(lambda: os.path.exists(saved), what="saved file")
        self.assertEqual(read(saved), "")

        self.keys("q")
        wait_until(lambda: not os.path.exists(self.socket), what="viewer exit")


if __name__ == "__main__":
    unittest.main()
