"""Every lock wait of a visit ends: a live holder that never lets go is
left at a hang-up or an end signal, and after a limit with a line that
names it; the log's own lock is never waited for long."""
import datetime
import os
import signal
import threading
import time
import unittest

from bank import BANK_PROMPT
from case import BankCase
from world import bank_record

HOLDER = "host=evil pid=4242"


class LiveHolder(threading.Thread):
    """A lock file kept fresh for ever, as a live node keeps its own."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.done = threading.Event()
        self.n = 0
        self.refresh()

    def refresh(self):
        self.n += 1
        with open(self.path, "wb") as f:
            f.write(("TLB lock %s id=00000000deadbeef n=%016d\n" % (HOLDER, self.n)).encode())

    def run(self):
        while not self.done.wait(0.3):
            self.refresh()

    def stop(self):
        self.done.set()
        self.join()


class LockWaits(BankCase):
    def setUp(self):
        super().setUp()
        self.add_john_and_jane()
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=100, PlayerNum=0, VisitsToday=1)])
        today = datetime.date.today()
        self.w.stamp(today.year, today.month, today.day)
        self.before = (self.w.bank_bytes(), self.w.totals())
        self.holders = []

    def tearDown(self):
        for h in self.holders:
            h.stop()
        super().tearDown()

    def hold_database(self):
        holder = LiveHolder(self.w.path("BANKPLAY.DAX"))
        holder.start()
        self.holders.append(holder)

    def log(self):
        with open(self.w.path("TLBLOG.TXT"), "rb") as f:
            return f.read().decode("cp437")

    def assertNothingWritten(self):
        self.assertEqual((self.w.bank_bytes(), self.w.totals()), self.before)

    def test_a_signal_or_a_socket_hang_up_ends_the_starts_wait_at_once(self):
        for how, end, logged in (("SIGTERM", lambda v: v.s.signal(signal.SIGTERM), "end signal code 1"),
                                 ("hang-up", lambda v: v.s.hang_up(), "end hang-up code 1")):
            with self.subTest(how):
                self.hold_database()
                v = self.start_visit(1, 0)
                time.sleep(2.5)  # well into the wait for the database
                self.assertIsNone(v.s.proc.poll())
                t0 = time.monotonic()
                end(v)
                self.assertEqual(v.s.wait_exit(10), 1)
                self.assertLess(time.monotonic() - t0, 1.0)
                self.assertNothingWritten()
                self.assertIn("BANKPLAY.DAX ended", self.log())
                self.assertIn(logged, self.log())
                for h in self.holders:
                    h.stop()
                self.holders.clear()

    ENDS = {
        "hang-up": lambda t, v: v.s.hang_up(),
        "SIGTERM": lambda t, v: v.s.signal(signal.SIGTERM),
        "SIGHUP": lambda t, v: v.s.signal(signal.SIGHUP),
        "KICK": lambda t, v: t.session([t.w.bank + "tavbank", "KICK", "1"], mode="pipe"),
    }

    def end_during_the_saves_wait(self, how):
        """A deposit, then a live holder of the database while leaving the
        bank saves, then `how`: the totals after the visit, which must end
        within 5 s of it, that wait and the exit chain's save ended."""
        v = self.start_visit(1, 0)
        v.enter_bank()
        v.deposit_gold(1000)  # held in memory until the visit ends
        self.hold_database()
        try:
            v.s.send("X")  # leaving the bank saves, after the echo's 1.5 s
            time.sleep(3.0)
            self.assertIsNone(v.s.proc.poll())
            t0 = time.monotonic()
            self.ENDS[how](self, v)
            code = v.s.wait_exit(20)
            # KICK ends as F10 does, the caller still there: its closing
            # pauses (1 s, 1.5 s, 1.2 s) come on top of the ended wait.
            self.assertLess(time.monotonic() - t0, 5.0 + (3.7 if how == "KICK" else 0.0))
            self.assertIn(code, (1, 2))
            self.assertIn("BANKPLAY.DAX ended", self.log())
            return self.w.totals()
        finally:
            if v.s.proc.poll() is None:
                v.s.kill()
            for h in self.holders:
                h.stop()
            self.holders.clear()
            os.unlink(self.w.path("BANKPLAY.DAX"))

    def test_every_end_ends_the_saves_wait_for_a_live_holder(self):
        for how in self.ENDS:
            with self.subTest(how):
                self.end_during_the_saves_wait(how)
                self.assertIn("end %s code" % ("sysop" if how == "KICK" else "hang-up" if how == "hang-up"
                                                else "signal"), self.log().splitlines()[-1])

    # The exit chain writes no money of LORD's record when the bank's part
    # was given up.
    def test_an_end_during_the_saves_wait_moves_no_gold(self):
        for how in self.ENDS:
            before = self.w.totals()
            self.assertEqual(self.end_during_the_saves_wait(how), before, how)

    def test_a_live_holder_past_the_limit_ends_the_visit_naming_it(self):
        self.hold_database()
        t0 = time.monotonic()
        self.w.use_test_build()  # the limit is a knob of the test build
        v = self.start_visit(1, 0, env={"TLB_TEST_LOCK_LIMIT_MS": "2000"})
        self.assertEqual(v.s.wait_exit(20), 2)
        self.assertGreater(time.monotonic() - t0, 2.0)
        line = "lock %s: held for over 2 s by a live holder (%s); nothing written" % (
            self.w.path("BANKPLAY.DAX"), HOLDER)
        self.assertIn("I/O error: " + line, v.s.stderr())
        self.assertIn(line, self.log())
        self.assertNothingWritten()

    def test_a_directory_at_the_logs_lock_costs_a_deposit_nothing(self):
        os.mkdir(self.w.path("TLBLOG.TXX"))
        v = self.start_visit(1, 0)
        v.enter_bank()
        v.s.send("1")
        v.s.wait_for("Deposit how much Gold?", 10)
        t0 = time.monotonic()
        v.s.send("500\r")
        v.through_mores_to(BANK_PROMPT)
        self.assertLess(time.monotonic() - t0, 0.5)
        self.assertEqual(v.fast_exit(), 0)
        self.assertEqual(self.w.customer("John Doe")["BankGold"], 600)
