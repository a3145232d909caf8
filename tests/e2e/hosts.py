"""Two hosts sharing LORD's and the bank's directories, on one machine.

Host A works on the disk. Host B reaches the same directories through an
sshfs mount from a private sshd on a free loopback port (keys made for the
run), and its programs run in a mount namespace of their own where that
mount stands at the same path, as the sysop guide asks of several hosts.
Host B's programs may also run on a clock of their own (libfaketime).

Everything started here ends with the parent: sshd, sshfs and the
namespace's holder get a signal when the test process dies, and close()
unmounts and stops them on every ordinary end, failures included."""
import ctypes
import glob
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

# Caching off: names, attributes and directory lists are asked for every
# time, file pages are not kept in the kernel between opens (no
# kernel_cache), so every host sees another's write at once.
# reconnect: a dropped connection is made again at the next request
# (sshfs's ssh child restarted), as the guide asks; ConnectTimeout bounds
# each such try when the server does not answer.
SSHFS_OPTIONS = ("dir_cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0,ac_attr_timeout=0,"
                 "reconnect,ServerAliveInterval=2,ServerAliveCountMax=2,ConnectTimeout=3")

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _dies_with_parent(sig):
    def prepare():
        _libc.prctl(_PR_SET_PDEATHSIG, sig, 0, 0, 0)
    return prepare


def faketime_library():
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    return found[0] if found else None


def missing():
    """Why two hosts cannot be had here, or None."""
    if os.geteuid() != 0:
        return "needs root (host B's own mount namespace)"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    for prog in ("/usr/sbin/sshd", "sshfs", "ssh", "ssh-keygen", "unshare", "nsenter"):
        if not shutil.which(prog):
            return "no %s (scripts/deps installs openssh-server and sshfs)" % prog
    if not (shutil.which("fusermount3") or shutil.which("fusermount")):
        return "no fusermount"
    if not faketime_library():
        return "no libfaketime (scripts/deps installs faketime)"
    return None


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _wait(what, ok, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not ok():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.02)


class TwoHosts:
    """self.disk: the directory both hosts share (make worlds in it with
    World(base=...)); b_argv() and b_env() start a program as host B."""

    def __init__(self, sshfs_options=SSHFS_OPTIONS):
        self.top = tempfile.mkdtemp(prefix="tlb-hosts-")
        self.disk = os.path.join(self.top, "disk")
        self.mnt = os.path.join(self.top, "mnt")
        self.etc = os.path.join(self.top, "ssh")
        for d in (self.disk, self.mnt, self.etc):
            os.makedirs(d)
        os.chmod(self.etc, 0o700)
        self.procs = []
        self.mounted = False
        try:
            self._start(sshfs_options)
        except BaseException:
            self.close()
            raise

    def _spawn(self, argv, sig, log):
        out = open(os.path.join(self.etc, log), "wb")
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                             preexec_fn=_dies_with_parent(sig))
        out.close()
        self.procs.append(p)
        return p

    def log(self, name):
        with open(os.path.join(self.etc, name), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def _start(self, sshfs_options):
        e = self.etc
        for key in ("host_key", "client_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(e, key)],
                           check=True, stdin=subprocess.DEVNULL)
        shutil.copy(os.path.join(e, "client_key.pub"), os.path.join(e, "authorized_keys"))
        # sshd as root wants its privilege separation directory.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        self.port = _free_port()
        config = os.path.join(e, "sshd_config")
        with open(config, "w") as f:
            f.write("\n".join([
                "Port %d" % self.port, "ListenAddress 127.0.0.1",
                "HostKey %s/host_key" % e, "AuthorizedKeysFile %s/authorized_keys" % e,
                "PidFile %s/sshd.pid" % e, "PermitRootLogin prohibit-password",
                "PasswordAuthentication no", "KbdInteractiveAuthentication no", "UsePAM no",
                "StrictModes no", "Subsystem sftp internal-sftp", "MaxStartups 100", ""]))
        self.sshd = self._spawn(["/usr/sbin/sshd", "-D", "-e", "-f", config], signal.SIGKILL, "sshd.log")
        _wait("sshd on port %d" % self.port, lambda: "Server listening" in self.log("sshd.log")
              or self.sshd.poll() is not None)
        if self.sshd.poll() is not None:
            raise RuntimeError("sshd did not start:\n" + self.log("sshd.log"))
        ssh = ("ssh -i %s/client_key -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
               "-o BatchMode=yes -o LogLevel=ERROR -p %d" % (e, self.port))
        self.sshfs = self._spawn(["sshfs", "-f", "-o", "ssh_command=" + ssh, "-o", sshfs_options,
                                  "root@127.0.0.1:" + self.disk, self.mnt], signal.SIGTERM, "sshfs.log")
        _wait("the sshfs mount", lambda: os.path.ismount(self.mnt) or self.sshfs.poll() is not None)
        if self.sshfs.poll() is not None:
            raise RuntimeError("sshfs did not mount:\n" + self.log("sshfs.log"))
        self.mounted = True
        # Host B: a mount namespace where the mount stands over the disk's path.
        self.ns = self._spawn(["unshare", "--mount", "--propagation", "private", "--", "sleep", "infinity"],
                              signal.SIGKILL, "ns.log")
        own = os.readlink("/proc/self/ns/mnt")
        ns_path = "/proc/%d/ns/mnt" % self.ns.pid
        _wait("host B's namespace", lambda: os.readlink(ns_path) != own)
        self.ns_path = ns_path
        subprocess.run(["nsenter", "--mount=" + ns_path, "--", "mount", "--bind", self.mnt, self.disk],
                       check=True, stdin=subprocess.DEVNULL)
        probe = os.path.join(self.disk, "written-on-A")
        with open(probe, "w") as f:
            f.write("A")
        seen = subprocess.run(["nsenter", "--mount=" + ns_path, "--", "stat", "-f", "-c", "%T", self.disk],
                              capture_output=True, text=True, check=True).stdout.strip()
        if "fuse" not in seen:
            raise RuntimeError("host B does not see the mount at %s (file system %r)" % (self.disk, seen))
        os.unlink(probe)

    def ssh_child(self):
        """The pid of sshfs's ssh connection (sshfs starts it through a
        double fork: found by its key file), or None."""
        key = os.path.join(self.etc, "client_key").encode()
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if argv and os.path.basename(argv[0]) == b"ssh" and key in argv:
                return int(pid)
        return None

    def drop_connection(self):
        """Kills sshfs's ssh child: the connection is gone until sshfs
        makes it again; returns the killed pid."""
        pid = self.ssh_child()
        if pid is None:
            raise RuntimeError("sshfs has no ssh child")
        os.kill(pid, signal.SIGKILL)
        return pid

    def kill_sshfs(self):
        """Host B's mount dies: every call on it fails from now on."""
        self.sshfs.kill()
        self.sshfs.wait()

    def b_argv(self, argv, cwd):
        """argv run as host B, in cwd as host B sees it."""
        return ["nsenter", "--mount=" + self.ns_path, "--wdns=" + cwd, "--"] + list(argv)

    @staticmethod
    def clock_env(offset_s):
        """A clock offset_s seconds off the real one (the time of day and the
        date; the monotonic clock stays true)."""
        env = {"LD_PRELOAD": faketime_library(), "FAKETIME": "%+ds" % offset_s,
               "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
        # A sanitizer build wants its runtime first; the clock's library goes before it.
        asan = os.environ.get("ASAN_OPTIONS")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        return env

    def close(self):
        for p in self.procs:
            if p is getattr(self, "ns", None) and p.poll() is None:
                p.kill()
                p.wait()
        if self.mounted:
            fm = shutil.which("fusermount3") or shutil.which("fusermount")
            for args in (["-u"], ["-u", "-z"]):
                if subprocess.run([fm] + args + [self.mnt], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                    break
                time.sleep(0.2)
            self.mounted = False
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if not os.path.ismount(self.mnt):
            shutil.rmtree(self.top, ignore_errors=True)
