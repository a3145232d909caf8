"""A LORD game and a bank laid out on disk the way a sysop has them.

    lord/            PLAYER.DAT, INFO.<node> (LORD's files)
    bank/            tavbank (a copy: the program's own directory is the bank's),
                     TAVBANK2.DAT and, once visited, BANKPLAY.DAT, TLB-BACK.DAT,
                     BANKTIME.DAT, BANK-USE.TXT

The record layouts are written here from the file formats, independently of
the C++ codecs, so the end-to-end tests check the bytes the programs leave.
"""
import noon  # noqa: F401  (first: every date below is local noon's)
import os
import shutil
import struct
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.environ.get("TLB_BIN_DIR", os.path.join(ROOT, "build", "bin"))
# The programs of the test build: only they read the TLB_TEST_ knobs.
TEST_BIN = os.environ.get("TLB_TEST_BIN_DIR", os.path.join(ROOT, "build", "test-bin"))
PROGRAMS = ("tavbank", "tlbedit", "tlbremap")

HOST_SIZE = 236
BANK_SIZE = 127
MAX_GOLD = 2000000000
MAX_GEMS = 2000000


def pstr(text, size):
    data = text.encode("cp437")[:size]
    return bytes([len(data)]) + data + b"\0" * (size - len(data))


def get_pstr(data, off, size):
    n = min(data[off], size)
    return data[off + 1:off + 1 + n].decode("cp437")


# -- LORD's player record ---------------------------------------------------
# (offset, struct format) of the fields the bank looks at.
HOST_FIELDS = {
    "HitPoints": (72, "<h"), "MaxHitPoints": (78, "<h"), "WeaponNum": (80, "<h"),
    "ForestFights": (105, "<h"), "PlayerFights": (107, "<h"),
    "GoldInHand": (109, "<i"), "GoldInBank": (113, "<i"), "Defense": (117, "<h"),
    "Strength": (119, "<h"), "Charm": (121, "<h"), "Level": (127, "<h"),
    "ArmourNum": (152, "<h"), "HpZeroMark": (154, "<b"), "Gems": (156, "<h"),
    "Experience": (158, "<i"), "Sex": (162, "<b"), "Lays": (166, "<h"),
    "On_Now": (170, "<B"), "SkillClass": (179, "<b"), "HasHorse": (180, "<h"),
    "Kids": (210, "<h"), "GamesWon": (212, "<h"), "Spouse": (221, "<h"), "PlayerKills": (227, "<h"),
}


def host_record(lord_name, real_name, gold=1500, bank=25000, gems=4, sex=0, charm=9, level=5):
    rec = bytearray(bytes((0xA0 + i % 37) & 0xFF for i in range(HOST_SIZE)))
    rec[0:21] = pstr(lord_name, 20)
    rec[21:72] = pstr(real_name, 50)
    rec[82:103] = pstr("Short Sword", 20)
    rec[131:152] = pstr("Leather Vest", 20)
    values = dict(HitPoints=level * 20, MaxHitPoints=level * 20, WeaponNum=3, ForestFights=15,
                  PlayerFights=3, GoldInHand=gold, GoldInBank=bank, Defense=12, Strength=30,
                  Charm=charm, Level=level, ArmourNum=2, HpZeroMark=0, Gems=gems,
                  Experience=12345, Sex=sex, Lays=0, On_Now=0, SkillClass=1, HasHorse=0,
                  Kids=0, GamesWon=0, Spouse=-1, PlayerKills=0)
    for name, v in values.items():
        off, fmt = HOST_FIELDS[name]
        struct.pack_into(fmt, rec, off, v)
    # Skills and uses: sane small values.
    rec[214:220] = bytes([4, 0, 0, 1, 0, 0])
    rec[231] = 0
    return bytes(rec)


def host_fields(rec):
    out = {"LordName": get_pstr(rec, 0, 20), "RealName": get_pstr(rec, 21, 50)}
    for name, (off, fmt) in HOST_FIELDS.items():
        out[name] = struct.unpack_from(fmt, rec, off)[0]
    return out


# -- the bank's customer record ---------------------------------------------
BANK_INTS = [  # (name, offset, format)
    ("PlayerNum", 72, "<B"), ("VisitsToday", 73, "<B"), ("GemsTransCount", 74, "<B"),
    ("GoldTransCount", 75, "<B"), ("CharmGain", 76, "<h"), ("GemsInterest", 78, "<i"),
    ("GoldInterest", 82, "<i"), ("GemsDeposits", 86, "<i"), ("GemsWithdrawn", 90, "<i"),
    ("GoldDeposits", 94, "<i"), ("GoldWithdrawn", 98, "<i"), ("GemsTransAmount", 102, "<i"),
    ("GoldTransAmount", 106, "<i"), ("BankGems", 110, "<i"), ("BankGold", 114, "<i"),
    ("WisdomPoints", 118, "<i"),
]
BANK_FLAGS = [("FlirtedGordon", 122), ("FlirtedSamantha", 123), ("PaidCharmTax", 124),
              ("PaidGemsInterest", 125), ("PaidGoldInterest", 126)]


def bank_record(real_name, lord_name, **fields):
    rec = bytearray(BANK_SIZE)
    rec[0:51] = pstr(real_name, 50)
    rec[51:72] = pstr(lord_name, 20)
    for name, off, fmt in BANK_INTS:
        struct.pack_into(fmt, rec, off, fields.get(name, 0))
    for name, off in BANK_FLAGS:
        rec[off] = 1 if fields.get(name) else 0
    return bytes(rec)


def bank_fields(rec):
    out = {"RealName": get_pstr(rec, 0, 50), "LordName": get_pstr(rec, 51, 20)}
    for name, off, fmt in BANK_INTS:
        out[name] = struct.unpack_from(fmt, rec, off)[0]
    for name, off in BANK_FLAGS:
        out[name] = rec[off] != 0
    return out


def bank_records(data):
    return [bank_fields(data[i:i + BANK_SIZE]) for i in range(0, len(data) - BANK_SIZE + 1, BANK_SIZE)]


def day_stamp(year, month, day):
    return struct.pack("<HHH", year, month, day)


class World:
    """A LORD directory and a bank directory in a fresh temporary directory."""

    def __init__(self, players=(), max_visits=10, gold_transfers=5, gems_transfers=4,
                 sysop_lord="Sysop", bbs="Test BBS", base=None, root=None):
        # root: a fixed, new directory instead of a temporary one (the demo's).
        if root is None:
            root = tempfile.mkdtemp(prefix="tlb-e2e-", dir=base)
        else:
            os.makedirs(root)
        self.root = root
        self.lord = os.path.join(self.root, "lord") + "/"
        self.bank = os.path.join(self.root, "bank") + "/"
        os.makedirs(self.lord)
        os.makedirs(self.bank)
        self.copy_programs(BIN)
        self.config = dict(max_visits=max_visits, gold=gold_transfers, gems=gems_transfers,
                           sysop_lord=sysop_lord, bbs=bbs)
        self.write_config()
        self.players = []
        for p in players:
            self.add_player(*p) if isinstance(p, tuple) else self.add_player(**p)

    def copy_programs(self, bin_dir):
        for prog in PROGRAMS:
            src = os.path.join(bin_dir, prog)
            if os.path.exists(src):
                shutil.copy2(src, self.bank + prog)

    def use_test_build(self):
        """The bank's programs from the test build, for a test that turns a
        TLB_TEST_ knob (the release programs never read one)."""
        for prog in PROGRAMS:
            if not os.path.exists(os.path.join(TEST_BIN, prog)):
                raise FileNotFoundError("no test build of %s in %s" % (prog, TEST_BIN))
        self.copy_programs(TEST_BIN)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    # -- files --------------------------------------------------------------
    def path(self, name):
        return os.path.join(self.bank, name)

    def lord_path(self, name):
        return os.path.join(self.lord, name)

    def write_config(self):
        c = self.config
        lines = [self.lord, self.bank, "sysop person", c["sysop_lord"].lower(), c["bbs"].lower(),
                 str(c["max_visits"]), str(c["gold"]), str(c["gems"])]
        with open(self.path("TAVBANK2.DAT"), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("cp437"))

    def add_player(self, lord_name, real_name, **kw):
        rec = host_record(lord_name, real_name, **kw)
        with open(self.lord_path("PLAYER.DAT"), "ab") as f:
            f.write(rec)
        self.players.append((lord_name, real_name))
        return len(self.players) - 1

    def write_info(self, node, playnum, minutes=30, com_port=1, name=None, eol="\r\n"):
        name = name or self.players[playnum][1]
        first, _, last = name.partition(" ")
        lines = [str(playnum), "1", "RIP NO", "FAIRY NO", str(minutes), name, first, last,
                 str(com_port), "38400", "38400", "ANSI", "", "CLEAN MODE ON"]
        with open(self.lord_path("INFO.%d" % node), "wb") as f:
            f.write((eol.join(lines) + eol).encode("cp437"))

    def read_info(self, node):
        with open(self.lord_path("INFO.%d" % node), "rb") as f:
            return f.read()

    def host(self, n):
        with open(self.lord_path("PLAYER.DAT"), "rb") as f:
            data = f.read()
        return host_fields(data[n * HOST_SIZE:(n + 1) * HOST_SIZE])

    def host_bytes(self):
        with open(self.lord_path("PLAYER.DAT"), "rb") as f:
            return f.read()

    def bank_bytes(self, name="BANKPLAY.DAT"):
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def customers(self, name="BANKPLAY.DAT"):
        data = self.bank_bytes(name)
        return [] if data is None else bank_records(data)

    def customer(self, real_name):
        found = [r for r in self.customers() if r["RealName"] == real_name]
        assert len(found) == 1, "%r found %d times in %r" % (real_name, len(found),
                                                            [r["RealName"] for r in self.customers()])
        return found[0]

    def set_customers(self, recs):
        with open(self.path("BANKPLAY.DAT"), "wb") as f:
            f.write(b"".join(recs))

    def stamp(self, year, month, day):
        with open(self.path("BANKTIME.DAT"), "wb") as f:
            f.write(day_stamp(year, month, day))

    def read_stamp(self):
        data = self.bank_bytes("BANKTIME.DAT")
        return None if data is None else struct.unpack("<HHH", data[:6])

    # -- programs -----------------------------------------------------------
    def visit_argv(self, node):
        return [self.bank + "tavbank", "/N%d" % node, "/G" + self.lord.rstrip("/")]

    def totals(self):
        """Gold and gems in hand + LORD's bank + this bank, over all players."""
        gold = gems = 0
        for n in range(len(self.players)):
            h = self.host(n)
            gold += h["GoldInHand"] + h["GoldInBank"]
            gems += h["Gems"]
        for r in self.customers():
            gold += r["BankGold"]
            gems += r["BankGems"]
        return gold, gems
