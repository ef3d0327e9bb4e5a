"""How pellgate starts as a service: one gateway per installation, every
configured port or no start at all, a hive that does not parse stops the
start, and what a killed gateway left in its spools is swept."""

import os
import signal
import socket
import unittest

from pellharness import GATEWAY_KEY, Sandbox, free_port


def hold_port(port):
    """A plain listener on 0.0.0.0:port, as another program would hold it."""
    taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    taken.bind(("0.0.0.0", port))
    taken.listen(1)
    return taken


class StartTable(unittest.TestCase):
    """Each row: what stands in the way, the exit status, the line on stderr."""

    def setUp(self):
        self.box = Sandbox(self)
        self.smtp, self.pop3 = self.box.use_free_listener_ports()
        self.web = free_port()

    def start(self):
        return self.box.start("pellgate", "--web-port", self.web)

    def test_taken_ports_end_the_start(self):
        cases = [
            ("smtp", lambda: self.smtp, "Port %d could not be opened for Velkor SMTP Server: Address already in use"),
            ("pop3", lambda: self.pop3, "Port %d could not be opened for VELKOR POP3 Proxy: Address already in use"),
            ("web", lambda: self.web, "web interface cannot listen on 127.0.0.1:%d: Address already in use"),
        ]
        for name, port, message in cases:
            with self.subTest(name):
                with hold_port(port()):
                    gateway = self.start()
                    code = gateway.wait_exit(timeout=30)
                self.assertEqual(1, code, gateway.stderr_text())
                self.assertIn("pellgate: " + message % port(), gateway.stderr_text())
                # Nothing stays behind listening on the ports that were free.
                for other in (self.smtp, self.pop3, self.web):
                    if other != port():
                        with socket.socket() as probe:
                            self.assertNotEqual(0, probe.connect_ex(("127.0.0.1", other)), other)

    def test_a_second_gateway_names_the_first_and_exits(self):
        first = self.start()
        self.box.wait_for_port(self.smtp, process=first)
        # Other ports, so only the lock can stop it.
        second = self.box.start("pellgate", "--web-port", free_port())
        self.assertEqual(1, second.wait_exit(timeout=30))
        lock = os.path.join(self.box.runtime, "pellgate", "pellgate.lock")
        self.assertIn("pellgate: another gateway runs already (process %d, lock %s)" % (first.pid, lock),
                      second.stderr_text())
        self.assertEqual(200, self.box.web(self.web).get("/api/state")[0])
        # Once the first has ended, the lock is free again.
        self.assertEqual(0, first.terminate_and_wait())
        third = self.start()
        self.box.wait_for_port(self.smtp, process=third)

    def test_a_hive_that_does_not_parse_stops_the_start_and_is_kept(self):
        hive = os.path.join(self.box.config, "pellgate", "hkcu.reg")
        with open(hive, "ab") as f:
            f.write(b'"Broken"=dword:zz\n')
        with open(hive, "rb") as f:
            before = f.read()
        line = before.count(b"\n")
        gateway = self.start()
        self.assertEqual(1, gateway.wait_exit(timeout=30))
        self.assertIn("Settings file cannot be read; the gateway does not start and the file is not written over: "
                      "%s line %d: " % (hive, line), gateway.stderr_text())
        with open(hive, "rb") as f:
            self.assertEqual(before, f.read())
        with socket.socket() as probe:  # the web page never opened on defaults
            self.assertNotEqual(0, probe.connect_ex(("127.0.0.1", self.web)))

    def test_leftovers_of_a_killed_run_are_swept_with_one_activity_line(self):
        incoming = os.path.join(self.box.data, "Harlund", "Velkor", "Spool", "Incomming")
        mailbox = os.path.join(self.box.data, "Harlund", "Velkor", "Spool", "Outgoing", "localuser")
        leftovers = [os.path.join(incoming, "fax_1A2B.tmp"), os.path.join(incoming, "fax_1A2C.eml.tmpQ1w2E3"),
                     os.path.join(mailbox, "fax_00FF.tmp")]
        kept = [os.path.join(incoming, "fax_1A2D.eml.part"), os.path.join(mailbox, "fax_00FE.eml")]
        for path in leftovers + kept:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("x")
        gateway = self.start()
        self.box.wait_for_port(self.smtp, process=gateway)
        status, body = self.box.web(self.web).get("/api/state")
        self.assertIn("Removed 3 temporary files left by an earlier run", body)
        self.assertEqual([], [p for p in leftovers if os.path.exists(p)])
        self.assertEqual(kept, [p for p in kept if os.path.exists(p)])

    def test_a_service_manager_hears_ready_reloading_and_stopping(self):
        path = os.path.join(self.box.runtime, "notify.sock")
        manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(manager.close)
        manager.bind(path)
        manager.settimeout(30)
        gateway = self.box.start("pellgate", "--web-port", self.web, env={"NOTIFY_SOCKET": path})
        ready = manager.recv(4096).decode()
        self.assertTrue(ready.startswith("READY=1\nSTATUS=Pellgate started"), ready)
        for port in (self.web, self.smtp, self.pop3):  # ready means listening
            with socket.create_connection(("127.0.0.1", port), timeout=5):
                pass
        gateway.signal(signal.SIGHUP)
        self.assertEqual("RELOADING=1", manager.recv(4096).decode())
        self.assertEqual("READY=1", manager.recv(4096).decode())
        gateway.signal(signal.SIGTERM)
        self.assertEqual("STOPPING=1", manager.recv(4096).decode())
        self.assertEqual(0, gateway.wait_exit())

    def test_good_settings_start_on_the_configured_ports(self):
        gateway = self.start()
        for port in (self.web, self.smtp, self.pop3):
            self.box.wait_for_port(port, process=gateway)
        done = self.box.run("pellgate", "--web-port", self.web, "--quit")
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual(0, gateway.wait_exit(timeout=15))


if __name__ == "__main__":
    unittest.main()
