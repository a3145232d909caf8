"""Faults a sysop meets: a node killed outright, a caller who hangs up,
lock files left behind, a read-only bank directory and a full disk."""
import datetime
import os
import random
import resource
import shutil
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from case import BankCase  # noqa: E402

from world import BANK_SIZE, bank_record, bank_records  # noqa: E402

LOCKS_BANK = ["BANKPLAY.DAX", "TLB-BACK.DAX", "BANKTIME.DAX", "TAVBANK2.DAX", "BANK-USE.TXX",
              "TLBEDIT.CFX", "BANKTEMP.$$X"]
LOCKS_LORD = ["PLAYER.DAX", "Mail1.DAX"]


def yesterday():
    return datetime.date.today() - datetime.timedelta(days=1)


class Faults(BankCase):
    def setUp(self):
        super().setUp()
        self.add_john_and_jane()

    def visit(self, playnum=0, **kw):
        return self.start_visit(1, playnum, **kw)

    def many_customers(self, n):
        recs = [bank_record("John Doe", "Aragorn", BankGold=1000, BankGems=10),
                bank_record("Jane Roe", "Legolas", BankGold=50, PlayerNum=1)]
        recs += [bank_record("Customer %05d" % i, "C%d" % i, BankGold=i + 1, BankGems=i % 7)
                 for i in range(n)]
        self.w.set_customers(recs)
        return sorted(bank_records(b"".join(recs)), key=lambda r: r["RealName"])

    def assert_whole(self, names):
        db = self.w.bank_bytes()
        self.assertIsNotNone(db, "BANKPLAY.DAT is gone")
        self.assertEqual(len(db) % BANK_SIZE, 0)
        got = sorted(r["RealName"] for r in bank_records(db))
        self.assertEqual(got, names)
        backup = self.w.bank_bytes("TLB-BACK.DAT")
        if backup is not None:
            self.assertEqual(len(backup) % BANK_SIZE, 0)
            self.assertEqual(sorted(r["RealName"] for r in bank_records(backup)), names)

    def test_kill_9_at_random_moments_leaves_a_whole_database(self):
        start = self.many_customers(3000)
        names = [r["RealName"] for r in start]
        rng = random.Random(int(os.environ.get("TLB_FAULT_SEED", "9")))
        moments = ["rewrite", "early", "bank", "deposit", "exit"]
        for k, moment in enumerate(moments):
            y = yesterday()
            self.w.stamp(y.year, y.month, y.day)  # every visit starts a daily rewrite
            v = self.visit()
            temp = self.w.path("BANKTEMP.$$$")
            if moment == "rewrite":
                # Until the work file shows; a rewrite done between two looks
                # (the day stamp moved on) is killed just after instead.
                deadline = time.monotonic() + 20
                before = (y.year, y.month, y.day)
                while (not os.path.exists(temp) and v.s.proc.poll() is None
                       and self.w.read_stamp() in (before, None)):
                    self.assertLess(time.monotonic(), deadline, "no rewrite seen")
                    time.sleep(0.0005)
            elif moment == "early":
                time.sleep(rng.uniform(0.0, 0.3))
            else:
                v.enter_bank()
                if moment in ("deposit", "exit"):
                    v.deposit_gold(rng.randint(1, 4000))
                if moment == "exit":
                    v.s.send("Q")
                    time.sleep(rng.uniform(0.0, 4.0))
            os.killpg(v.s.proc.pid, signal.SIGKILL)
            v.s.proc.wait()
            if moment == "rewrite":
                print("\nkill -9 during the rewrite: BANKTEMP.$$$ %s" %
                      ("left half-built beside the old database" if os.path.exists(temp) else "already renamed"))
            with self.subTest(moment=moment):
                self.assert_whole(names)
        # Whatever was left behind (locks, a temporary file), the next visit
        # works and tidies up.
        v = self.visit()
        v.enter_bank()
        v.deposit_gold(10)
        self.assertEqual(v.leave(), 0)
        self.assert_whole(names)
        left = [f for f in os.listdir(self.w.bank) if f.endswith("X") and f != "tlbremap"]
        self.assertEqual(left, [])

    def hang_up_in_a_deposit(self, how):
        today = datetime.date.today()
        self.w.stamp(today.year, today.month, today.day)
        before = self.w.totals()
        v = self.visit(eol="\n")  # LORD's file as LF lines: the rewrite is plain to see
        v.enter_bank()
        v.deposit_gold(500)
        v.s.send("1")
        v.s.wait_for("Deposit how much Gold?", 30)
        v.s.send("12")  # half typed
        time.sleep(0.2)
        if how == "signal":
            v.s.signal(signal.SIGHUP)
        else:
            v.s.hang_up()
        code = v.s.wait_exit(30)
        self.assertEqual(code, 1)
        rec = self.w.customer("John Doe")
        host = self.w.host(0)
        self.assertEqual((rec["BankGold"], rec["GoldDeposits"]), (500, 500))
        self.assertEqual(host["GoldInHand"], 4500)
        self.assertEqual(self.w.totals(), before)
        info = self.w.read_info(1)
        self.assertEqual(info.count(b"\r\n"), 14)
        self.assertLessEqual(int(info.split(b"\r\n")[4]), 30)

    def test_sighup_in_the_middle_of_a_deposit(self):
        self.hang_up_in_a_deposit("signal")

    def test_closed_connection_in_the_middle_of_a_deposit(self):
        self.hang_up_in_a_deposit("close")

    def test_stale_lock_files_of_every_kind(self):
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=10),
                              bank_record("Jane Roe", "Legolas", BankGold=50, PlayerNum=1)])
        y = yesterday()
        self.w.stamp(y.year, y.month, y.day)  # the daily rewrite's BANKTEMP.$$$ lock too
        old = time.time() - 60
        for i, name in enumerate(LOCKS_BANK + LOCKS_LORD):
            path = (self.w.path if name in LOCKS_BANK else self.w.lord_path)(name)
            open(path, "wb").close()
            if i % 2:
                os.utime(path, (old, old))  # left behind a minute ago; the others just now
        start = time.monotonic()
        v = self.visit()
        v.enter_bank()
        waited = time.monotonic() - start
        self.assertTrue(v.transfer("gold", "Legolas", 5))  # the mail file's lock too
        self.assertEqual(v.leave(), 0)
        self.assertGreater(waited, 3.0)  # a fresh lock is waited for ...
        self.assertLess(waited, 60)     # ... and then taken over
        self.assertEqual(self.w.customer("Jane Roe")["BankGold"], 55)
        left = [f for f in os.listdir(self.w.bank) + os.listdir(self.w.lord)
                if f in LOCKS_BANK + LOCKS_LORD]
        self.assertEqual(left, [])
        print("\nstale locks: main menu after %.1f s" % waited)

    def test_lost_database_comes_back_from_its_backup(self):
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=100, VisitsToday=1),
                              bank_record("Jane Roe", "Legolas", BankGold=5000, PlayerNum=1)])
        shutil.copy(self.w.path("BANKPLAY.DAT"), self.w.path("TLB-BACK.DAT"))
        os.unlink(self.w.path("BANKPLAY.DAT"))
        today = datetime.date.today()
        self.w.stamp(today.year, today.month, today.day)
        v = self.visit()
        v.to_main_menu()
        self.assertIn("The BANKPLAY.DAT file was recreated from its backup.", v.seen())
        self.assertEqual(v.leave("X"), 0)
        for name in ("BANKPLAY.DAT", "TLB-BACK.DAT"):
            got = [(r["RealName"], r["BankGold"], r["VisitsToday"]) for r in self.w.customers(name)]
            self.assertEqual(got, [("John Doe", 100, 2), ("Jane Roe", 5000, 0)], name)

    def test_read_only_bank_directory(self):
        if shutil.which("unshare") is None or os.geteuid() != 0:
            self.skipTest("needs unshare and root for a read-only bind mount")
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=10)])
        y = yesterday()
        self.w.stamp(y.year, y.month, y.day)
        before = {f: self.w.bank_bytes(f) for f in os.listdir(self.w.bank) if f != "tavbank"}
        bank = self.w.bank.rstrip("/")
        script = ('mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"')
        argv = ["unshare", "-m", "sh", "-c", script, bank] + self.w.visit_argv(1)
        v = self.visit(argv=argv)
        code = v.finish(60)
        self.assertEqual(code, 2, v.s.text())
        self.assertIn("I/O error", v.seen())
        after = {f: self.w.bank_bytes(f) for f in os.listdir(self.w.bank) if f != "tavbank"}
        self.assertEqual(after, before)
        self.assertEqual(len(self.w.host_bytes()) % 236, 0)

    def test_full_disk_during_the_daily_rewrite(self):
        start = self.many_customers(1200)  # about 152 KB
        names = [r["RealName"] for r in start]
        y = yesterday()
        self.w.stamp(y.year, y.month, y.day)
        db = self.w.bank_bytes()
        limit = 64 * 1024

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # EFBIG instead of a kill
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        v = self.visit(preexec=small_files)
        code = v.finish(60)
        self.assertEqual(code, 2, v.s.text())
        self.assertIn("I/O error", v.seen())
        self.assertIn("I/O error", v.s.stderr())
        self.assertEqual(self.w.bank_bytes(), db)
        self.assertFalse(os.path.exists(self.w.path("BANKTEMP.$$$")))
        self.assertEqual(self.w.read_stamp(), (y.year, y.month, y.day))
        # With room again, the next visit does the day.
        v = self.visit()
        v.to_main_menu()
        self.assertEqual(v.leave("X"), 0)
        self.assert_whole(names)
        today = datetime.date.today()
        self.assertEqual(self.w.read_stamp(), (today.year, today.month, today.day))


if __name__ == "__main__":
    unittest.main()
