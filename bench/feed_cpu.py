#!/usr/bin/env python3
"""Measures what tickdeck costs on a busy feed, against the floor: the least any client must do.

Every streaming scenario but head50k runs tickdeck (in a tmux pane, 200x60 by default) and
bench/feed_floor (one thread that reads each message as tickdeck does, gathering included, and
parses it; nothing else) side by side on the same simulator at the same time, so the machine's
noise falls on both alike; the ratio of the two is the figure that counts. Over a window of N
seconds the script samples /proc/PID: CPU time (utime + stime, as a percentage of one core) and
resident memory. The simulator's log gives the
messages each connection was sent, so a client that fell behind (and slowed its feed down) is
seen. The ZZMARK marker row (the simulator's -marker-every) carries the time it was sent: the
clock minus the value on screen is how far the screen is behind the feed.

Scenarios (--only NAME,...):
  tick1k   1,000 upd/s over 5,000 symbols, one message per millisecond   target < 2% of a core
  batch1k  1,000 upd/s over 5,000 symbols, in 5 ms batches               target < 2% of a core
  load10k  10,000 upd/s over 12,000 symbols, 5 ms batches                target <= 1.5 x floor
  idle     no feed at all (a closed port)                                 target < 0.1% of a core
  quic     QUIC against WebSocket, 1,000 upd/s over 5,000 symbols, 1/ms   target <= 1.3 x WebSocket
  head50k  50,000 upd/s over 12,000 symbols for --long-seconds (60)       target lag <= 250 ms, memory flat
  frame    bench_frame: one 200x60 frame over 12,000 rows                target < 0.5 ms

At scale over each transport (ws, wss and QUIC), 12,000 symbols in 20 ms batches, beside the floor
over the same transport (group "scale"):
  ws10k wss10k quic10k   10,000 upd/s    target lag <= 250 ms, CPU <= 1.5 x floor
  ws50k wss50k quic50k   50,000 upd/s    target lag <= 250 ms
A client that held the feed back (was sent clearly less than the rate) misses the lag target
whatever its marker showed: the simulator stamps the marker when it makes the message, and skips
what a connection left waiting more than a second, so a client that held the feed back shows
both a lag and a short rate.

A message of about 1.5 MB (the snapshot of BIG_SYMBOLS symbols) from its last byte leaving the
simulator (its "snapshot sent" log line) to the screen showing it (the summary line counting every
symbol), on a new tickdeck each of --big-runs times (group "big"); also from its first byte, which
adds the time the sending took (a client's QUIC credit paces it):
  bigws bigwss bigquic                   target <= 150 ms every time

Over a link (group "link"): the simulator behind bench's link-relay (tests/link), which holds
each datagram (QUIC) or each chunk of bytes (wss) half the round trip in each direction, at round
trips of 50 and 150 ms; tickdeck alone on it:
  link{quic,wss}{50,150}tick    1,000 messages a second, one a millisecond   target lag <= one way + 250 ms
  link{quic,wss}{50,150}batch   10,000 upd/s over 12,000 symbols, 20 ms batches   the same
  link{quic,wss}{50,150}snap    a 9,000-symbol snapshot (about 1.9 MB) from tickdeck's start to the
                                screen, a new tickdeck each of --big-runs times   target <= 10 round trips + 0.3 s

Usage:
  bench/feed_cpu.py [--build DIR] [--seconds 20] [--long-seconds 60] [--big-runs 7]
                    [--only tick1k,idle,scale,big] [--tls] [--width 200] [--height 60] [--perf DIR]
--tls puts the WebSocket scenarios of the first list over wss; those of "scale" and "big" name their
own transport.
No figure fails anything: the table says which targets are met.
"""

import argparse
import contextlib
import functools
import json
import os
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The simulator is started, read and stopped, and its log's times read, as the end-to-end
# tests do it.
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.dont_write_bytecode = True
from harness import Sim, make_certs  # noqa: E402
from screen import seconds_of_day, stamp_seconds, symbol_count  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
MARKER_EVERY_MS = 20
CHUNK_SECONDS = 5
# A client sent less than this share of the messages the rate asks for fell behind.
KEPT_UP = 0.97
LAG_TARGET_MS = 250
# The snapshot of this many symbols (seed 1) is about 1.5 MB of JSON: the large message timed to
# the screen. The bytes actually sent are read from the simulator's log and shown.
BIG_SYMBOLS = 7_000
BIG_TARGET_MS = 150
BIG_WAIT_SECONDS = 10
# The snapshot of the link scenarios: about 1.9 MB, the size of a whole market.
LINK_SYMBOLS = 9_000
LINK_RTTS_MS = (50, 150)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def run_ns(pid, main_only=False):
    """Nanoseconds on a CPU of the live threads of the process (exact, unlike the tick counts),
    or of its main thread alone (tickdeck's user-interface loop)."""
    total = 0
    for tid in [str(pid)] if main_only else os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        m = re.search(rf"^{key}:\s+(\d+) kB", f.read(), re.M)
    return int(m.group(1)) if m else 0


def context_switches(pid):
    """Voluntary and involuntary context switches of every thread of the process."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                text = f.read()
        except OSError:
            continue
        total += sum(int(n) for n in re.findall(r"^(?:non)?voluntary_ctxt_switches:\s+(\d+)", text, re.M))
    return total


class Simulator(Sim):
    """The simulator of one run, started at once; tells the connections in its log apart."""

    def __init__(self, path, flags):
        super().__init__(*flags, program=path)
        try:
            self.__enter__()
        except AssertionError as e:
            sys.exit(str(e))
        self.assigned = set()

    def new_connection(self, timeout=10):
        """The remote address of the newest connection that no client has claimed yet."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for remote in re.findall(r"(?:ws upgraded|quic connect) remote=(\S+)", self.log()):
                if remote not in self.assigned:
                    self.assigned.add(remote)
                    return remote
            time.sleep(0.05)
        return None

    def sent_rate(self, remote, stopped):
        """Messages a second the connection was sent from its start to its end, or to `stopped`
        (seconds of the day) when the client was stopped before the simulator noticed: a QUIC
        server learns of a vanished client only at its idle time-out, or its own shut-down."""
        text = self.log()
        start = re.search(rf"^(\S+) (?:ws upgraded|quic connect) remote={re.escape(remote)}\b", text, re.M)
        end = re.search(rf"^(\S+) (?:ws closed|quic stream ended) after (\d+) messages remote={re.escape(remote)}\b",
                        text, re.M)
        if not start or not end:
            return None
        elapsed = min(stamp_seconds(end.group(1)), stopped) - stamp_seconds(start.group(1))
        return int(end.group(2)) / elapsed if elapsed > 0 else None

    def stop(self):
        self.__exit__(None, None, None)


class TmuxProgram:
    """The program in a pane of a private tmux server; `pid` is the program itself (exec'd)."""

    def __init__(self, argv, width, height, env):
        self.socket = f"tickdeck-bench-{uuid.uuid4().hex[:10]}"
        self.tmp = tempfile.mkdtemp(prefix="tickdeck-bench-")
        pidfile = os.path.join(self.tmp, "pid")
        exports = "".join(f"export {k}={shlex.quote(v)}; " for k, v in env.items())
        script = f"{exports}echo $$ > {shlex.quote(pidfile)}; exec {' '.join(shlex.quote(a) for a in argv)}"
        self.tmux("new-session", "-d", "-x", str(width), "-y", str(height), "-s", "bench", "sh", "-c", script)
        deadline = time.monotonic() + 10
        while not (os.path.exists(pidfile) and open(pidfile).read().strip()):
            if time.monotonic() > deadline:
                self.stop()
                sys.exit("the pane did not start")
            time.sleep(0.05)
        with open(pidfile) as f:
            self.pid = int(f.read())

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "bench").stdout

    def wait_connected(self, label):
        deadline = time.monotonic() + 30
        while "● Connected" not in self.screen():
            if time.monotonic() > deadline:
                sys.exit(f"{label}: never connected:\n{self.screen()}")
            time.sleep(0.1)

    def stop(self):
        # tmux leaves its socket file behind when the server is killed.
        socket_path = self.tmux("display-message", "-p", "#{socket_path}").stdout.strip()
        self.tmux("kill-server")
        if socket_path:
            with contextlib.suppress(OSError):
                os.unlink(socket_path)
        shutil.rmtree(self.tmp, ignore_errors=True)


class Floor:
    """bench/feed_floor on one connection; prints its counts when stopped."""

    def __init__(self, path, url, env):
        self.proc = subprocess.Popen([path, url], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env={**os.environ, **env})
        self.pid = self.proc.pid
        line = self.proc.stdout.readline()
        if line.strip() != "connected":
            self.proc.kill()
            sys.exit(f"feed_floor did not connect: {line!r} {self.proc.stderr.read()}")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        out, _ = self.proc.communicate(timeout=10)
        return out


class Relay:
    """link-relay in front of a server address: `kind` "udp" or "tcp", `one_way_ms` each way."""

    def __init__(self, path, kind, server, one_way_ms):
        self.proc = subprocess.Popen([path, kind, server, str(one_way_ms)], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "relay":
            self.proc.kill()
            sys.exit(f"link-relay did not start: {line!r} {self.proc.stderr.read()}")
        self.addr = line[1]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.communicate(timeout=10)


def marker_lag_ms(screen, now):
    """How far the screen is behind the feed: the clock minus the ZZMARK price shown, in ms."""
    m = re.search(r"ZZMARK\s+(\d+\.\d+)", screen)
    if not m:
        return None
    shown = round(float(m.group(1)) * 1000)
    lag = (round(now * 1000) - shown) % 10_000_000
    # A marker drawn within the capture can read a millisecond "ahead" of the clock read
    # halfway through it: a lag just below zero is none, not a wrap of the clock.
    return 0 if lag > 9_999_000 else lag


def measure(clients, seconds, watch=None, args=None):
    """CPU % of one core, context switches a second and memory of each client over the window;
    `watch` is called about every 0.25 s meanwhile. With --perf, each client is profiled too
    (and pays for it: the figures of such a run are not comparable)."""
    time.sleep(2)  # settle: the snapshot is applied and drawn
    pids = {name: proc.pid for name, proc, _ in clients}
    profilers = [p for name, pid in pids.items() if args
                 for p in profile(args, name.replace(" ", "-"), pid, seconds)]
    start = {name: (cpu_seconds(pid), context_switches(pid)) for name, pid in pids.items()}
    t0 = time.monotonic()
    # CPU % of each client in consecutive chunks of the window, to show how much it wanders.
    chunks = {name: [] for name in pids}
    chunk_start, chunk_ns = t0, {name: run_ns(pid) for name, pid in pids.items()}
    main0 = {name: run_ns(pid, main_only=True) for name, pid in pids.items()}
    while time.monotonic() - t0 < seconds:
        time.sleep(0.25)
        if watch:
            watch(time.monotonic() - t0)
        now = time.monotonic()
        if now - chunk_start >= CHUNK_SECONDS or now - t0 >= seconds:
            for name, pid in pids.items():
                ns = run_ns(pid)
                chunks[name].append(100 * (ns - chunk_ns[name]) / 1e9 / (now - chunk_start))
                chunk_ns[name] = ns
            chunk_start = now
    elapsed = time.monotonic() - t0
    result = {}
    for name, pid in pids.items():
        cpu0, cs0 = start[name]
        result[name] = {
            "chunks": chunks[name],
            "main": 100 * (run_ns(pid, main_only=True) - main0[name]) / 1e9 / elapsed,
            "cpu": 100 * (cpu_seconds(pid) - cpu0) / elapsed,
            "cs": (context_switches(pid) - cs0) / elapsed,
            "rss": status_kib(pid, "VmRSS") / 1024,
            "peak": status_kib(pid, "VmHWM") / 1024,
        }
    for p in profilers:
        p.wait()
    return result


def look(program):
    """The marker lag on screen now; the clock is read halfway through the capture."""
    before = time.time()
    screen = program.screen()
    return marker_lag_ms(screen, (before + time.time()) / 2)


def profile(args, name, pid, seconds):
    """With --perf DIR: perf stat and perf record (call graphs) of the process over the window,
    into DIR/NAME.stat and DIR/NAME.data. Started at once; the caller waits out the window."""
    if not args.perf:
        return []
    os.makedirs(args.perf, exist_ok=True)
    base = os.path.join(args.perf, name)
    stat = subprocess.Popen(["perf", "stat", "-e", "task-clock,context-switches,cpu-migrations,page-faults",
                             "-o", base + ".stat", "-p", str(pid), "--", "sleep", str(seconds)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    record = subprocess.Popen(["perf", "record", "-F", "499", "--call-graph", "dwarf,16384", "-o", base + ".data",
                               "-p", str(pid), "--", "sleep", str(seconds)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return [stat, record]


class Run:
    """One scenario's processes: a simulator and the clients measured side by side."""

    @classmethod
    def over(cls, args, transport, sim_flags, one_way_ms=None):
        """A run whose simulator serves `transport`: "ws", "wss" or "quic"; with `one_way_ms`, the
        clients reach it through a link-relay that far away each way."""
        if transport == "quic":
            sim_flags = ["-quic", "127.0.0.1:0", *sim_flags]
        run = cls(args, sim_flags, None if transport == "ws" else args.certs)
        if one_way_ms is not None:
            try:
                if transport == "quic":
                    run.relay = Relay(args.relay, "udp", run.sim.quic_addr, one_way_ms)
                else:
                    run.relay = Relay(args.relay, "tcp", run.sim.ws_addr, one_way_ms)
            except BaseException:
                run.sim.stop()
                raise
        return run

    def __init__(self, args, sim_flags, certs):
        self.args, self.certs = args, certs
        self.env = {"SSL_CERT_FILE": os.path.join(certs, "ca.pem")} if certs else {}
        flags = ["-seed", "1", "-batch", "1", *sim_flags]
        if certs:
            flags += ["-cert", os.path.join(certs, "server.pem"), "-key", os.path.join(certs, "server-key.pem")]
        self.sim = Simulator(args.sim, flags)
        self.relay = None
        self.clients = []  # (name, process, remote)

    def ws_url(self):
        scheme = "wss" if self.certs else "ws"
        addr = self.relay.addr if self.relay else self.sim.ws_addr
        return f"{scheme}://{addr}/api/ws/scanner"

    def quic_url(self):
        return f"quic://{self.relay.addr if self.relay else self.sim.quic_addr}"

    def url(self, transport):
        return self.quic_url() if transport == "quic" else self.ws_url()

    def tickdeck_argv(self, protocol):
        return [self.args.tickdeck, "--url", self.ws_url()] if protocol == "ws" else \
            [self.args.tickdeck, "--protocol", "quic", "--quic-url", self.quic_url()]

    def add_floor(self, name, url):
        floor = Floor(self.args.floor, url, self.env)
        self.clients.append((name, floor, self.sim.new_connection()))
        return floor

    def add_tickdeck(self, name, protocol="ws"):
        program = TmuxProgram(self.tickdeck_argv(protocol), self.args.width, self.args.height, self.env)
        program.wait_connected(name)
        self.clients.append((name, program, self.sim.new_connection()))
        return program

    def measure(self, seconds, watch=None, also=()):
        """measure() over this run's clients and those of the runs in `also`."""
        return measure([c for r in (self, *also) for c in r.clients], seconds, watch, self.args)

    def finish(self):
        """Stops everything; the rate each client was sent, by name."""
        stopped = seconds_of_day()
        for _, proc, _ in self.clients:
            proc.stop()
        if self.relay:
            self.relay.stop()
        time.sleep(0.5)
        self.sim.stop()  # it logs the end of every connection still open
        return {name: self.sim.sent_rate(remote, stopped) if remote else None for name, _, remote in self.clients}


def lag_summary(lags):
    """Median, 90th percentile and worst of the lag looks, and how many were over the target."""
    ordered = sorted(lags)
    p90 = ordered[min(len(ordered) - 1, int(0.9 * len(ordered)))]
    over = sum(1 for lag in ordered if lag > LAG_TARGET_MS)
    return (f"lag p50 {statistics.median(ordered):.0f} p90 {p90:.0f} max {ordered[-1]:.0f} ms "
            f"({over} of {len(ordered)} looks over {LAG_TARGET_MS})")


def ratio_spread(a, b):
    """The ratio of two clients' CPU in each chunk of the window: min / median / max."""
    ratios = sorted(ratio(x, y) for x, y in zip(a["chunks"], b["chunks"]) if y > 0)
    if not ratios:
        return ""
    return f"ratio by {CHUNK_SECONDS} s {ratios[0]:.2f}/{statistics.median(ratios):.2f}/{ratios[-1]:.2f} (min/med/max)"


def fmt_rate(rate):
    return "?" if rate is None else f"{rate:,.0f}"


def ratio(a, b):
    return a / b if b > 0 else float("inf")


def delivery_note(rates, want):
    """Says who was sent clearly less than the rate: every client (the simulator could not keep
    the rate, or every client held it back: the QUIC floor reads with tickdeck's own connection
    code), or some of them (they read too slowly and held the feed back)."""
    known = {name: r for name, r in rates.items() if r is not None}
    short = {name: r for name, r in known.items() if r < want * KEPT_UP}
    if not short:
        return ""
    sent = ", ".join(f"{name} {fmt_rate(r)}/s" for name, r in short.items())
    if len(short) == len(known):
        return f"; ALL WERE SENT LESS than {want:,}/s (the simulator fell short, or every client held it back): {sent}"
    return f"; FELL BEHIND (held the feed back): {sent}"


def stream_scenario(args, certs, title, rate, symbols, pace, target_cpu=None, target_ratio=None, marker=False):
    # The marker rows are extra messages: only where the lag is worth them.
    flags = ["-rate", str(rate), "-symbols", str(symbols), "-marker-every", f"{MARKER_EVERY_MS}ms" if marker else "0"]
    if pace:
        flags += ["-pace", pace]
    run = Run(args, flags, certs)
    lags = []
    try:
        run.add_floor("floor", run.ws_url())
        program = run.add_tickdeck("tickdeck")

        def watch(_):
            lag = look(program)
            if lag is not None:
                lags.append(lag)
        m = run.measure(args.seconds, watch)
    finally:
        rates = run.finish()
    td, fl = m["tickdeck"], m["floor"]
    r = ratio(td["cpu"], fl["cpu"])
    if target_cpu is not None:
        target, met = f"< {target_cpu}% of a core", td["cpu"] < target_cpu
    else:
        target, met = f"<= {target_ratio} x floor", r <= target_ratio
    lag = ", " + lag_summary(lags) if lags else ""
    notes = (f"{ratio_spread(td, fl)}, {10_000 * td['cpu'] / rate:.1f} vs {10_000 * fl['cpu'] / rate:.1f} us/msg, "
             f"tickdeck's UI thread {td['main']:.2f}%, RSS {td['rss']:.1f} MB, "
             f"{td['cs']:,.0f} vs {fl['cs']:,.0f} ctx sw/s{lag}, "
             f"sent {fmt_rate(rates['tickdeck'])}/s" + delivery_note(rates, rate))
    return [(title, f"{td['cpu']:.2f}%", f"{fl['cpu']:.2f}%", f"{r:.2f}", target, met, notes)]


def idle_scenario(args, certs):
    program = TmuxProgram([args.tickdeck, "--url", "ws://127.0.0.1:9/api/ws/scanner"], args.width, args.height, {})
    try:
        time.sleep(2)
        pid = program.pid
        # Exact run times: at 0.1% of a core, 20 s hold only two clock ticks of CPU time.
        ns0, cs0, t0 = run_ns(pid), context_switches(pid), time.monotonic()
        time.sleep(args.seconds)
        elapsed = time.monotonic() - t0
        cpu = 100 * (run_ns(pid) - ns0) / 1e9 / elapsed
        cs = (context_switches(pid) - cs0) / elapsed
    finally:
        program.stop()
    return [("idle, no feed", f"{cpu:.3f}%", "-", "-", "< 0.1% of a core", cpu < 0.1,
             f"{cs:.1f} ctx sw/s")]


def quic_scenario(args, certs):
    """tickdeck over QUIC, over wss (the same simulator, so the same crypto) and over plain ws (a
    second simulator), and the QUIC floor, all at once."""
    flags = ["-rate", "1000", "-symbols", "5000", "-marker-every", "0"]
    tls_run = Run.over(args, "quic", flags)
    plain_run = None
    try:
        plain_run = Run.over(args, "ws", flags)
        tls_run.add_floor("quic floor", tls_run.quic_url())
        tls_run.add_tickdeck("tickdeck quic", "quic")
        tls_run.add_tickdeck("tickdeck wss")
        plain_run.add_tickdeck("tickdeck ws")
        m = tls_run.measure(args.seconds, also=(plain_run,))
    finally:
        rates = tls_run.finish()
        if plain_run:
            rates.update(plain_run.finish())
    q, w, ws, f = m["tickdeck quic"], m["tickdeck ws"], m["tickdeck wss"], m["quic floor"]
    r = ratio(q["cpu"], w["cpu"])
    notes = (f"{ratio_spread(q, w)}, wss {ws['cpu']:.2f}% (QUIC {ratio(q['cpu'], ws['cpu']):.2f} x it), QUIC floor {f['cpu']:.2f}% "
             f"(tickdeck {ratio(q['cpu'], f['cpu']):.2f} x it), ctx sw/s quic {q['cs']:,.0f} ws {w['cs']:,.0f}, "
             f"sent {fmt_rate(rates['tickdeck quic'])}/s" + delivery_note(rates, 1000))
    return [("QUIC vs ws, 1,000 upd/s, 5,000 sym, 1/ms", f"{q['cpu']:.2f}%", f"{w['cpu']:.2f}% ws",
             f"{r:.2f}", "<= 1.3 x WebSocket", r <= 1.3, notes)]


def headroom_scenario(args, certs):
    rate = 50000
    flags = ["-rate", str(rate), "-symbols", "12000", "-pace", "5ms", "-marker-every", f"{MARKER_EVERY_MS}ms"]
    run = Run(args, flags, certs)
    lags, rss = [], []
    try:
        # tickdeck alone: on a small machine a floor beside it would only take CPU time from it
        # and from the simulator; the ratio to the floor is load10k's figure.
        program = run.add_tickdeck("tickdeck")
        next_rss = [0.0]

        def watch(t):
            lag = look(program)
            lags.append(lag if lag is not None else float("inf"))  # no marker on screen: as bad as it gets
            if t >= next_rss[0]:
                rss.append((t, status_kib(program.pid, "VmRSS") / 1024))
                next_rss[0] += 1
        m = run.measure(args.long_seconds, watch)
    finally:
        rates = run.finish()
    td = m["tickdeck"]
    # Memory is flat when, after the first 10 s, it grows by less than 1 MB over the rest.
    settled = [mb for t, mb in rss if t >= 10] or [mb for _, mb in rss]
    growth = settled[-1] - settled[0] if settled else float("nan")
    lag_max = max(lags) if lags else float("inf")
    sent = rates.get("tickdeck")
    short = "" if sent is None or sent >= rate * KEPT_UP else f" (simulator sent only {fmt_rate(sent)}/s)"
    title = f"50,000 upd/s, 12,000 sym, {args.long_seconds:.0f} s"
    return [
        (title + ": screen lag", f"max {lag_max:.0f} ms", "-", "-", f"<= {LAG_TARGET_MS} ms", lag_max <= LAG_TARGET_MS,
         f"{lag_summary(lags) if lags else 'no look'}, sent {fmt_rate(sent)}/s{short}"
         + delivery_note(rates, rate)),
        (title + ": memory", f"{growth:+.1f} MB", "-", "-", "flat (< 1 MB after 10 s)", growth < 1,
         f"RSS {settled[0] if settled else 0:.1f} -> {settled[-1] if settled else 0:.1f} MB, peak {td['peak']:.1f} MB"),
        (title + ": CPU", f"{td['cpu']:.1f}%", "-", "-", "-", None,
         f"{10_000 * td['cpu'] / rate:.1f} us/msg, UI thread {td['main']:.1f}%, {td['cs']:,.0f} ctx sw/s"),
    ]


def held_back(rates, rate):
    """Whether some client was sent clearly less than the rate: it held the feed back."""
    return any(r is not None and r < rate * KEPT_UP for r in rates.values())


def scale_scenario(args, certs, transport, rate):
    """tickdeck and the floor over one transport at a high rate in 20 ms batches: how far the
    screen lags (every look at the marker) and what the CPU costs."""
    flags = ["-rate", str(rate), "-symbols", "12000", "-pace", "20ms", "-marker-every", f"{MARKER_EVERY_MS}ms"]
    run = Run.over(args, transport, flags)
    protocol = "quic" if transport == "quic" else "ws"
    lags = []
    try:
        run.add_floor("floor", run.url(transport))
        program = run.add_tickdeck("tickdeck", protocol)

        def watch(_):
            lag = look(program)
            lags.append(lag if lag is not None else float("inf"))  # no marker on screen: as bad as it gets
        m = run.measure(args.seconds, watch)
    finally:
        rates = run.finish()
    td, fl = m["tickdeck"], m["floor"]
    title = f"{transport} {rate:,} upd/s, 12,000 sym, 20 ms batches"
    # A client that held the feed back had messages skipped: its short rate tells, whatever the marker.
    lag_met = bool(lags) and max(lags) <= LAG_TARGET_MS and not held_back(rates, rate)
    skipped = re.search(r"quic warning: the snapshot is (\d+) bytes", run.sim.log()) if transport == "quic" else None
    snapshot = (f", the {int(skipped.group(1)):,}-byte snapshot is over the 2,000,000 a QUIC client takes: "
                "the table fills from the updates") if skipped else ""
    r = ratio(td["cpu"], fl["cpu"])
    # Per message actually sent: a client that held the feed back was sent fewer.
    per_msg = {name: 10_000 * m[name]["cpu"] / (rates[name] or rate) for name in ("tickdeck", "floor")}
    # The floor's target holds at 10,000 upd/s; at 50,000 the lag is the figure that counts.
    target, met = ("<= 1.5 x floor", r <= 1.5) if rate <= 10_000 else ("-", None)
    return [
        (title + ": screen lag", f"max {max(lags, default=float('inf')):.0f} p50 "
         f"{statistics.median(lags) if lags else float('inf'):.0f} ms", "-", "-", f"<= {LAG_TARGET_MS} ms", lag_met,
         f"{lag_summary(lags) if lags else 'no look'}, sent {fmt_rate(rates['tickdeck'])}/s"
         + delivery_note(rates, rate) + snapshot),
        (title + ": CPU", f"{td['cpu']:.1f}%", f"{fl['cpu']:.1f}%", f"{r:.2f}", target, met,
         f"{ratio_spread(td, fl)}, {per_msg['tickdeck']:.1f} vs {per_msg['floor']:.1f} us/msg sent, "
         f"UI thread {td['main']:.1f}%, RSS {td['rss']:.1f} MB, {td['cs']:,.0f} vs {fl['cs']:,.0f} ctx sw/s"),
    ]


def wait_symbols(program, symbols, timeout=BIG_WAIT_SECONDS):
    """Captures the pane until the summary line counts `symbols`: when it was first seen (seconds
    of the day, or None), how long each capture took and the count last shown. The screen changed
    between the last capture without it and the first with it: midway is the time given, within
    half a capture either side."""
    captures, shown, previous = [], 0, None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        before = seconds_of_day()
        shown = symbol_count(program.screen())
        after = seconds_of_day()
        captures.append(after - before)
        middle = (before + after) / 2
        if shown >= symbols:
            return (middle if previous is None else (previous + middle) / 2), captures, shown
        previous = middle
    return None, captures, shown


def min_med_max(values):
    return f"{min(values):.0f}/{statistics.median(values):.0f}/{max(values):.0f} ms"


def big_message_scenario(args, certs, transport):
    """How long a message of about 1.5 MB takes from its last byte leaving the simulator to the
    screen: the snapshot, to a new tickdeck each time (the one message that is known to be big).
    The time from its first byte is shown too: a client that gives the server little credit
    slows the sending itself."""
    flags = ["-symbols", str(BIG_SYMBOLS), "-rate", "0", "-ah-every", "0", "-ping-every", "0", "-marker-every", "0"]
    run = Run.over(args, transport, flags)
    argv = run.tickdeck_argv("quic" if transport == "quic" else "ws")
    from_last, from_first, captures, size, misses = [], [], [], None, []
    try:
        for _ in range(args.big_runs):
            program = TmuxProgram(argv, args.width, args.height, run.env)
            try:
                seen, took, shown = wait_symbols(program, BIG_SYMBOLS)
            finally:
                program.stop()
            captures += took
            remote = run.sim.new_connection()
            sent = remote and re.search(rf"^(\S+) \w+ snapshot sent bytes=(\d+) in ([\d.]+)s "
                                        rf"remote={re.escape(remote)}\b", run.sim.log(), re.M)
            if seen is None or not sent:
                misses.append(f"{shown:,} symbols shown" if sent else "no snapshot sent")
                continue
            size = int(sent.group(2))
            last_byte = stamp_seconds(sent.group(1))
            from_last.append(1000 * ((seen - last_byte) % 86400))
            from_first.append(from_last[-1] + 1000 * float(sent.group(3)))
    finally:
        run.finish()
    title = f"{transport} ~1.5 MB message to screen"
    missed = (f"; {len(misses)} of {args.big_runs} runs never showed it within {BIG_WAIT_SECONDS} s "
              f"({', '.join(misses)})") if misses else ""
    if not from_last:
        return [(title, "never", "-", "-", f"<= {BIG_TARGET_MS} ms", False, f"{BIG_SYMBOLS:,}-symbol snapshot{missed}")]
    return [
        (title, min_med_max(from_last), "-", "-", f"<= {BIG_TARGET_MS} ms",
         not misses and max(from_last) <= BIG_TARGET_MS,
         f"min/median/max of {len(from_last)} runs, a new tickdeck each, from the simulator's \"snapshot sent\" "
         f"(its last byte out) to the summary line counting all {BIG_SYMBOLS:,} symbols; the snapshot is "
         f"{size:,} bytes; a pane capture took {1000 * statistics.median(captures):.0f} ms (median), the times are "
         f"within half of one{missed}"),
        (title + ", from its first byte", min_med_max(from_first), "-", "-", "-", None,
         "the same runs from the start of the snapshot's write, so with the time the sending took (over QUIC "
         "the client's credit paces it)"),
    ]


def link_lag_scenario(args, certs, transport, one_way_ms, batches):
    """tickdeck alone over a link `one_way_ms` away each way: how far the screen lags at 1,000
    messages a second (one a millisecond) or at 10,000 upd/s in 20 ms batches."""
    rate, symbols = (10_000, 12_000) if batches else (1_000, 5_000)
    flags = ["-rate", str(rate), "-symbols", str(symbols), "-marker-every", f"{MARKER_EVERY_MS}ms"]
    if batches:
        flags += ["-pace", "20ms"]
    run = Run.over(args, transport, flags, one_way_ms)
    lags = []
    try:
        program = run.add_tickdeck("tickdeck", "quic" if transport == "quic" else "ws")

        def watch(_):
            lag = look(program)
            lags.append(lag if lag is not None else float("inf"))
        m = run.measure(args.seconds, watch)
    finally:
        rates = run.finish()
    target = one_way_ms + LAG_TARGET_MS
    worst = max(lags, default=float("inf"))
    met = bool(lags) and worst <= target and not held_back(rates, rate)
    feed = f"{rate:,} upd/s in 20 ms batches" if batches else "1,000 msg/s, one a millisecond"
    return [(f"{transport} {2 * one_way_ms} ms round trip, {feed}: lag",
             f"max {worst:.0f} p50 {statistics.median(lags) if lags else float('inf'):.0f} ms", "-", "-",
             f"<= {target} ms", met,
             f"{lag_summary(lags) if lags else 'no look'} (the lag counts the link's {one_way_ms} ms), "
             f"CPU {m['tickdeck']['cpu']:.1f}%, RSS {m['tickdeck']['rss']:.1f} MB, "
             f"sent {fmt_rate(rates['tickdeck'])}/s" + delivery_note(rates, rate))]


def link_snapshot_scenario(args, certs, transport, one_way_ms):
    """A 9,000-symbol snapshot over a link `one_way_ms` away each way: from tickdeck's start (the
    handshake, the authentication and the whole message) to the screen counting every symbol, on
    a new tickdeck each time."""
    flags = ["-symbols", str(LINK_SYMBOLS), "-rate", "0", "-ah-every", "0", "-ping-every", "0",
             "-marker-every", "0"]
    run = Run.over(args, transport, flags, one_way_ms)
    argv = run.tickdeck_argv("quic" if transport == "quic" else "ws")
    times, misses, size = [], [], None
    try:
        for _ in range(args.big_runs):
            began = seconds_of_day()
            program = TmuxProgram(argv, args.width, args.height, run.env)
            try:
                seen, _, shown = wait_symbols(program, LINK_SYMBOLS)
            finally:
                program.stop()
            if seen is None:
                misses.append(f"{shown:,} symbols shown")
                continue
            times.append(1000 * ((seen - began) % 86400))
        sent = re.search(r"snapshot sent bytes=(\d+)", run.sim.log())
        size = int(sent.group(1)) if sent else None
    finally:
        run.finish()
    rtt = 2 * one_way_ms
    target = 10 * rtt + 300
    title = f"{transport} {rtt} ms round trip, {LINK_SYMBOLS:,}-symbol snapshot to screen"
    missed = f"; {len(misses)} runs never showed it ({', '.join(misses)})" if misses else ""
    if not times:
        return [(title, "never", "-", "-", f"<= {target} ms", False, missed)]
    return [(title, min_med_max(times), "-", "-", f"<= {target} ms", not misses and max(times) <= target,
             f"min/median/max of {len(times)} runs from starting tickdeck's pane to the summary counting "
             f"every symbol; the snapshot is {size or 0:,} bytes{missed}")]


def frame_scenario(args, certs):
    """The frame micro-benchmark's 200x60 frame over 12,000 rows (volume tab), when it is built."""
    path = os.path.join(args.build, "bench", "bench_frame")
    wanted = "BM_RenderFrame/tab:0/max_rows:50/search:0"  # the default --max-rows
    if not os.access(path, os.X_OK):
        return []
    out = subprocess.run([path, f"--benchmark_filter=^{wanted}$", "--benchmark_format=json",
                          "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True)
    try:
        found = [b for b in json.loads(out.stdout)["benchmarks"] if b.get("aggregate_name") == "median"]
    except (ValueError, KeyError):
        found = []
    if not found:
        return [("frame 200x60 over 12,000 rows", "?", "-", "-", "< 0.5 ms", None, f"no {wanted} in bench_frame")]
    b = found[0]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[b["time_unit"]]
    ms = b["cpu_time"] * scale  # CPU time: a busy machine stretches the wall clock
    return [("frame 200x60 over 12,000 rows", f"{ms:.3f} ms", "-", "-", "< 0.5 ms", ms < 0.5,
             "bench_frame, tab 0, max_rows 50, CPU time, median of 5")]


# The transports at scale and with a large message: one scenario for each transport and rate.
TRANSPORTS = ("ws", "wss", "quic")
SCALE = {f"{t}{k}k": functools.partial(scale_scenario, transport=t, rate=k * 1000)
         for k in (10, 50) for t in TRANSPORTS}
BIG = {f"big{t}": functools.partial(big_message_scenario, transport=t) for t in TRANSPORTS}
LINK = {f"link{t}{rtt}{kind}": functools.partial(fn, transport=t, one_way_ms=rtt // 2, **extra)
        for t in ("quic", "wss") for rtt in LINK_RTTS_MS
        for kind, fn, extra in (("tick", link_lag_scenario, {"batches": False}),
                                ("batch", link_lag_scenario, {"batches": True}),
                                ("snap", link_snapshot_scenario, {}))}
GROUPS = {"scale": list(SCALE), "big": list(BIG), "link": list(LINK)}
SCENARIOS = {
    "tick1k": lambda a, c: stream_scenario(a, c, "1,000 upd/s, 5,000 sym, 1 msg/ms", 1000, 5000, None, target_cpu=2),
    "batch1k": lambda a, c: stream_scenario(a, c, "1,000 upd/s, 5,000 sym, 5 ms batches", 1000, 5000, "5ms",
                                            target_cpu=2),
    "load10k": lambda a, c: stream_scenario(a, c, "10,000 upd/s, 12,000 sym, 5 ms batches", 10000, 12000, "5ms",
                                            target_ratio=1.5, marker=True),
    "idle": idle_scenario,
    "quic": quic_scenario,
    "head50k": headroom_scenario,
    **SCALE,
    **BIG,
    **LINK,
    "frame": frame_scenario,
}


def print_table(rows, args):
    head = ("scenario", "tickdeck", "floor", "ratio", "target", "met")
    cells = [head] + [(t, f, fl, r, tg, "-" if met is None else ("yes" if met else "NO")) for t, f, fl, r, tg, met, _
                      in rows]
    widths = [max(len(row[i]) for row in cells) for i in range(len(head))]
    line = lambda row: "  ".join(c.ljust(w) if i in (0, 4) else c.rjust(w) for i, (c, w) in enumerate(zip(row, widths)))
    load = open("/proc/loadavg").read().split()[:3]
    print(f"\ntickdeck against the floor, WebSocket scenarios over {'wss' if args.tls else 'ws'}, "
          f"pane {args.width}x{args.height}, "
          f"window {args.seconds:.0f} s, load average at the end {' '.join(load)}")
    print(line(head))
    print("  ".join("-" * w for w in widths))
    for row in cells[1:]:
        print(line(row))
    print("\nnotes:")
    for title, *_, notes in rows:
        print(f"  {title}: {notes}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"),
                    help="build folder with tickdeck, tickdeck-sim and bench/feed_floor")
    ap.add_argument("--seconds", type=float, default=20, help="measurement window of each scenario")
    ap.add_argument("--long-seconds", type=float, default=60, help="length of the 50,000 upd/s run")
    ap.add_argument("--big-runs", type=int, default=7, help="new tickdecks each large message is timed on")
    ap.add_argument("--only", default=",".join(SCENARIOS),
                    help="comma-separated scenarios or groups: " + ", ".join([*SCENARIOS, *GROUPS]))
    ap.add_argument("--tls", action="store_true",
                    help="the WebSocket scenarios of the first list over wss with a test CA")
    ap.add_argument("--perf", metavar="DIR", help="also perf stat and perf record each client into DIR")
    ap.add_argument("--width", type=int, default=200)
    ap.add_argument("--height", type=int, default=60)
    args = ap.parse_args()

    args.tickdeck = os.path.join(args.build, "tickdeck")
    args.sim = os.path.join(args.build, "tickdeck-sim")
    args.floor = os.path.join(args.build, "bench", "feed_floor")
    args.relay = os.path.join(args.build, "tests", "link", "link-relay")
    for path in (args.tickdeck, args.sim, args.floor, args.relay):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build it first (scripts/bench builds everything)")
    names = [m for n in args.only.split(",") if n for m in GROUPS.get(n, [n])]
    for n in names:
        if n not in SCENARIOS:
            sys.exit(f"unknown scenario {n!r}; known: {', '.join([*SCENARIOS, *GROUPS])}")

    rows = []
    with tempfile.TemporaryDirectory(prefix="tickdeck-bench-certs-") as certs:
        make_certs(certs, args.sim)
        args.certs = certs  # for the scenarios over wss or QUIC whatever --tls says
        for n in names:
            print(f"running {n} ...", file=sys.stderr, flush=True)
            rows += SCENARIOS[n](args, certs if args.tls else None)
    print_table(rows, args)


if __name__ == "__main__":
    main()
