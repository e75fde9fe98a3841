"""Drives the real tickdeck binary in a tmux pane, and the feed simulator beside it; FeedTest
holds the checks the feed tests of both transports share. bench/feed_cpu.py runs its
simulator through Sim as well.

Standard library only. Paths come from the environment that CTest sets:
TICKDECK_BIN (the program) and TICKDECK_SIM (the simulator).
"""

import contextlib
import os
import re
import shlex
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import uuid

from screen import CONNECTED, DISCONNECTED, data_rows, gaps, log_times, symbol_count

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def binary():
    return os.environ.get("TICKDECK_BIN", os.path.join(ROOT, "build", "tickdeck"))


def sim_binary():
    return os.environ.get("TICKDECK_SIM", os.path.join(ROOT, "build", "tickdeck-sim"))


def free_tcp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _matches(pattern, text):
    if callable(pattern):
        return pattern(text)
    if isinstance(pattern, re.Pattern):
        return pattern.search(text) is not None
    return pattern in text


def wait_until(check, timeout, what, interval=0.05):
    """Polls check() until it returns a true value; raises AssertionError with `what()` on time-out."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(what() if callable(what) else what)
        time.sleep(interval)


class Sim:
    """The feed simulator (`program`, by default the one under test), started with the given
    flags; waits for its "ready" line, whose addresses it keeps as ws_addr and quic_addr."""

    def __init__(self, *flags, env=None, ready_timeout=20, program=None):
        self.program = program or sim_binary()
        self.flags = [str(f) for f in flags]
        self.env = env
        self.ready_timeout = ready_timeout
        self.ws_addr = None
        self.quic_addr = None
        self._log = []
        self._lock = threading.Lock()

    def __enter__(self):
        env = dict(os.environ)
        if self.env:
            env.update(self.env)
        self.proc = subprocess.Popen(
            [self.program, *self.flags],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True,
            encoding="utf-8", errors="replace")
        self._stderr_thread = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr_thread.start()
        ready = {}

        def read_ready():
            line = self.proc.stdout.readline()
            ready["line"] = line
        t = threading.Thread(target=read_ready, daemon=True)
        t.start()
        t.join(self.ready_timeout)
        line = ready.get("line", "")
        if not line.startswith("ready"):
            self.__exit__(None, None, None)
            raise AssertionError(f"simulator did not start: {line!r}\n{self.log()}")
        for part in line.split()[1:]:
            key, _, value = part.partition("=")
            value = None if value in ("", "-") else value
            if key == "ws":
                self.ws_addr = value
            elif key == "quic":
                self.quic_addr = value
        return self

    def _read_stderr(self):
        for line in self.proc.stderr:
            with self._lock:
                self._log.append(line)

    def log(self):
        with self._lock:
            return "".join(self._log)

    def wait_log(self, pattern, timeout=10):
        if isinstance(pattern, str):
            pattern = re.compile(re.escape(pattern))
        return wait_until(lambda: pattern.search(self.log()), timeout,
                          lambda: f"simulator log never matched {pattern.pattern!r}:\n{self.log()[-4000:]}")

    def count_log(self, pattern):
        if isinstance(pattern, str):
            pattern = re.compile(re.escape(pattern))
        return len(pattern.findall(self.log()))

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self._stderr_thread.join(5)
        self.proc.stderr.close()
        return False


class Pane:
    """tickdeck (or any command) in a pane of a private tmux server.

    The pane runs `sh -c 'prog args; echo "[exit N]"; sleep'`, so the exit status is on screen
    after the program ends and the pane stays for inspection.
    """

    EXIT_RE = re.compile(r"\[tickdeck-exit (\d+)\]")

    def __init__(self, args, width=120, height=40, env=None, program=None):
        self.args = [str(a) for a in args]
        self.width, self.height = width, height
        self.env = env or {}
        self.program = program or binary()
        self.socket = f"tickdeck-e2e-{uuid.uuid4().hex[:12]}"
        self.tmpdir = tempfile.mkdtemp(prefix="tickdeck-e2e-")
        self.pidfile = os.path.join(self.tmpdir, "pid")

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True, check=check)

    def __enter__(self):
        exports = "".join(f"export {k}={shlex.quote(v)}; " for k, v in self.env.items())
        cmd = " ".join(shlex.quote(a) for a in [self.program, *self.args])
        inner = cmd + '; echo "[tickdeck-exit $?]"; printf "$ "; exec sleep 3600'
        script = f"echo $$ > {shlex.quote(self.pidfile)}; {exports}exec sh -c {shlex.quote(inner)}"
        self.tmux("new-session", "-d", "-x", str(self.width), "-y", str(self.height),
                  "-s", "e2e", "sh", "-c", script)
        # A missing TERM inside tmux would change nothing we test; keep the pane's own.
        wait_until(lambda: self._read_pidfile(), 10, "pane did not start")
        return self

    def __exit__(self, *exc):
        # tmux leaves its socket file behind when the server is killed.
        socket_path = self.tmux("display-message", "-p", "#{socket_path}", check=False).stdout.strip()
        self.tmux("kill-server", check=False)
        if socket_path:
            with contextlib.suppress(OSError):
                os.unlink(socket_path)
        shutil.rmtree(self.tmpdir, ignore_errors=True)
        return False

    def _read_pidfile(self):
        try:
            with open(self.pidfile) as f:
                return f.read().strip()
        except FileNotFoundError:
            return ""

    def pid(self):
        """The pid of the program: the shell exec'd into `sh -c`, whose child is tickdeck."""
        shell = int(self._read_pidfile())
        try:
            out = subprocess.run(["pgrep", "-P", str(shell)], capture_output=True, text=True).stdout.split()
        except FileNotFoundError:
            out = []
        return int(out[0]) if out else None

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "e2e").stdout

    def screen_ansi(self):
        return self.tmux("capture-pane", "-p", "-e", "-t", "e2e").stdout

    def lines(self):
        return self.screen().split("\n")

    def send(self, *keys, literal=False):
        args = ["send-keys", "-t", "e2e"]
        if literal:
            args.append("-l")
        self.tmux(*args, *keys)

    def send_bytes(self, data):
        """Sends raw bytes to the program, as a terminal would (any byte, escape sequences included)."""
        self.tmux("send-keys", "-t", "e2e", "-H", *(f"{b:02x}" for b in data))

    def wait_for(self, pattern, timeout=10, ansi=False):
        grab = self.screen_ansi if ansi else self.screen
        return wait_until(lambda: _matches(pattern, grab()), timeout,
                          lambda: f"screen never showed {getattr(pattern, 'pattern', pattern)!r}:\n{grab()}")

    def wait_gone(self, pattern, timeout=10):
        return wait_until(lambda: not _matches(pattern, self.screen()), timeout,
                          lambda: f"screen kept showing {pattern!r}:\n{self.screen()}")

    def wait_exit(self, timeout=10):
        m = wait_until(lambda: self.EXIT_RE.search(self.screen()), timeout,
                       lambda: f"program did not end:\n{self.screen()}")
        return int(m.group(1))

    def flag(self, name):
        return self.tmux("display-message", "-p", "-t", "e2e", "#{" + name + "}").stdout.strip()

    def alternate_on(self):
        return self.flag("alternate_on") == "1"

    def mouse_on(self):
        return any(self.flag(f) == "1" for f in
                   ("mouse_any_flag", "mouse_button_flag", "mouse_standard_flag", "mouse_sgr_flag",
                    "mouse_utf8_flag"))

    def cursor_visible(self):
        return self.flag("cursor_flag") == "1"


def make_certs(directory, program=None):
    """Writes a test CA and server certificates with the simulator; returns their paths."""
    subprocess.run([program or sim_binary(), "-tls-cert-gen", directory], check=True, capture_output=True)
    names = ["ca.pem", "server.pem", "server-key.pem", "wrong.pem", "wrong-key.pem", "expired.pem",
             "expired-key.pem"]
    return {n: os.path.join(directory, n) for n in names}


class FeedTest(unittest.TestCase):
    """tickdeck on the simulator's feed, whichever the transport: reading the feed's rows on
    screen, and what the screen and the simulator show when a feed misbehaves or ends."""

    def wait_streaming(self, pane, timeout=20):
        pane.wait_for(lambda s: CONNECTED in s and symbol_count(s) > 0 and len(data_rows(s)) > 5,
                      timeout=timeout)

    def search(self, pane, text):
        pane.send("8")
        pane.send("/")
        pane.send(text, literal=True)
        pane.wait_for(f"Search: {text}_")

    def shown(self, pane, symbol):
        # The symbol column holds six characters.
        return any(r and r[0] == symbol[:6] for r in data_rows(pane.screen()))

    def assert_fault_row(self, pane, applied):
        """Once the simulator's ZZAFTER row, sent after a fault, is on screen: whether the
        fault's own ZZFAULT row was applied."""
        self.search(pane, "ZZ")
        pane.wait_for(lambda s: self.shown(pane, "ZZAFTER"), timeout=15)
        self.assertEqual(self.shown(pane, "ZZFAULT"), applied, pane.screen())

    def assert_retry_gaps(self, log, line, count):
        """The first `count` gaps between the simulator's log lines matching `line` (one an
        attempt) are the reconnect delay of five seconds, give or take the attempt itself."""
        for gap in gaps(log_times(log, line))[:count]:
            self.assertGreaterEqual(gap, 4.9)
            self.assertLess(gap, 9)

    def assert_reconnects_after_close(self, sim, pane, closed, connected, timeout):
        """After the server's close: within `timeout` seconds the flag goes down while the rows
        stay on screen, and the next connection (log line `connected`) comes five seconds or a
        little more after the close (log line `closed`). Returns the simulator's log."""
        pane.wait_for(lambda s: DISCONNECTED in s and symbol_count(s) > 0, timeout=timeout)
        wait_until(lambda: sim.count_log(connected) >= 2, 30, sim.log)
        pane.wait_for(CONNECTED, timeout=15)
        log = sim.log()
        gap = (log_times(log, connected)[1] - log_times(log, closed)[0]) % 86400
        self.assertGreaterEqual(gap, 4.9)
        self.assertLess(gap, 9)
        return log

    def assert_q_quits(self, pane):
        """q ends the program with status 0 and leaves the alternate screen."""
        pane.send("q")
        self.assertEqual(pane.wait_exit(), 0)
        wait_until(lambda: not pane.alternate_on(), 5, "the alternate screen was not left")


class CertsTest(FeedTest):
    """A test CA with its server certificates (certs), and a second, unrelated CA (other)."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.certs = make_certs(os.path.join(cls.tmp.name, "a"))
        cls.other = make_certs(os.path.join(cls.tmp.name, "b"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()
