"""Work files that killed runs left behind are removed when the next
program starts (store/leftovers.h): by a visit in the bank's and LORD's
directories, by tlbedit and tlbremap in the bank's; each removal logged.
A link of such a name, and a young one, stay."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from case import BankCase  # noqa: E402
from world import bank_record  # noqa: E402

OLD = 3600  # s: well past the age at which a work file counts as left behind


def plant(path, age):
    with open(path, "wb") as f:
        f.write(b"half a file")
    t = time.time() - age
    os.utime(path, (t, t))


class Leftovers(BankCase):
    def log(self):
        with open(self.w.path("TLBLOG.TXT"), "rb") as f:
            return f.read().decode("cp437")

    def test_each_program_removes_old_ones_at_its_start(self):
        self.add_john_and_jane()
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=10)])
        with open(self.w.path("TLBEDIT.CFG"), "wb") as f:
            f.write(self.w.bank.encode() + b"\r\n")
        precious = self.w.path("precious")
        with open(precious, "wb") as f:
            f.write(b"keep")
        link = self.w.path(".BANKPLAY.DAT.7-1-00000001.tmp")
        os.symlink(precious, link)
        young = self.w.path(".BANK-USE.TXT.7-2-00000002.tmp")
        plant(young, 60)

        def run(start, names):
            for n in names:
                plant(n, OLD)
            start()
            for n in names:
                self.assertFalse(os.path.exists(n), n)
                self.assertIn('note leftover removed "%s" age ' % os.path.basename(n), self.log())

        def visit():
            v = self.start_visit(1, 0)
            v.to_main_menu()
            self.assertEqual(v.leave("X"), 0)

        def editor():
            s = self.session([self.w.bank + "tlbedit"], mode="pty")
            s.wait_for("Record Number: 1 of 1", 30)
            s.send("q")
            s.wait_for("Editor Credits", 30)
            s.send("\r")
            self.assertEqual(s.wait_exit(30), 0)

        def converter():
            s = self.session([self.w.bank + "tlbremap"], mode="pty")
            self.assertEqual(s.wait_exit(30), 1)  # no TB15PLAY.DAT: nothing else done

        run(visit, [self.w.path(".BANK-USE.TXT.4242-1-0a1b2c3d.tmp"), self.w.path("BANKPLAY.DAX.99-2-12345678.stale"),
                    self.w.lord_path(".INFO.1.4242-3-0a1b2c3e.tmp")])
        run(editor, [self.w.path(".BANKPLAY.DAT.4243-1-0a1b2c3f.tmp")])
        run(converter, [self.w.path(".TLB-BACK.DAT.4244-1-0a1b2c40.tmp")])
        self.assertTrue(os.path.islink(link))
        self.assertTrue(os.path.exists(young))
        with open(precious, "rb") as f:
            self.assertEqual(f.read(), b"keep")


if __name__ == "__main__":
    unittest.main()
