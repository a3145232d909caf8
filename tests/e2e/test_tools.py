"""The sysop's programs on a pseudo-terminal, one main path each: the
editor tlbedit, tavbank INSTALL, the converter tlbremap."""
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from case import BankCase  # noqa: E402
from driver import Session  # noqa: E402
from world import bank_record, pstr  # noqa: E402

STEP = 30.0


def old_record(real, lord, gold, gems, player):
    """A version 1.50 customer record, 121 bytes."""
    rec = bytearray(121)
    rec[0:51] = pstr(real, 50)
    rec[51:72] = pstr(lord, 20)
    rec[72] = player
    rec[73] = 2
    struct.pack_into("<iiiiiii", rec, 74, 10, 20, gold, 30, 1, 2, gems)
    return bytes(rec)


class Tools(BankCase):
    def setUp(self):
        super().setUp()
        self.w.add_player("Aragorn", "John Doe")

    def run_tool(self, argv, cwd):
        s = Session(argv, cwd=cwd, mode="pty")
        self.track(s)
        return s

    def test_editor_steps_to_a_record_and_changes_a_field(self):
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=10),
                              bank_record("Jane Roe", "Legolas", BankGold=20, VisitsToday=1)])
        with open(self.w.path("TLBEDIT.CFG"), "wb") as f:
            f.write(self.w.bank.encode() + b"\r\n")
        s = self.run_tool([self.w.bank + "tlbedit"], self.w.bank)
        s.wait_for("Player Database Editor", STEP)
        s.wait_for("Record Number: 1 of 2", STEP)
        self.assertIn("John Doe", s.text())
        s.send("]")
        s.wait_for("Record Number: 2 of 2", STEP)
        self.assertIn("Legolas", s.text())
        s.send("4")
        s.wait_for("Enter # of Visits Today (0-50)?", STEP)
        s.send("\x7f" * 3 + "7\r")
        deadline = time.monotonic() + STEP
        while self.w.customers()[1]["VisitsToday"] != 7:
            self.assertLess(time.monotonic(), deadline, s.text())
            s.pump(0.05)
        s.send("q")
        s.wait_for("Editor Credits", STEP)
        s.send("\r")
        self.assertEqual(s.wait_exit(STEP), 0)
        recs = self.w.customers()
        self.assertEqual([(r["RealName"], r["VisitsToday"], r["BankGold"]) for r in recs],
                         [("John Doe", 0, 10), ("Jane Roe", 7, 20)])

    def test_install_registers_the_bank_with_lord(self):
        open(self.w.lord_path("LORD.EXE"), "wb").close()
        os.unlink(self.w.path("TAVBANK2.DAT"))
        s = self.run_tool([self.w.bank + "tavbank", "install"], self.w.bank)
        steps = [
            ("Okay to install", "o"),
            ("Enter path to LORD directory:", "../lord\r"),  # relative to the current directory
            ("Unable to find", "\r"),  # no 3RDPARTY.DAT yet: made with LORD's header
        ]
        for needle, keys in steps:
            s.wait_for(needle, STEP)
            s.send(keys)
        # The notice of the new file, then the version question.
        deadline = time.monotonic() + STEP
        while "Include version data" not in s.text():
            self.assertLess(time.monotonic(), deadline, s.text())
            if "OK" in s.text() and "Unable" not in s.text():
                s.send("\r")
            s.pump(0.2)
        for needle, keys in [("Include version data", "y"), ("Version data was included", "\r"),
                             ("Enter path to IGM directory:", "\r"),  # the program's own, offered
                             ("Sysop's First/Last Name:", "Joe Sysop\r"),
                             ("Sysop's LORD Name:", "Sysop\r"), ("BBS Name:", "Test BBS\r"),
                             ("Max Visits per Day", "12\r"),  # typing replaces the 25
                             ("Gold Transfers Allowed", "\x7f\x7f5\r"),  # DEL edits it
                             ("Gems Transfers Allowed", "\x7f4\r")]:  # 2, then 24
            s.wait_for(needle, STEP)
            s.send(keys)
        deadline = time.monotonic() + STEP
        while "Install Completed" not in s.text():
            self.assertLess(time.monotonic(), deadline, s.text())
            if "OK" in s.text():
                s.send("\r")
            s.pump(0.3)
        s.send("\r")
        self.assertEqual(s.wait_exit(STEP), 0)
        with open(self.w.path("TAVBANK2.DAT"), "rb") as f:
            lines = f.read().split(b"\r\n")
        self.assertEqual(lines[:8], [self.w.lord.encode(), self.w.bank.encode(), b"joe sysop", b"sysop",
                                     b"test bbs", b"12", b"5", b"24"])
        with open(self.w.lord_path("3RDPARTY.DAT"), "rb") as f:
            third = f.read()
        self.assertIn((self.w.bank + "tavbank /N* /G" + self.w.lord.rstrip("/")).encode() + b"\r\n", third)
        self.assertTrue(os.path.exists(self.w.lord_path("LOGNOW.TXT")))
        # The installed bank takes a visit.
        from bank import Visit
        v = Visit(self.w, 1, 0)
        self.track(v.s)
        v.to_main_menu()
        self.assertEqual(v.leave("X"), 0)

    def test_converter_turns_an_old_database_into_a_new_one(self):
        old = [old_record("John Doe", "Aragorn", 500, 7, 0), old_record("X", "x", 0, 0, 1),
               old_record("Jane Roe", "Legolas", 900, 1, 2)]
        with open(self.w.path("TB15PLAY.DAT"), "wb") as f:
            f.write(b"".join(old))
        s = self.run_tool([self.w.bank + "tlbremap"], self.w.bank)
        deadline = time.monotonic() + STEP
        while s.proc.poll() is None:
            self.assertLess(time.monotonic(), deadline, s.text())
            s.pump(0.1)
            if "press" in s.text().lower() or "PAUSE" in s.text():
                s.send("\r")
        self.assertEqual(s.wait_exit(STEP), 0)
        self.assertIn("BANKPLAY.DAT is ready for TAVBANK.EXE", s.text())
        recs = self.w.customers()
        self.assertEqual([(r["RealName"], r["LordName"], r["BankGold"], r["BankGems"], r["PlayerNum"])
                          for r in recs], [("John Doe", "Aragorn", 500, 7, 0), ("Jane Roe", "Legolas", 900, 1, 2)])


if __name__ == "__main__":
    unittest.main()
