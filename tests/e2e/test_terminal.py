"""What a caller on an everyday telnet client sees and types: an xterm-style
terminal (a clear leaves the cursor where it was), Backspace sent as DEL, a
start that cannot work, a hang-up. The screen is read through pyte."""
import os
import re
import subprocess
import sys
import time
import unittest

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from case import BankCase  # noqa: E402
from bank import BANK_PROMPT, MAIN_PROMPT  # noqa: E402
from driver import COLS  # noqa: E402
from world import bank_record  # noqa: E402

CLEAR = b"\x1b[2J"


def strip_telnet(data):
    """The caller's bytes less the telnet commands (IAC IAC is 255)."""
    return re.sub(rb"\xff(\xff)|\xff[\xfb-\xfe][\s\S]|\xff[^\xff]", lambda m: m.group(1) or b"", data)


def plain(data):
    """The text of the caller's bytes, codes and telnet commands removed."""
    return re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", strip_telnet(data).decode("cp437"))


def fresh_render(data, rows):
    """The text a freshly cleared terminal, cursor home, shows for data."""
    screen = pyte.Screen(COLS, rows)
    pyte.Stream(screen).feed(data.decode("cp437"))
    return [line.rstrip() for line in screen.display]


class CallerTerminal(BankCase):
    def setUp(self):
        super().setUp()
        self.add_john_and_jane()

    def visit(self, playnum=0, **kw):
        return self.start_visit(1, playnum, **kw)

    # -- every screen of a visit ------------------------------------------
    def check_screen(self, v, where):
        """The screen as it stands must not depend on where the cursor was
        before the last clear: it equals the same bytes on a fresh terminal.
        A More prompt stands on a line of its own."""
        s = v.s
        last = s.raw.rfind(CLEAR)
        if last >= 0:
            data = s.raw[last:]
            if s.telnet:
                data = strip_telnet(data)
            got = [line.rstrip() for line in s.screen.display]
            self.assertEqual(got, fresh_render(data, s.screen.lines),
                             "%s: the screen is not where a clear puts it:\n%s" % (where, s.text()))
        if v.at_more():
            self.assertEqual(v.cursor_line().strip(), "<MORE>", where + ":\n" + s.text())

    def walk(self, v, needle, where):
        deadline = time.monotonic() + 60
        while needle not in v.cursor_line():
            self.assertLess(time.monotonic(), deadline, "never reached %r:\n%s" % (needle, v.s.text()))
            if v.at_more():
                v.s.pump(0.2)  # the whole prompt is there
                self.check_screen(v, where + " <MORE>")
                v.more()
                continue
            if not v.s.pump(0.05):
                break
        v.s.pump(0.2)
        self.check_screen(v, where)

    def prompt(self, v, needle, where):
        v.s.wait_for(needle)
        v.s.pump(0.2)
        self.check_screen(v, where)

    def test_every_screen_of_a_visit_on_an_xterm_style_terminal(self):
        self.w.set_customers([bank_record("Jane Roe", "Legolas", BankGold=7, PlayerNum=1)])
        v = self.visit()
        # The caller's terminal still shows LORD's menu, cursor at its foot.
        v.s.stream.feed("\r\n".join("LORD line %d" % i for i in range(1, 21)))
        self.walk(v, "<MORE>", "first screen")
        # The visit starts on a blank screen at its top, LORD's text gone.
        self.assertNotIn("LORD line", v.s.text())
        self.assertEqual(v.s.row(2), "     You begin the trip to Tavrena's LORD Bank ...")
        self.walk(v, MAIN_PROMPT, "main menu")
        shown = {"2": "Aragorn's Stats...", "3": "following banking stats", "4": "Notes for user:",
                 "5": "Welcome to Tavrena's LORD Bank", "6": "Returning to Main Menu after Pause prompt."}
        for key, text in shown.items():
            mark = len(v.s.raw)
            v.s.send(key)
            self.walk(v, MAIN_PROMPT, "main menu " + key)
            self.assertIn(text, plain(v.s.raw[mark:]))
        v.s.send("1")
        self.walk(v, BANK_PROMPT, "banking menu")
        for key, prompt, amount in (("1", "Deposit how much Gold?", 900), ("3", "Deposit how many Gems", 10),
                                    ("2", "to withdraw ALL", 100), ("4", "Withdraw how many Gems", 4),
                                    ("D", "LORD Bank", 50), ("W", "LORD Bank", 20)):
            v.s.send(key)
            self.prompt(v, prompt, "prompt of " + key)
            v.s.send("%d\r" % amount)
            self.walk(v, BANK_PROMPT, "after " + key)
        v.s.send("6")
        self.prompt(v, "Who do you wish to", "transfer: recipient")
        v.s.send("Legolas\r")
        self.prompt(v, "Do you mean", "transfer: which player")
        v.s.send("Y")
        self.prompt(v, "Enter Amount of", "transfer: amount")
        v.s.send("50\r")
        self.walk(v, BANK_PROMPT, "after the transfer")
        self.assertEqual(self.w.customer("Jane Roe")["BankGold"], 57)
        v.s.send("V")
        self.walk(v, "[Y/n]", "stats from the bank")  # after a transfer: its stats too?
        v.s.send("Y")
        self.walk(v, BANK_PROMPT, "transfer stats")
        v.s.send("Q")
        while v.s.proc.poll() is None:
            if v.at_more():
                v.s.pump(0.2)
                self.check_screen(v, "normal exit <MORE>")
                v.more()
                continue
            if not v.s.pump(0.05):
                break
        self.assertEqual(v.s.wait_exit(), 0)
        self.assertIn("Returning to Legend of the Red Dragon.", v.seen())
        self.assertGreaterEqual(v.mores, 8)

    # -- Backspace as DEL ---------------------------------------------------
    def test_backspace_sent_as_del_edits_the_amount(self):
        v = self.visit()
        v.enter_bank()
        v.deposit_gold(3000)
        v.s.send("2")
        v.s.wait_for("to withdraw ALL")
        for key in ("1", "2", "\x7f", "5"):  # "12", Backspace, "5"
            v.s.send(key)
        self.assertIn("15", v.cursor_line())
        self.assertNotIn("125", v.cursor_line())
        v.s.send("\r")
        v.through_mores_to(BANK_PROMPT)
        self.assertIn("You now have 2,985 Gold Coins in the IGM Bank.", v.seen())
        self.assertEqual(v.fast_exit(), 0)
        self.assertEqual(self.w.customer("John Doe")["BankGold"], 2985)
        self.assertEqual(self.w.host(0)["GoldInHand"], 5000 - 3000 + 15)

    # -- editing keys ---------------------------------------------------------
    def test_editing_keys_are_keys_not_choices_or_digits(self):
        """End at the main menu once read as F, the flirt; Home as 1, into the
        bank; Delete in an amount added 3~. Each byte of a key goes in a read
        of its own here, as a slow line delivers them."""
        v = self.visit()
        v.to_main_menu()
        for key in ("\x1b[F", "\x1b[1~", "\x1b[H", "\x1bOF"):  # End, Home, Home, End
            for byte in key.encode():
                os.write(v.s.fd, bytes([byte]))
                time.sleep(0.01)
        v.s.pump(0.3)
        self.assertIn(MAIN_PROMPT, v.cursor_line())
        self.assertNotIn("Samantha", v.cursor_line())
        v.s.send("1")
        v.wait_prompt(BANK_PROMPT)
        v.s.send("1")
        v.s.wait_for("Deposit how much Gold?")
        for key in ("1", "0", "0", "\x7f", "\x1b[3~", "\r"):  # 100, Backspace, Delete, Enter
            v.s.send(key)
        v.through_mores_to(BANK_PROMPT)
        self.assertIn("You Deposited 10 Gold Coins.", v.seen())
        self.assertEqual(v.fast_exit(), 0)
        customer = self.w.customer("John Doe")
        self.assertEqual(customer["BankGold"], 10)
        self.assertFalse(customer["FlirtedSamantha"])
        self.assertEqual(self.w.host(0)["GoldInHand"], 5000 - 10)

    # -- a start that cannot work ---------------------------------------------
    def test_a_start_that_cannot_work_says_why_everywhere(self):
        lord = self.w.lord.rstrip("/")
        error1 = "ERROR: Error1 opening %sINFO.1 File, screaching to program halt!"
        cases = [
            # (what, mode, argv, line on the screen and on standard error)
            ("no node file, caller on a socket", "socket", None, error1 % self.w.lord),
            ("no node file, sysop's terminal", "pty", None, error1 % self.w.lord),
            ("a /G naming the wrong directory", "socket",
             [self.w.bank + "tavbank", "/N1", "/G" + lord + "x"], error1 % (lord + "x/")),
            # Too short to be used: said so, and the file looked for here is named in full.
            ("a /G of three characters", "socket", [self.w.bank + "tavbank", "/N1", "/G.."], error1 % self.w.bank),
        ]
        for what, mode, argv, line in cases:
            with self.subTest(what):
                s = self.session(argv or self.w.visit_argv(1), mode=mode)
                s.wait_for(line[:60])  # the line is wider than the screen
                self.assertEqual(s.wait_exit(30), 1)
                # Still on the screen once the program has ended.
                self.assertIn(line.replace(" ", ""), s.text().replace(" ", "").replace("\n", ""))
                err = s.stderr()
                self.assertIn(line + "\n", err)
                self.assertEqual("/G.. is ignored" in err, "/G.." in (argv or []))
                self.assertFalse(os.path.exists(self.w.lord_path("INFO.1")))
        # The node file is there but the bank was never installed.
        os.remove(self.w.path("TAVBANK2.DAT"))
        v = self.visit()
        v.through_mores_to("<MORE>")
        self.assertIn("The IGM was unable to find the TAVBANK2.DAT IGM config file!", v.s.text())
        v.more()
        self.assertEqual(v.s.wait_exit(30), 1)
        self.assertIn("The IGM was unable to find the TAVBANK2.DAT IGM config file!", v.s.text())
        self.assertIn("unable to find the TAVBANK2.DAT IGM config file! Searched for: " + self.w.path("TAVBANK2.DAT"),
                      v.s.stderr())
        self.assertIsNone(self.w.bank_bytes())
        # REPORT before the first visit: no database; the error stays and
        # the code says the report failed.
        s = self.session([self.w.bank + "tavbank", "REPORT"], mode="pty")
        self.assertEqual(s.wait_exit(30), 1)
        self.assertIn("ERROR: Could not locate the BANKPLAY.DAT IGM database file.", s.text())
        # An I/O error while the door starts (LORD's player file is missing):
        # the caller sees it too, not only standard error.
        os.remove(self.w.lord_path("PLAYER.DAT"))
        self.w.write_config()
        v = self.visit()
        line = "I/O error: open %sPLAYER.DAT" % self.w.lord
        v.s.wait_for(line[:60])
        self.assertEqual(v.s.wait_exit(30), 2)
        self.assertIn(line, v.s.text().replace("\n", ""))
        self.assertIn(line, plain(v.s.raw))
        self.assertIn(line, v.s.stderr())

    def test_command_lines_that_are_refused_or_explained(self):
        self.w.write_info(0, 0)  # a node 0 file: /N65536 must not read it
        info0 = self.w.read_info(0)
        exe = self.w.bank + "tavbank"
        lord = "/G" + self.w.lord.rstrip("/")
        cases = [
            ([exe, "/N65536", lord], 1, "", "The node number (/N<node>) must be from 1 to 65535.\n"),
            ([exe, "/N0", lord], 1, "", "The node number (/N<node>) must be from 1 to 65535.\n"),
            ([exe, "/N1"], 1, "", "LORD starts it with /N<node> /G<LORD directory>.\n"),
        ]
        for argv, code, out, err in cases:
            with self.subTest(argv[1:]):
                p = subprocess.run(argv, cwd=self.w.bank, stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=30)
                self.assertEqual(p.returncode, code)
                self.assertEqual(p.stdout, out.encode())
                self.assertTrue(p.stderr.decode().endswith(err), p.stderr)
                self.assertEqual(len(p.stderr.decode().splitlines()), 1)
        self.assertEqual(self.w.read_info(0), info0)
        self.assertIsNone(self.w.bank_bytes())
        # --help names what a visit really takes; /? keeps the door's list.
        p = subprocess.run([exe, "--help"], capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 0)
        for word in ("INSTALL", "CONFIG", "REMOVE", "REPORT", "/N<node>", "/G<path>", "/H<fd>", "/T",
                     "/Z<minutes>", "--version", "WATCH", "WATCH <node>"):
            self.assertIn(word, p.stdout.decode())
        p = subprocess.run([exe, "/?", "/N1", lord], capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 0)
        self.assertIn("/Z Minutes Left (Time limit for door)\n/? Help\n", p.stdout.decode())

    # -- a hang-up ----------------------------------------------------------
    def test_a_hang_up_ends_at_once_with_both_records_written(self):
        v = self.visit()
        v.enter_bank()
        v.deposit_gold(1200)
        v.s.send("3")
        v.s.wait_for("Deposit how many Gems")
        v.s.send("7\r")
        v.through_mores_to(BANK_PROMPT)
        v.s.hang_up()
        # Only a guard against hanging: scripts/bench measures the time.
        self.assertEqual(v.s.wait_exit(10), 1)
        rec = self.w.customer("John Doe")
        self.assertEqual((rec["BankGold"], rec["BankGems"], rec["GoldDeposits"]), (1200, 7, 1200))
        host = self.w.host(0)
        self.assertEqual((host["GoldInHand"], host["Gems"]), (5000 - 1200, 40 - 7))
        self.assertEqual(len(self.w.read_info(1).split(b"\r\n")), 15)  # back to LORD


if __name__ == "__main__":
    unittest.main()
