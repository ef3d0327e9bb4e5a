"""pellstore over a fresh HOME: the gateway's first start makes the default
profile and store, and the tool shows and changes them."""

import json
import os
import unittest

from pellharness import Sandbox, free_port


class PellstoreTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)

    def store(self, *args, expect=0):
        done = self.box.run("pellstore", *args)
        self.assertEqual(expect, done.returncode, done.stderr)
        return done

    def store_json(self, *args):
        return json.loads(self.store("--json", *args).stdout)

    def start_gateway_once(self):
        self.box.use_free_listener_ports()
        port = free_port()
        gateway = self.box.start("pellgate", env={"PELL_WEB_PORT": str(port)})
        self.box.wait_for_port(port, process=gateway)
        self.assertEqual(0, gateway.terminate_and_wait())
        return gateway

    def test_first_gateway_start_makes_the_default_profile_store_and_folders(self):
        self.assertEqual({"profiles": []}, self.store_json("profiles"))
        self.start_gateway_once()
        store_path = os.path.join(self.box.data, "pellgate", "mapi", "Pellgate.store")
        with open(os.path.join(self.box.data, "Marrowgate", "activity.log"), encoding="utf-8", errors="replace") as log:
            self.assertIn('Mail store profile "Pellgate" created with store ' + store_path, log.read())

        self.assertEqual({"profiles": [{"name": "Pellgate", "default": True}]}, self.store_json("profiles"))
        stores = self.store_json("stores")["stores"]
        self.assertEqual(1, len(stores))
        self.assertEqual("Personal Folders", stores[0]["name"])
        self.assertTrue(stores[0]["default"])
        self.assertEqual(os.path.join(self.box.data, "pellgate", "mapi", "Pellgate.store"), stores[0]["path"])
        self.assertTrue(os.path.isfile(stores[0]["path"]))
        tree = self.store_json("tree")
        self.assertEqual(["Inbox", "Outbox", "Sent Items", "Deleted Items"], [f["name"] for f in tree["folders"]])
        human = self.store("tree").stdout
        self.assertIn("  Outbox (0) IPF.Note", human)

        # A second start finds the profile and makes nothing new.
        self.start_gateway_once()
        self.assertEqual(1, len(self.store_json("profiles")["profiles"]))

    def test_folders_profiles_and_errors_through_the_tool(self):
        self.store("profile-create", "Office")
        self.assertEqual([{"name": "Office", "default": True}], self.store_json("profiles")["profiles"])
        made = self.store_json("mkdir", "Inbox", "Faxes")
        self.assertEqual(64, len(made["entryid"]))
        self.assertIn("Faxes", [f["name"] for f in self.store_json("tree")["folders"][0]["folders"]])
        self.assertEqual([], self.store_json("contents", "Inbox/Faxes", "subject", "PR_ENTRYID")["rows"])
        self.assertIn("MAPI_E_COLLISION", self.store("mkdir", "Inbox", "Faxes", expect=1).stderr)
        self.assertIn("no folder Nowhere", self.store("contents", "Nowhere", expect=1).stderr)
        self.assertIn("unknown column", self.store("contents", "Inbox", "no_such_column", expect=1).stderr)
        self.assertIn("hexadecimal", self.store("show", "XYZ", expect=1).stderr)
        self.assertIn("MAPI_E_INVALID_ENTRYID", self.store("show", "00", expect=1).stderr)

        self.store("profile-create", "Second", self.box.path("second.store"))
        self.store("profile-default", "Second")
        self.assertEqual(self.box.path("second.store"), self.store_json("stores")["stores"][0]["path"])
        self.store("profile-delete", "Second")
        self.assertEqual(["Office"], [p["name"] for p in self.store_json("profiles")["profiles"]])
        self.assertIn("MAPI_E_NOT_FOUND", self.store("profile-delete", "Second", expect=1).stderr)
        # The store file of a deleted profile stays: mail is never thrown away with a profile.
        self.assertTrue(os.path.isfile(self.box.path("second.store")))

    def test_a_damaged_store_is_named_and_left_as_it_was(self):
        self.store("profile-create", "Office", self.box.path("office.store"))
        garbage = b"not a message store\n" * 50
        with open(self.box.path("office.store"), "wb") as f:
            f.write(garbage)
        for command in (["tree"], ["contents", "Inbox"], ["mkdir", "", "New"]):
            done = self.store(*command, expect=1)
            self.assertIn(self.box.path("office.store"), done.stderr)
            self.assertIn("is not a database", done.stderr)
        with open(self.box.path("office.store"), "rb") as f:
            self.assertEqual(garbage, f.read())
        self.assertIn("Office", self.store("profiles").stdout)
        self.assertEqual(0, self.store("profile-create", "Fresh").returncode)


if __name__ == "__main__":
    unittest.main()
