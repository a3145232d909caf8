"""tavbank AUDIT against a day of real visits: the log and the files agree
after visits on several nodes, the daily rewrite, interest, transfers, a
flirt, the tax audit and a tlbedit change; a hand edit of BANKPLAY.DAT is a
break; a log moved aside in the middle of the day still reconciles; every
customer is vouched for and the books can be signed off; the order of the
file counts, not the stamps; moved-aside logs keep every line; a held log
lock leaves a note, not a false break; a huge sparse log costs little
memory and holds no visit; a night of incidents (a killed visit, a torn
log) ends in code 3 naming each, until the sign-off; no line of the
report passes 79 columns."""
import datetime
import os
import threading
import re
import signal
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
        out = r.stdout.decode("ascii")
        for line in out.split("\n"):
            self.assertLessEqual(len(line), 79, line)  # an 80-column terminal never wraps it
        return r.returncode, out

    def hand_edit(self, record, field, delta):
        """A change of BANKPLAY.DAT behind the bank's back."""
        at = record * BANK_SIZE + dict((n, o) for n, o, _ in BANK_INTS)[field]
        with open(self.w.path("BANKPLAY.DAT"), "r+b") as f:
            f.seek(at)
            v = struct.unpack("<i", f.read(4))[0]
            f.seek(at)
            f.write(struct.pack("<i", v + delta))

    def today(self):
        t = datetime.date.today()
        self.w.stamp(t.year, t.month, t.day)

    def leave_game(self, n):
        """What LORD does when a player leaves the game (no visit runs)."""
        with open(self.w.lord_path("PLAYER.DAT"), "r+b") as f:
            f.seek(n * HOST_SIZE + 170)
            f.write(b"\0")

    def log_lines(self):
        out = []
        def day_and_number(name):  # TLBLOG-YYYYMMDD[-N].TXT
            parts = name[7:-4].split("-")
            return (parts[0], int(parts[1]) if len(parts) > 1 else 1)
        moved = sorted((f for f in os.listdir(self.w.bank) if f.startswith("TLBLOG-")), key=day_and_number)
        for name in ["TLBLOG.OLD"] + moved + ["TLBLOG.TXT"]:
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
        self.hand_edit(1, "BankGold", 777)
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


    def test_a_never_named_customer_is_vouched_for_and_a_sign_off_clears_the_books(self):
        self.today()  # no rewrite: an upgraded bank whose log names nobody
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=10000, BankGems=50),
                              bank_record("Jane Roe", "Legolas", BankGold=7, BankGems=1, PlayerNum=1),
                              bank_record("Cid Moe", "Cidric", BankGold=50, PlayerNum=2)])
        code, out = self.audit()
        self.assertEqual(code, 1, out)
        self.assertRegex(out, r"Not vouched for \(no checkpoint of them in the log\): 3\n")
        v = self.start_visit(1, 0)
        v.enter_bank()
        v.deposit_gold(100)
        self.assertEqual(v.fast_exit(), 0)
        self.leave_game(0)
        code, out = self.audit()  # the visit's save vouched for every record
        self.assertEqual(code, 0, out)
        self.assertNotIn("Not vouched", out)

        self.hand_edit(2, "BankGold", 777)  # Cid never visited, the log never named him but for the checkpoint
        code, out = self.audit()
        self.assertEqual(code, 1, out)
        self.assertRegex(out, r"Cid Moe \(record 2\): gold \+777 without a line\n.*\n    to do: a hand edit\?")
        code, out = self.audit("--", "Cid Moe")  # his history, the same break
        self.assertEqual(code, 1, out)
        self.assertIn("gold +777 without a line", out)
        r = subprocess.run([self.w.bank + "tavbank", "AUDIT", "accept"], cwd=self.w.bank, capture_output=True,
                           timeout=STEP, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"3 records checkpointed", r.stdout)
        self.assertTrue(any(" accept user " in l for l in self.log_lines()))
        code, out = self.audit()
        self.assertEqual(code, 0, out)
        self.assertRegex(out, r"Last sign-off: \S+ \S+ by \S+")
        self.hand_edit(0, "BankGems", -3)
        code, out = self.audit()
        self.assertEqual(code, 1, out)
        self.assertRegex(out, r"John Doe \(record 0\): gems -3 without a line\n    between \S+ \S+ and now")

    def test_a_night_of_incidents_ends_in_3_naming_each_until_the_sign_off(self):
        v = self.start_visit(1, 0)
        v.enter_bank()  # the day's rewrite: everyone checkpointed
        v.s.signal(signal.SIGKILL)  # killed: no end line
        v.s.wait_exit(STEP)
        self.leave_game(0)
        with open(self.w.path("TLBLOG.TXT"), "ab") as f:
            f.write(b"2027-01-01 00:00:00 node 7 half a li")  # a torn tail for the next program to cut
        again = self.start_visit(1, 0)
        again.enter_bank()
        again.deposit_gold(100)
        self.assertEqual(again.fast_exit(), 0)
        self.leave_game(0)
        self.assertTrue(any(" note torn-tail " in l for l in self.log_lines()), self.log_lines())

        code, out = self.audit()
        self.assertEqual(code, 3, out)
        self.assertIn("No breaks", out)
        said = out.replace("\n      ", " ")  # each incident's wrapped lines joined
        self.assertRegex(said, r'\n  Visits that never ended: 1\n    \S+ \S+ node 1: a visit of "John Doe" that never '
                               r'ended \(killed or cut off\?\): no end line before the next start on the node, '
                               r'at \S+ \S+\n')
        self.assertRegex(said, r"\n  Torn ends of the log: 1\n    \S+ \S+ node 1: a torn end of the log \(36 bytes")
        self.assertNotIn("...", out)  # wrapped, never cut

        today = datetime.date.today().isoformat()
        code, out = self.audit("Aragorn", today)  # by the LORD name, today's lines
        self.assertEqual(code, 0, out)
        self.assertIn("History of John Doe on %s\n" % today, out)
        said = out.replace("\n      ", " ")
        self.assertRegex(said, r'node 1: start "John Doe" lord "Aragorn" \(no end line after it: killed, cut off, '
                               r'or still running\)\n')
        self.assertRegex(said, r'node 1: deposit gold 100 "John Doe" bank \d+ gems \d+; after it: [\d,]+ gold, '
                               r'[\d,]+ gems\n')
        self.assertRegex(said, r'node 1: end \S+ code 0 "John Doe"\n')
        self.assertNotIn('balance "John Doe"', out)  # no checkpoints
        self.assertNotIn("...", out)

        self.hand_edit(1, "BankGold", 5)  # money at stake on top: 1
        code, out = self.audit()
        self.assertEqual(code, 1, out)
        self.assertIn("Incidents since the sign-off: 2", out)
        self.hand_edit(1, "BankGold", -5)

        r = subprocess.run([self.w.bank + "tavbank", "AUDIT", "ACCEPT"], cwd=self.w.bank, capture_output=True,
                           timeout=STEP, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        code, out = self.audit()
        self.assertEqual(code, 0, out)
        self.assertIn("No incidents in the log since the sign-off.", out)

    def test_two_lines_swapped_an_hour_apart_reconcile(self):
        self.today()
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=170, BankGems=0)])
        lines = ['2027-01-01 08:00:00 node 1 balance "John Doe" gold 100 gems 0',
                 # node 3 (its clock an hour ahead) wrote 150 -> 170 after node 2's 100 -> 150,
                 # and its line came out first
                 '2027-01-01 09:00:05 node 3 deposit gold 20 "John Doe" bank 170 gems 0',
                 '2027-01-01 08:00:04 node 2 deposit gold 50 "John Doe" bank 150 gems 0']
        with open(self.w.path("TLBLOG.TXT"), "wb") as f:
            f.write("".join(l + "\r\n" for l in lines).encode())
        code, out = self.audit()
        self.assertEqual(code, 0, out)
        self.assertRegex(out, r"2027-01-01 gold +70 ")  # the day's table by each line's own date

    def test_three_rotations_leave_every_line_to_the_books(self):
        pad = "".join('2027-01-01 07:00:%02d node 9 start "Nobody %d" lord "Nobody"\r\n' % (i % 60, i)
                      for i in range(20000)).encode()
        for n in range(3):
            with open(self.w.path("TLBLOG.TXT"), "ab") as f:
                while f.tell() <= 1024 * 1024:
                    f.write(pad)
            y = datetime.date.today() - datetime.timedelta(days=1)
            self.w.stamp(y.year, y.month, y.day)  # each visit starts a day, and moves the big log aside
            v = self.start_visit(n + 1, 0)
            v.enter_bank()
            v.deposit_gold(100 + n)
            self.assertEqual(v.fast_exit(), 0)
            self.leave_game(0)
        t = datetime.date.today().strftime("%Y%m%d")
        moved = sorted(f for f in os.listdir(self.w.bank) if f.startswith("TLBLOG-"))
        self.assertEqual(moved, ["TLBLOG-%s-2.TXT" % t, "TLBLOG-%s-3.TXT" % t, "TLBLOG-%s.TXT" % t])
        total = 0
        for name in moved + ["TLBLOG.TXT"]:
            with open(self.w.path(name), "rb") as f:
                total += f.read().count(b"\r\n")
        starts = sum(1 for l in self.log_lines() if ' node 9 start "Nobody ' in l)
        code, out = self.audit()
        self.assertEqual(code, 3, out)  # the padding's visits never ended: incidents, no money at stake
        self.assertIn("No breaks", out)
        self.assertIn("\n  Visits that never ended: %d\n" % starts, out)
        self.assertIn("    ... and %d more\n" % (starts - 50), out)  # the first 50 listed, the rest counted
        self.assertIn("The log: %d lines" % total, out)
        self.assertIn("(4 files, the oldest\n  TLBLOG-%s.TXT)" % t, out)

    def test_a_held_log_lock_during_a_visit_leaves_a_note_and_no_false_break(self):
        v = self.start_visit(1, 0)
        v.enter_bank()  # the day's rewrite: everyone checkpointed
        with open(self.w.path("TLBLOG.TXX"), "wb") as f:
            f.write(b"TLB lock host=elsewhere pid=1 id=0 n=1\n")  # another host keeps this
        v.deposit_gold(4321)
        self.assertTrue(v.transfer("gold", "Legolas", 20))  # the save: its lines wait 0.5 s each, and go
        os.remove(self.w.path("TLBLOG.TXX"))
        self.assertEqual(v.fast_exit(), 0)
        self.leave_game(0)
        notes = [l for l in self.log_lines() if " note dropped " in l]
        self.assertEqual(len(notes), 1, self.log_lines())
        self.assertRegex(notes[0], r' node 1 note dropped [2-9] lines "John Doe"( "Jane Roe")?$')
        code, out = self.audit()
        self.assertEqual(code, 3, out)  # no money at stake; the note is an incident
        self.assertIn("a lost line", out)
        self.assertIn("gold +4,301 without a line", out)
        self.assertRegex(out, r"\n  Lines the log lost \(note dropped\): 1\n    \S+ \S+ node 1: [2-9] lines lost")

    def test_a_sparse_huge_log_costs_little_memory_and_holds_no_visit(self):
        with open(self.w.path("TLBLOG.OLD"), "wb") as f:
            f.truncate(1 << 30)  # 1 GiB of nothing on disk
        p = subprocess.Popen([self.w.bank + "tavbank", "AUDIT"], cwd=self.w.bank, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        out = []
        reader = threading.Thread(target=lambda: out.append(p.stdout.read()))
        reader.start()
        v = self.start_visit(1, 0)  # while the audit reads
        v.enter_bank()
        v.deposit_gold(300)
        self.assertEqual(v.fast_exit(), 0)
        self.leave_game(0)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        reader.join(STEP)
        self.assertLess(usage.ru_maxrss, 100 * 1024, "peak KiB")  # a bound, not a timing
        self.assertFalse(any(" note dropped " in l for l in self.log_lines()))
        self.assertTrue(any(l.endswith('deposit gold 300 "John Doe" bank 11300 gems 55') for l in self.log_lines()),
                        self.log_lines())
        code, report = self.audit()
        self.assertEqual(code, 0, report)
        self.assertIn("skipped: 1 lines that are no log line", report)


if __name__ == "__main__":
    unittest.main()
