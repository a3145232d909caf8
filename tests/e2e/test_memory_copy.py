"""A program on a network mount runs from a copy of itself in memory
(base/self_copy.h); TLB_TEST_COPY_TO_MEMORY=1 makes the test build copy itself on the disk
too, so the copy is seen here without a mount (test_hosts.py runs it on a
real one). The copy keeps argv, the process name and the bank's directory
of the file it came from; a marker planted in the environment changes
nothing."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from case import BankCase  # noqa: E402

COPY = {"TLB_TEST_COPY_TO_MEMORY": "1"}


def running_as(pid):
    """What /proc says of a running program: (exe, comm, argv)."""
    exe = os.readlink("/proc/%d/exe" % pid)
    with open("/proc/%d/comm" % pid) as f:
        comm = f.read().strip()
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        argv = f.read().rstrip(b"\0").decode().split("\0")
    return exe, comm, argv


class MemoryCopy(BankCase):
    def setUp(self):
        super().setUp()
        self.w.use_test_build()  # the knob below is the test build's
        self.add_john_and_jane()

    def test_each_program_runs_from_memory_with_its_own_directory(self):
        v = self.start_visit(1, 0, env=COPY)
        v.to_main_menu()
        exe, comm, argv = running_as(v.s.proc.pid)
        self.assertTrue(exe.startswith("/memfd:tavbank"), exe)
        self.assertEqual(comm, "tavbank")
        self.assertEqual(argv[0], self.w.bank + "tavbank")
        self.assertEqual(v.leave("X"), 0)
        with open(self.w.path("TLBLOG.TXT"), "rb") as f:
            self.assertRegex(f.read(), rb'end fast code 0 "John Doe"')

        with open(self.w.path("TLBEDIT.CFG"), "wb") as f:
            f.write(self.w.bank.encode() + b"\r\n")
        s = self.session([self.w.bank + "tlbedit"], mode="pty", env=COPY)
        s.wait_for("Record Number: 1 of 1", 30)
        exe, comm, _ = running_as(s.proc.pid)
        self.assertTrue(exe.startswith("/memfd:tlbedit"), exe)
        self.assertEqual(comm, "tlbedit")
        s.send("q")
        s.wait_for("Editor Credits", 30)
        s.send("\r")
        self.assertEqual(s.wait_exit(30), 0)

        # tlbremap finds TB15PLAY.DAT in its own directory, not in memory.
        os.rename(self.w.path("BANKPLAY.DAT"), self.w.path("TB15PLAY.DAT"))
        os.unlink(self.w.path("TLB-BACK.DAT"))
        s = self.session([self.w.bank + "tlbremap"], mode="pty", env=COPY)
        self.assertNotEqual(s.wait_exit(30), 2, s.text())
        self.assertIn("TB15PLAY.DAT", s.text())

    def test_a_planted_marker_names_no_other_directory(self):
        """A marker naming a decoy tavbank, with the decoy even open at the
        marker's descriptor: the visit's files still go to the program's
        own directory, with the copy made and without."""
        decoy_dir = tempfile.mkdtemp(prefix="tlb-decoy-")
        self.addCleanup(shutil.rmtree, decoy_dir, True)
        decoy = os.path.join(decoy_dir, "tavbank")
        shutil.copy(self.w.bank + "tavbank", decoy)
        st = os.stat(decoy)
        marker = "7:%d:%d" % (st.st_dev, st.st_ino)
        # The decoy open at descriptor 7 of the visit.
        argv = ["sh", "-c", 'exec 7<"$0"; exec "$@"', decoy] + self.w.visit_argv(1)

        for env in ({"TLB_SELF_COPY": marker}, dict(COPY, TLB_SELF_COPY=marker)):
            with self.subTest(env=sorted(env)):
                v = self.start_visit(1, 0, env=env, argv=argv)
                v.to_main_menu()
                self.assertEqual(v.leave("X"), 0)
                self.assertEqual(sorted(os.listdir(decoy_dir)), ["tavbank"])
                self.assertTrue(os.path.exists(self.w.path("TLBLOG.TXT")))
                os.unlink(self.w.path("TLBLOG.TXT"))


if __name__ == "__main__":
    unittest.main()
