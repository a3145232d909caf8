"""Whose money is it: a transfer's credit while the recipient starts a visit
of their own, a new BBS user whose name holds an old customer's, and a
transfer to a player who has no account here. Every coin stays where it
belongs."""
import datetime
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from case import BankCase  # noqa: E402
from bank import BANK_PROMPT  # noqa: E402
from world import bank_record  # noqa: E402


def today_stamp(w):
    t = datetime.date.today()
    w.stamp(t.year, t.month, t.day)


class Accounts(BankCase):
    def visit(self, node, playnum):
        return self.start_visit(node, playnum)

    def sender_at_the_amount(self):
        """John (node 1) has chosen Jane and stands at the amount prompt."""
        w = self.w
        self.add_john_and_jane()
        # Visited today already: no interest moves the totals.
        w.set_customers([bank_record("John Doe", "Aragorn", BankGold=20000, VisitsToday=1, GoldInterest=1),
                         bank_record("Jane Roe", "Legolas", BankGold=1000, PlayerNum=1, VisitsToday=1,
                                     GoldInterest=1)])
        today_stamp(w)
        sender = self.visit(1, 0)
        sender.enter_bank()
        sender.s.send("6")
        sender.s.wait_for("Who do you wish to")
        sender.s.send("Legolas\r")
        sender.wait_prompt("Do you mean")
        sender.s.send("Y")
        sender.s.wait_for("Enter Amount of")
        return sender

    def test_recipient_entering_during_the_senders_prompt_keeps_the_credit(self):
        sender = self.sender_at_the_amount()
        before = self.w.totals()
        # Jane's own visit has read her record (and is not on line yet).
        jane = self.visit(2, 1)
        jane.s.wait_for("Running Player Database file backup process")
        jane.wait_prompt("<MORE>")
        sender.s.send("500\r")
        sender.through_mores_to(BANK_PROMPT)
        self.assertIn("You have transferred 500 Gold Coins", sender.seen())
        self.assertEqual(sender.fast_exit(), 0)
        jane.enter_bank()
        jane.deposit_gold(50)
        self.assertEqual(jane.fast_exit(), 0)

        self.assertEqual(self.w.customer("Jane Roe")["BankGold"], 1000 + 500 + 50)
        self.assertEqual(self.w.customer("John Doe")["BankGold"], 20000 - 500)
        self.assertEqual(self.w.totals(), before)
        with open(self.w.lord_path("Mail1.DAT"), "rb") as f:
            self.assertIn(b"has transferred `$500 `0Gold", f.read())

    def test_recipient_on_line_by_the_credit_is_refused(self):
        sender = self.sender_at_the_amount()
        before = self.w.totals()
        # Jane is in the bank by now (her visit has turned On_Now on).
        jane = self.visit(2, 1)
        jane.enter_bank()
        sender.s.send("500\r")
        sender.through_mores_to(BANK_PROMPT)
        seen = sender.seen()
        self.assertIn("other warrior is off-line.", seen)
        self.assertIn("Reason:  That player is online, either in LORD or in an IGM.", seen)
        self.assertNotIn("You have transferred 500", seen)
        self.assertEqual(sender.fast_exit(), 0)
        jane.deposit_gold(50)
        self.assertEqual(jane.fast_exit(), 0)

        self.assertEqual(self.w.customer("Jane Roe")["BankGold"], 1000 + 50)
        self.assertEqual(self.w.customer("John Doe")["BankGold"], 20000)
        self.assertEqual(self.w.customer("John Doe")["GoldTransCount"], 0)
        self.assertEqual(self.w.totals(), before)
        self.assertFalse(os.path.exists(self.w.lord_path("Mail1.DAT")))

    def test_a_longer_name_never_takes_an_old_customers_account(self):
        w = self.w
        w.add_player("Richie", "Rich Guy", gold=10, bank=0, gems=0)
        w.add_player("Junior", "Rich Guy Jr", gold=300, bank=0, gems=0)
        rich = bank_record("Rich Guy", "Richie", BankGold=900000, PlayerNum=0, VisitsToday=1, GoldInterest=1)
        w.set_customers([rich])
        today_stamp(w)
        v = self.visit(1, 1)
        v.enter_bank()
        self.assertIn("IGM Bank Gold:  0", v.s.text())
        v.deposit_gold(100)
        self.assertEqual(v.fast_exit(), 0)
        self.assertEqual(w.bank_bytes()[:len(rich)], rich)  # untouched, byte for byte
        junior = w.customer("Rich Guy Jr")
        self.assertEqual((junior["LordName"], junior["PlayerNum"], junior["BankGold"]), ("Junior", 1, 100))
        self.assertEqual(w.host(1)["GoldInHand"], 200)

    def test_a_transfer_to_a_player_without_an_account_credits_nobody(self):
        w = self.w
        w.add_player("Aragorn", "John Doe", gold=5000, bank=0, gems=0)
        w.add_player("Bob", "Bob Smith", gold=0, bank=0, gems=0)
        w.add_player("Bobby", "Bob Smithers", gold=0, bank=0, gems=0)
        w.set_customers([bank_record("John Doe", "Aragorn", BankGold=20000, VisitsToday=1, GoldInterest=1),
                         bank_record("Bob Smithers", "Bobby", BankGold=7, PlayerNum=2, VisitsToday=1,
                                     GoldInterest=1)])
        today_stamp(w)
        before = w.totals()
        v = self.visit(1, 0)
        v.enter_bank()
        self.assertFalse(v.transfer("gold", "Bob", 500))
        seen = v.seen()
        self.assertIn("Read_Bank_Record ERROR: That warrior was Not Found.", seen)
        self.assertIn("**** Cancelling Gold Transfer request. ****", seen)
        self.assertEqual(v.fast_exit(), 0)
        self.assertEqual(w.customer("Bob Smithers")["BankGold"], 7)
        self.assertEqual(w.customer("John Doe")["BankGold"], 20000)
        self.assertEqual(w.totals(), before)
        self.assertFalse(os.path.exists(w.lord_path("Mail1.DAT")) or os.path.exists(w.lord_path("Mail2.DAT")))


if __name__ == "__main__":
    unittest.main()
