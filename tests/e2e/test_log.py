"""The sysop's log, TLBLOG.TXT, as the built tavbank leaves it: a visit over a
socket with a transfer that ends in a hang-up or a signal, and a start that
cannot work."""
import datetime
import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from case import BankCase  # noqa: E402
from bank import BANK_PROMPT  # noqa: E402
from world import bank_record  # noqa: E402

LINE = re.compile(r"(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d) node (\d+) (.*)")


class Log(BankCase):
    def setUp(self):
        super().setUp()
        self.add_john_and_jane()
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=10000, BankGems=50),
                              bank_record("Jane Roe", "Legolas", BankGold=7, BankGems=1, PlayerNum=1)])
        today = datetime.date.today()
        self.w.stamp(today.year, today.month, today.day)

    def visit(self, node=2, **kw):
        return self.start_visit(node, 0, **kw)

    def events(self, node=2):
        """The log's events (the words after the node), each line checked."""
        with open(self.w.path("TLBLOG.TXT"), "rb") as f:
            data = f.read().decode("cp437")
        self.assertTrue(data.endswith("\r\n"), repr(data[-40:]))
        out = []
        today = datetime.date.today().isoformat()
        for line in data[:-2].split("\r\n"):
            m = LINE.fullmatch(line)
            self.assertIsNotNone(m, line)
            self.assertEqual(m.group(1), today, line)
            self.assertEqual(int(m.group(3)), node, line)
            out.append(m.group(4))
        return out

    def transfer_then(self, end):
        v = self.visit()
        v.enter_bank()
        self.assertTrue(v.transfer("gold", "Legolas", 2500))
        v.wait_prompt(BANK_PROMPT)
        end(v)
        self.assertEqual(v.s.wait_exit(20), 1)
        self.assertEqual(self.w.customer("Jane Roe")["BankGold"], 2507)
        return self.events()

    def test_transfer_then_hang_up(self):
        ev = self.transfer_then(lambda v: v.s.hang_up())
        self.assertEqual(ev, ['start "John Doe" lord "Aragorn"',
                              'interest gold 1000 "John Doe" bank 11000 gems 50',
                              'interest gems 5 "John Doe" bank 11000 gems 55',
                              # no checkpoint in the log yet: the first save vouches for every record
                              'balance "John Doe" gold 11000 gems 55',
                              'balance "Jane Roe" gold 7 gems 1',
                              'transfer gold 2500 "John Doe" to "Jane Roe" bank 8500 gems 55'
                              ' to-bank 2507 to-gems 1',
                              'end hang-up code 1 "John Doe"'])
        self.assertFalse(os.path.exists(self.w.path("TLBLOG.TXX")))

    def test_a_signal_is_its_own_end(self):
        ev = self.transfer_then(lambda v: os.kill(v.s.proc.pid, signal.SIGTERM))
        self.assertEqual(ev[-1], 'end signal code 1 "John Doe"')

    def test_a_start_without_the_node_file(self):
        v = self.visit(node=7, before_start=lambda: os.remove(self.w.lord_path("INFO.7")))
        v.s.wait_exit(20)
        ev = self.events(node=7)
        self.assertEqual(len(ev), 2, ev)
        self.assertRegex(ev[0], r'^error "Error1 opening .*INFO\.7 File, screaching to program halt!"$')
        self.assertRegex(ev[1], r"^end error code \d+$")

if __name__ == "__main__":
    unittest.main()
