"""Damaged and hostile files under a real visit: no crash, no hang, nothing
read outside a record, and nothing of LORD's or the bank's spoilt."""
import datetime
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from case import BankCase  # noqa: E402

from world import BANK_SIZE, HOST_SIZE, bank_record, bank_records, host_record  # noqa: E402


class BadFiles(BankCase):
    def setUp(self):
        super().setUp()
        self.w.add_player("Aragorn", "John Doe", gold=5000, bank=25000, gems=40)
        today = datetime.date.today()
        self.w.stamp(today.year, today.month, today.day)

    def visit(self, playnum=0, **kw):
        return self.start_visit(1, playnum, **kw)

    def test_names_full_of_codes_and_overlong_fields(self):
        # A LORD player whose names carry colour codes, tilde codes, escapes
        # and control bytes, with length bytes past their fields.
        nasty = host_record("`@Ev`i\x07\x01``", "Real\x00\x7f~X-1~Y99`%Nasty\x1b")
        rec = bytearray(nasty)
        rec[0] = 255   # LordName claims 255 characters of its 20
        rec[21] = 200  # RealName claims 200 of its 50
        with open(self.w.lord_path("PLAYER.DAT"), "ab") as f:
            f.write(bytes(rec))
        self.w.players.append(("?", "?"))
        junk = bytearray(bank_record("Stranger", "Strange", BankGold=77, PlayerNum=0))
        junk[0] = 255
        junk[51] = 255
        self.w.set_customers([bytes(junk), bank_record("John Doe", "Aragorn", BankGold=10)])
        v = self.visit(1)
        v.enter_bank()
        v.deposit_gold(100)
        self.assertTrue(v.transfer("gold", "Aragorn", 5))
        self.assertEqual(v.fast_exit(), 0)
        db = self.w.bank_bytes()
        self.assertEqual(len(db) % BANK_SIZE, 0)
        self.assertEqual(db[:BANK_SIZE], bytes(junk))  # another customer's bytes untouched
        recs = bank_records(db)
        self.assertEqual([r["BankGold"] for r in recs], [77, 15, 95])
        newcomer = db[2 * BANK_SIZE:3 * BANK_SIZE]
        self.assertLessEqual(newcomer[0], 50)
        self.assertLessEqual(newcomer[51], 20)
        self.assertEqual(len(self.w.host_bytes()), 2 * HOST_SIZE)

    def test_truncated_player_file_is_an_io_error_and_changes_nothing(self):
        data = self.w.host_bytes()[:HOST_SIZE - 36]
        with open(self.w.lord_path("PLAYER.DAT"), "wb") as f:
            f.write(data)
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=10)])
        before = self.w.bank_bytes()
        v = self.visit()
        self.assertEqual(v.finish(30), 2)
        self.assertIn("I/O error", v.seen() + v.s.stderr())
        self.assertEqual(self.w.host_bytes(), data)
        self.assertEqual(self.w.bank_bytes(), before)

    def test_junk_node_files_and_configurations_end_cleanly(self):
        rng = random.Random(int(os.environ.get("TLB_FUZZ_SEED", "31")))
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=10)])
        players = self.w.host_bytes()
        good = [b"0", b"1", b"RIP NO", b"FAIRY NO", b"30", b"John Doe", b"John", b"Doe",
                b"1", b"38400", b"38400", b"ANSI", b"", b"CLEAN MODE ON"]

        def noise(n):
            return bytes(rng.randrange(256) for _ in range(n))

        def junk_info():
            with open(self.w.lord_path("INFO.1"), "wb") as f:
                f.write(noise(rng.randrange(1, 600)))

        def damaged_info():
            lines = list(good)
            lines[rng.randrange(1, len(lines))] = noise(rng.randrange(0, 300)).replace(b"\n", b"")
            with open(self.w.lord_path("INFO.1"), "wb") as f:
                f.write(b"\r\n".join(lines[:rng.randrange(1, 15)]) + b"\r\n")

        def junk_config():
            with open(self.w.path("TAVBANK2.DAT"), "wb") as f:
                f.write(noise(rng.randrange(1, 600)))

        for round_, spoil in enumerate([junk_info, damaged_info, junk_config] * 2):
            with self.subTest(round=round_, spoil=spoil.__name__):
                v = self.visit(before_start=spoil)
                code = v.finish(90)
                self.assertIn(code, (0, 1, 2), v.s.text())
                self.assertEqual(len(self.w.host_bytes()), len(players))
                self.assertEqual(len(self.w.bank_bytes()) % BANK_SIZE, 0)
                self.w.write_config()

if __name__ == "__main__":
    unittest.main()
