"""The frame every end-to-end test case shares: a fresh LORD game and bank
for each test, and every program started through it ended and closed after,
so a failed test never leaves a node running."""
import os
import unittest

from bank import Visit
from driver import Session
from world import World


class BankCase(unittest.TestCase):
    def setUp(self):
        self.w = World()
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            if s.proc.poll() is None:
                s.kill()
            s.close()
        if os.environ.get("TLB_KEEP"):
            print("kept for a look:", self.w.root)
        else:
            self.w.cleanup()

    def add_john_and_jane(self):
        """The two players most tests visit with: John Doe (record 0) with
        gold in hand and in LORD's bank, and Jane Roe (record 1)."""
        self.w.add_player("Aragorn", "John Doe", gold=5000, bank=25000, gems=40)
        self.w.add_player("Legolas", "Jane Roe", gold=100, bank=0, gems=3, sex=5)

    def track(self, s):
        """Ends and closes s with the test."""
        self.sessions.append(s)
        return s

    def start_visit(self, node, playnum, **kw):
        v = Visit(self.w, node, playnum, **kw)
        self.track(v.s)
        return v

    def session(self, argv, **kw):
        kw.setdefault("cwd", self.w.bank)
        return self.track(Session(argv, **kw))
