"""tavbank AUDIT against a day of real visits: the log and the files agree
after visits on several nodes, the daily rewrite, interest, transfers, a
flirt, the tax audit and a tlbedit change; a hand edit of BANKPLAY.DAT is a
break; a log moved aside in the middle of the day still reconciles."""
import datetime
import os
import re
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bank import MAIN_PROMPT  # noqa: E402
from case import BankCase  # noqa: E402
from driver import Session  # noqa: E402
from world import BANK_INTS, BANK_SIZE, HOST_SIZE, bank_record  # noqa: E402

STEP = 30.0
MONEY = re.compile(r'\S+ \S+ node \d+ (deposit|withdraw|interest|repair) (gold|gems) (-?\d+) "([^"]*)" '
                   r'bank (-?\d+) gems (-?\d+)$')


class Audit(BankCase):
    def setUp(self):
        super().setUp()
        self.w.config["max_visits"] = 2  # John's third visit is refused: the tax audit comes for sure
        self.w.write_config()
        self.w.add_player("Aragorn", "John Doe", gold=5000, bank=25000, gems=40, charm=300, level=5)
        self.w.add_player("Legolas", "Jane Roe", gold=100, bank=0, gems=3, sex=5)
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=10000, BankGems=50),
                              bank_record("Jane Roe", "Legolas", BankGold=7, BankGems=1, PlayerNum=1)])
        y = datetime.date.today() - datetime.timedelta(days=1)
        self.w.stamp(y.year, y.month, y.day)  # the first visit rewrites the day

    def audit(self, *args):
        r = subprocess.run([self.w.bank + "tavbank", "AUDIT", *args], cwd=self.w.bank, capture_output=True,
                           timeout=STEP, stdin=subprocess.DEVNULL)
        return r.returncode, r.stdout.decode("ascii")

    def leave_game(self, n):
        """What LORD does when a player leaves the game (no visit runs)."""
        with open(self.w.lord_path("PLAYER.DAT"), "r+b") as f:
            f.seek(n * HOST_SIZE + 170)
            f.write(b"\0")

    def log_lines(self):
        out = []
        for name in ("TLBLOG.OLD", "TLBLOG.TXT"):
            if os.path.exists(self.w.path(name)):
                with open(self.w.path(name), "rb") as f:
                    out += f.read().decode("cp437").split("\r\n")[:-1]
        return out

    def expect_chains(self, name):
        """Each money line of the customer starts where the one before ended."""
        last, seen = None, 0
        for line in self.log_lines():
            m = MONEY.match(line)
            t = re.search(r'transfer (gold|gems) (\d+) "([^"]*)" to "([^"]*)" bank (-?\d+) gems (-?\d+) '
                          r'to-bank (-?\d+) to-gems (-?\d+)$', line)
            c = re.search(r'balance "([^"]*)" gold (-?\d+) gems (-?\d+)$', line)
            e = re.search(r'edit "([^"]*)" Bank(Gold|Gems) (-?\d+) -> (-?\d+) user ', line)
            if m and m.group(4) == name:
                change = int(m.group(3)) * (-1 if m.group(1) == "withdraw" else 1)
                after = (int(m.group(5)), int(m.group(6)))
                idx = 0 if m.group(2) == "gold" else 1
            elif t and name in (t.group(3), t.group(4)):
                idx = 0 if t.group(1) == "gold" else 1
                sender = t.group(3) == name
                change = -int(t.group(2)) if sender else int(t.group(2))
                after = (int(t.group(5)), int(t.group(6))) if sender else (int(t.group(7)), int(t.group(8)))
            elif c and c.group(1) == name:
                idx, change, after = 0, 0, (int(c.group(2)), int(c.group(3)))
            elif e and e.group(1) == name and last is not None:
                idx = 0 if e.group(2) == "Gold" else 1
                change = int(e.group(4)) - int(e.group(3))
                after = list(last)
                after[idx] = int(e.group(4))
                after = tuple(after)
            else:
                continue
            seen += 1
            if last is not None:
                before = list(after)
                before[idx] -= change
                self.assertEqual(tuple(before), last, line)
            last = after
        rec = self.w.customer(name)
        self.assertEqual(last, (rec["BankGold"], rec["BankGems"]))
        return seen

    def edit_gold(self, record, value):
        """tlbedit: record number `record` (0-based), its gold in this bank."""
        with open(self.w.path("TLBEDIT.CFG"), "wb") as f:
            f.write(self.w.bank.encode() + b"\r\n")
        s = self.track(Session([self.w.bank + "tlbedit"], cwd=self.w.bank, mode="pty"))
        s.wait_for("Record Number: 1 of", STEP)
        for _ in range(record):
            s.send("]")
        s.wait_for("Record Number: %d of" % (record + 1), STEP)
        s.send("8")
        s.wait_for("Enter Gold in Bank", STEP)
        s.send("%d\r" % value)
        deadline = time.monotonic() + STEP
        while self.w.customers()[record]["BankGold"] != value:
            self.assertLess(time.monotonic(), deadline, s.text())
            s.pump(0.05)
        s.send("q")
        s.wait_for("Editor Credits", STEP)
        s.send("\r")
        self.assertEqual(s.wait_exit(STEP), 0)

    def test_a_day_on_several_nodes_reconciles_and_a_hand_edit_is_a_break(self):
        john = self.start_visit(1, 0)
        john.enter_bank()  # the day's rewrite, John's interest
        john.deposit_gold(1000)
        john.deposit_gems(10)
        jane = self.start_visit(2, 1)
        jane.enter_bank()
        jane.deposit_gold(50)
        john.withdraw_gold(300)
        self.assertEqual(john.leave(), 0)
        self.leave_game(0)
        self.assertTrue(jane.transfer("gold", "Aragorn", 20))
        self.assertEqual(jane.fast_exit(), 0)
        self.leave_game(1)

        flirt = self.start_visit(3, 0)  # John's second visit: a flirt
        flirt.to_main_menu()
        flirt.s.send("F")
        flirt.through_mores_to(MAIN_PROMPT)
        self.assertEqual(flirt.leave("Q"), 0)
        self.leave_game(0)
        refused = self.start_visit(1, 0)  # the third: refused, and the tax collector waits
        self.assertEqual(refused.finish(), 0)
        self.leave_game(0)
        self.assertIn("Charm Tax Audit", refused.seen())

        self.edit_gold(1, 4321)  # the sysop sets Jane's gold

        events = [l.split(" ", 4)[4] for l in self.log_lines()]
        self.assertTrue(any(e.startswith('edit "Jane Roe" BankGold 37 -> 4321 user ') for e in events), events)
        self.assertTrue(any(e.startswith('flirt ') for e in events), events)
        self.assertTrue(any(e.startswith('tax charm ') for e in events), events)
        self.assertGreaterEqual(self.expect_chains("John Doe"), 6)
        self.assertGreaterEqual(self.expect_chains("Jane Roe"), 3)

        code, out = self.audit()
        self.assertEqual(code, 0, out)
        self.assertIn("No breaks", out)
        self.assertRegex(out, r"in this bank +%s" % format(sum(r["BankGold"] for r in self.w.customers()), ","))
        code, out = self.audit("Jane Roe")
        self.assertEqual(code, 0, out)
        self.assertIn("BankGold 37 -> 4321", out)

        # 777 gold more on Jane's record, written by hand.
        at = BANK_SIZE + dict((n, o) for n, o, _ in BANK_INTS)["BankGold"]
        with open(self.w.path("BANKPLAY.DAT"), "r+b") as f:
            f.seek(at)
            gold = struct.unpack("<i", f.read(4))[0]
            f.seek(at)
            f.write(struct.pack("<i", gold + 777))
        code, out = self.audit()
        self.assertEqual(code, 1, out)
        self.assertRegex(out, r"Jane Roe \(record 1\): gold \+777 without a line\n    between \S+ \S+ and ")
        self.assertEqual(self.audit("John Doe")[0], 0)  # John's books are still clean
        self.assertEqual(self.audit("Jane Roe")[0], 1)

    def test_a_log_moved_aside_in_the_middle_of_the_day_still_reconciles(self):
        for n, step in enumerate(("deposit", "move", "withdraw")):
            if step == "move":
                os.replace(self.w.path("TLBLOG.TXT"), self.w.path("TLBLOG.OLD"))
                continue
            v = self.start_visit(n + 1, 0)
            v.enter_bank()
            v.deposit_gold(400) if step == "deposit" else v.withdraw_gold(150)
            self.assertEqual(v.fast_exit(), 0)
            self.leave_game(0)
        self.assertTrue(os.path.exists(self.w.path("TLBLOG.OLD")))
        self.assertGreaterEqual(self.expect_chains("John Doe"), 4)
        code, out = self.audit()
        self.assertEqual(code, 0, out)
        self.assertIn("No breaks", out)


if __name__ == "__main__":
    unittest.main()
