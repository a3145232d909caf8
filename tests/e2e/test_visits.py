"""Whole visits of the built tavbank, the caller on a socket pair (or a
pseudo-terminal for a local visit), the screen read through pyte."""
import datetime
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from case import BankCase  # noqa: E402
from bank import BANK_PROMPT, MAIN_PROMPT  # noqa: E402
from world import MAX_GOLD, bank_record  # noqa: E402


class Visits(BankCase):
    def setUp(self):
        super().setUp()
        self.add_john_and_jane()

    def visit(self, playnum, node=1, **kw):
        return self.start_visit(node, playnum, **kw)

    def test_first_visit_deposit_withdraw_normal_exit(self):
        before = self.w.totals()
        v = self.visit(0)
        v.enter_bank()
        v.deposit_gold(3000)
        self.assertIn("You now have 3,000 Gold in the IGM Bank.", v.seen())
        v.withdraw_gold(1200)
        self.assertIn("You now have 1,800 Gold Coins in the IGM Bank.", v.seen())
        v.deposit_gems(25)
        # The screen as the caller sees it: balances in place, in colour.
        self.assertIn("Gold in Hand:   3,200", v.s.text())
        self.assertIn("IGM Bank Gems:  25", v.s.text())
        self.assertEqual(v.s.color_of("3,200")[0::2], ("brown", True))  # bright: yellow
        self.assertEqual(v.leave(), 0)
        seen = v.seen()
        self.assertIn("Banking session is completed. IGM exit process starts now.", seen)
        self.assertIn("Thanks for visiting the Tavrena's LORD Bank LORD IGM today.", seen)
        self.assertIn("Returning to Legend of the Red Dragon.", seen)

        rec = self.w.customer("John Doe")
        self.assertEqual((rec["LordName"], rec["BankGold"], rec["BankGems"]), ("Aragorn", 1800, 25))
        self.assertEqual((rec["GoldDeposits"], rec["GoldWithdrawn"], rec["GemsDeposits"]), (3000, 1200, 25))
        self.assertEqual(rec["VisitsToday"], 1)
        host = self.w.host(0)
        self.assertEqual((host["GoldInHand"], host["GoldInBank"], host["Gems"]), (3200, 25000, 15))
        self.assertEqual(host["On_Now"], 1)
        self.assertEqual(self.w.totals(), before)
        # The backup is the database; the usage report is written; the node
        # file went back to LORD with the minutes left.
        self.assertEqual(self.w.bank_bytes("TLB-BACK.DAT"), self.w.bank_bytes())
        self.assertIn(b"Aragorn                1,800           1        3,000           1,200",
                      self.w.bank_bytes("BANK-USE.TXT") or b"")
        info = self.w.read_info(1).split(b"\r\n")
        self.assertEqual(len(info), 15)
        self.assertLessEqual(int(info[4]), 30)
        self.assertFalse([f for f in os.listdir(self.w.bank) if f.endswith("X") and f != "tlbremap"])

    def test_transfer_between_two_customers(self):
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=10000, BankGems=50),
                              bank_record("Jane Roe", "Legolas", BankGold=7, BankGems=1, PlayerNum=1)])
        today = datetime.date.today()
        self.w.stamp(today.year, today.month, today.day)  # no daily rewrite in the way
        before = self.w.totals()
        v = self.visit(0)
        v.enter_bank()
        self.assertTrue(v.transfer("gold", "Legolas", 2500))
        self.assertIn("You have made 1 Gold Transfers so far today.", v.seen())
        self.assertTrue(v.transfer("gems", "Legolas", 20))
        self.assertIn("You have made 1 Gems Transfers so far today.", v.seen())
        # Legolas's account changed on disk at once, while John is still here.
        jane = self.w.customer("Jane Roe")
        self.assertEqual((jane["BankGold"], jane["BankGems"]), (2507, 21))
        self.assertEqual(v.leave(), 0)
        john = self.w.customer("John Doe")
        # John's first visit of the day was paid 10 % interest first.
        self.assertEqual((john["GoldInterest"], john["GemsInterest"]), (1000, 5))
        self.assertEqual((john["BankGold"], john["BankGems"]), (11000 - 2500, 55 - 20))
        self.assertEqual((john["GoldTransAmount"], john["GoldTransCount"]), (2500, 1))
        self.assertEqual((john["GemsTransAmount"], john["GemsTransCount"]), (20, 1))
        gold, gems = self.w.totals()
        self.assertEqual((gold, gems), (before[0] + 1000, before[1] + 5))
        with open(self.w.lord_path("Mail1.DAT"), "rb") as f:
            mail = f.read().decode("cp437")
        self.assertIn("has transferred `$2,500 `0Gold", mail)
        self.assertIn("has transferred `$20 `0Gems", mail)

    def test_a_visit_that_starts_the_new_day(self):
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=1000, VisitsToday=4,
                                          GoldDeposits=77, GoldInterest=100, PaidGoldInterest=True),
                              bank_record("Jane Roe", "Legolas", BankGold=500, GoldTransCount=3),
                              bank_record("Nobody Here", "Empty"),  # an empty account goes
                              bank_record("X", "Gone One", BankGold=900)])  # a deleted one too
        self.w.stamp(2001, 1, 1)
        v = self.visit(0)
        v.to_main_menu()
        self.assertEqual(v.leave("X"), 0)
        today = datetime.date.today()
        self.assertEqual(self.w.read_stamp(), (today.year, today.month, today.day))
        names = [r["RealName"] for r in self.w.customers()]
        self.assertEqual(names, ["John Doe", "Jane Roe"])
        john, jane = self.w.customers()
        self.assertEqual((john["VisitsToday"], john["GoldDeposits"], john["GoldInterest"]), (1, 0, 100))
        self.assertEqual(john["BankGold"], 1100)
        self.assertEqual((jane["GoldTransCount"], jane["BankGold"], jane["GoldInterest"]), (0, 500, 0))
        self.assertEqual(self.w.bank_bytes("TLB-BACK.DAT"), self.w.bank_bytes())
        self.assertFalse(os.path.exists(self.w.path("BANKTEMP.$$$")))

    def test_a_visit_over_the_daily_limit_is_refused(self):
        self.w.config["max_visits"] = 2
        self.w.write_config()
        today = datetime.date.today()
        self.w.stamp(today.year, today.month, today.day)
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=10, VisitsToday=2)])
        v = self.visit(0)
        self.assertEqual(v.finish(), 0)
        seen = v.seen()
        self.assertIn("That's enough visits to this IGM today.", seen)
        self.assertIn("You have made 3 visits here today.", seen)
        self.assertIn("This LORD IGM is usable only 2 times per day.", seen)
        self.assertIn("Shocking Event Outside the Bank", seen)  # the refused visit is audited
        self.assertNotIn(MAIN_PROMPT, seen)
        self.assertEqual(self.w.customer("John Doe")["VisitsToday"], 3)

    def test_fast_exit_from_the_bank(self):
        v = self.visit(1)
        v.enter_bank()
        v.deposit_gold(100)
        self.assertEqual(v.fast_exit(), 0)
        seen = v.seen()
        self.assertIn("You find your way back into Town.", seen)
        self.assertNotIn("Running IGM Exit process now.", seen)
        self.assertNotIn("Cranky John", seen)
        rec = self.w.customer("Jane Roe")
        self.assertEqual(rec["BankGold"], 100)
        self.assertEqual(self.w.host(1)["GoldInHand"], 0)
        self.assertEqual(self.w.bank_bytes("TLB-BACK.DAT"), self.w.bank_bytes())

    def test_similar_names_keep_their_own_accounts(self):
        # "Real Person 1" is a piece of "Real Person 11": each keeps their own.
        w = self.w
        w.add_player("Knight1", "Real Person 1")
        w.add_player("Knight11", "Real Person 11")
        w.set_customers([bank_record("Real Person 1", "Knight1", BankGold=100000, PlayerNum=2),
                         bank_record("Real Person 11", "Knight11", BankGold=7, PlayerNum=3)])
        today = datetime.date.today()
        w.stamp(today.year, today.month, today.day)
        v = self.visit(3)
        v.enter_bank()
        self.assertIn("IGM Bank Gold:  7", v.s.text())
        v.deposit_gold(100)
        self.assertTrue(v.transfer("gold", "Knight1", 50))
        self.assertEqual(v.fast_exit(), 0)
        got = [(r["RealName"], r["LordName"], r["BankGold"]) for r in w.customers()]
        self.assertEqual(got, [("Real Person 1", "Knight1", 100050), ("Real Person 11", "Knight11", 57)])

    def test_local_visit_on_a_terminal(self):
        v = self.visit(0, mode="pty")
        v.to_main_menu()
        # The sysop's screen: the door text and the status line on row 25.
        self.assertIn("Tavrena's LORD Bank v1.70  Node: 1 LOCAL", v.s.row(25))
        self.assertIn("John Doe", v.s.row(25))
        self.assertIn("Enter Menu Code wanted (1234567FVQX) Aragorn?:", v.s.text())
        self.assertEqual(v.leave(), 0)
        self.assertEqual(self.w.customer("John Doe")["VisitsToday"], 1)


if __name__ == "__main__":
    unittest.main()
