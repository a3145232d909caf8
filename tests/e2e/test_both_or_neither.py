"""Both records or neither: a save whose bank part cannot be written (the
bank's file system full, a directory at BANKPLAY.DAX, a live holder of its
lock and the caller or the sysop ending the visit meanwhile) writes none of
LORD's money either, so gold in hand + LORD's bank + this bank stay what
they were, and the log says what was given up."""
import datetime
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from case import BankCase  # noqa: E402
from world import bank_record  # noqa: E402

AMOUNT = 4321


class LiveHolder:
    """Another program holding BANKPLAY.DAX and refreshing its token, as a
    long daily rewrite on another node does: never stale."""

    def __init__(self, path):
        self.path = path
        self.stop = threading.Event()
        self.n = 0
        self.write()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def write(self):
        self.n += 1
        with open(self.path, "w") as f:
            f.write("TLB lock host=elsewhere pid=1 id=0badc0de n=%016d\n" % self.n)

    def run(self):
        while not self.stop.wait(0.5):
            self.write()

    def release(self):
        self.stop.set()
        self.thread.join()
        os.remove(self.path)


class BothOrNeither(BankCase):
    def setUp(self):
        super().setUp()
        self.w.add_player("Aragorn", "John Doe", gold=100000, bank=25000, gems=40)
        # Visited today already: no interest moves the totals.
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=50000, BankGems=9,
                                          VisitsToday=1, GoldInterest=1, GemsInterest=1)])
        t = datetime.date.today()
        self.w.stamp(t.year, t.month, t.day)

    def money(self):
        h, r = self.w.host(0), self.w.customer("John Doe")
        return h["GoldInHand"], h["GoldInBank"], r["BankGold"], self.w.totals()

    def log_events(self, word):
        try:
            with open(self.w.path("TLBLOG.TXT"), "rb") as f:
                lines = f.read().decode("cp437").split("\r\n")
        except FileNotFoundError:
            return []
        return [l.split(" ", 4)[4] for l in lines if l.count(" ") >= 4 and l.split(" ", 4)[4].startswith(word)]

    def move(self, v, kind):
        v.enter_bank()
        if kind == "deposit":
            v.deposit_gold(AMOUNT)
        else:
            v.withdraw_gold(AMOUNT)

    # -- the bank's file system full ------------------------------------
    def small_bank_filesystem(self):
        """The bank's directory on a tmpfs just big enough for its files."""
        if os.geteuid() != 0:
            self.skipTest("needs root (a tmpfs of its own for the bank's directory)")
        keep = tempfile.mkdtemp(prefix="tlb-keep-")
        shutil.copytree(self.w.bank, keep, dirs_exist_ok=True)
        size = sum(os.path.getsize(os.path.join(keep, n)) for n in os.listdir(keep)) + (2 << 20)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tlb-full", self.w.bank],
                           capture_output=True)
        if r.returncode != 0:
            shutil.rmtree(keep)
            self.skipTest("cannot mount a tmpfs: " + r.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", self.w.bank])
        shutil.copytree(keep, self.w.bank, dirs_exist_ok=True)
        shutil.rmtree(keep)

    def fill(self):
        with open(self.w.path("filler"), "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass

    def test_a_full_disk_before_q_moves_no_gold(self):
        self.small_bank_filesystem()
        for kind in ("deposit", "withdrawal"):
            with self.subTest(kind):
                before = self.money()
                v = self.start_visit(1, 0)
                self.move(v, kind)
                self.fill()
                code = v.leave("Q")
                self.assertEqual(code, 2, v.s.text())
                self.assertIn("I/O error", v.s.text())
                self.assertEqual(self.money(), before)
                self.assertFalse(os.path.exists(self.w.path("TLBPAIR.DAT")))
                os.remove(self.w.path("filler"))

    # -- a directory at the bank's lock ------------------------------------
    def test_a_directory_at_the_lock_before_q_moves_no_gold(self):
        for kind in ("deposit", "withdrawal"):
            with self.subTest(kind):
                before = self.money()
                failed_before = len(self.log_events("save-failed"))
                v = self.start_visit(1, 0)
                self.move(v, kind)
                os.mkdir(self.w.path("BANKPLAY.DAX"))
                try:
                    code = v.leave("Q")
                finally:
                    os.rmdir(self.w.path("BANKPLAY.DAX"))
                self.assertEqual(code, 2, v.s.text())
                self.assertIn("BANKPLAY.DAX", v.s.text())
                self.assertEqual(self.money(), before)
                d = AMOUNT if kind == "deposit" else -AMOUNT
                failed = self.log_events("save-failed")[failed_before:]
                self.assertEqual(failed, ['save-failed "John Doe" gold %d gems 0 hand %d lord-bank 0 lord-gems 0 '
                                          'reason "create lock BANKPLAY.DAX: Is a directory"' % (d, -d)])
                # A move never written leaves no line.
                self.assertEqual(self.log_events("deposit gold %d" % AMOUNT) +
                                 self.log_events("withdraw gold %d" % AMOUNT), [])

    # -- a live holder, then the visit is ended ----------------------------
    ENDS = {
        "hang-up": lambda self, v: v.s.hang_up(),
        "SIGTERM": lambda self, v: v.s.signal(signal.SIGTERM),
        "SIGHUP": lambda self, v: v.s.signal(signal.SIGHUP),
        "KICK": lambda self, v: subprocess.run([self.w.bank + "tavbank", "KICK", "1"], cwd=self.w.bank,
                                               stdin=subprocess.DEVNULL, capture_output=True, timeout=30),
    }

    def ended_during_the_save(self, name):
        """A deposit, Q, a live holder of BANKPLAY.DAX keeping the save
        waiting, then the end `name`: the money is checked here; returns
        how long the visit took to end after it."""
        before = self.money()
        failed_before = len(self.log_events("save-failed"))
        # The limit for a live holder shortened: a wait that does not see
        # the end still ends, 8 s after it began.
        self.w.use_test_build()  # the limit is a knob of the test build
        v = self.start_visit(1, 0, env={"TLB_TEST_LOCK_LIMIT_MS": "8000"})
        self.move(v, "deposit")
        holder = LiveHolder(self.w.path("BANKPLAY.DAX"))
        try:
            v.s.send("Q")
            time.sleep(1.5)
            self.assertIsNone(v.s.proc.poll(), "the save did not wait for the holder:\n" + v.s.text())
            t0 = time.monotonic()
            self.ENDS[name](self, v)
            code = v.s.wait_exit(60)
            took = time.monotonic() - t0
        finally:
            holder.release()
        self.assertNotEqual(code, 0)
        self.assertEqual(self.money(), before)
        failed = self.log_events("save-failed")[failed_before:]
        self.assertEqual(len(failed), 1, failed)
        self.assertTrue(failed[0].startswith('save-failed "John Doe" gold %d gems 0 hand %d lord-bank 0 lord-gems 0 '
                                             'reason "' % (AMOUNT, -AMOUNT)), failed[0])
        return took

    def test_a_live_holder_then_an_end_signal_moves_no_gold_and_ends_at_once(self):
        for name in ("SIGTERM", "SIGHUP"):
            with self.subTest(name):
                took = self.ended_during_the_save(name)
                self.assertLess(took, 5.0, "%s: the visit ended %.1f s after it" % (name, took))

    # A wait that missed the end would run to the live holder's limit (8 s
    # here, 60 s in a real run). KICK ends the visit as the sysop's F10
    # does, with the caller still there: its own closing pauses (1 s, then
    # the exit chain's 1.5 s and 1.2 s) come on top, and KICK returns only
    # once the visit has ended.
    def test_a_live_holder_then_a_hang_up_or_kick_moves_no_gold_and_ends_at_once(self):
        for name, bound in (("hang-up", 5.0), ("KICK", 5.0 + 3.7)):
            with self.subTest(name):
                took = self.ended_during_the_save(name)
                self.assertLess(took, bound, "%s: the visit ended %.1f s after it" % (name, took))


if __name__ == "__main__":
    unittest.main()
