#!/usr/bin/env python3
"""Measures what tickdeck costs while it streams a busy feed, and while it has no feed at all.

tickdeck runs in a tmux pane (120x40 by default) against the feed simulator; over a window of
N seconds the script samples /proc/PID: CPU time (utime + stime, as a percentage of one core),
resident memory (VmRSS at the end, VmHWM the peak) and the bytes the program wrote (the wchar
counter of /proc/PID/io: tickdeck writes only to the terminal, and its socket sends are not
counted there). The idle run points --url at a closed port, so no feed ever arrives.

Usage:
  bench/feed_cpu.py [--build DIR] [--protocol ws|quic] [--seconds 20] [--rate 1000]
                    [--batch 1] [--symbols 5000] [--skip-idle]
Targets: under 5% of a core while streaming, under 0.5% idle, under 50 MB resident.
"""

import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        m = re.search(rf"^{key}:\s+(\d+) kB", f.read(), re.M)
    return int(m.group(1)) if m else 0


def written_bytes(pid):
    with open(f"/proc/{pid}/io") as f:
        return int(re.search(r"^wchar: (\d+)", f.read(), re.M).group(1))


class Simulator:
    def __init__(self, path, flags):
        self.proc = subprocess.Popen([path, *flags], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("ready"):
            self.stop()
            sys.exit(f"simulator did not start: {line!r}")
        self.addr = dict(p.split("=", 1) for p in line.split()[1:])

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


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

    def stop(self):
        self.tmux("kill-server")


def measure(label, argv, env, seconds, width, height, wait_connected):
    program = TmuxProgram(argv, width, height, env)
    try:
        if wait_connected:
            deadline = time.monotonic() + 30
            while "● Connected" not in program.screen():
                if time.monotonic() > deadline:
                    sys.exit(f"{label}: never connected:\n{program.screen()}")
                time.sleep(0.1)
        time.sleep(2)  # settle: the snapshot is applied and drawn
        pid = program.pid
        cpu0, out0, t0 = cpu_seconds(pid), written_bytes(pid), time.monotonic()
        time.sleep(seconds)
        cpu1, out1, t1 = cpu_seconds(pid), written_bytes(pid), time.monotonic()
        rss, peak = status_kib(pid, "VmRSS"), status_kib(pid, "VmHWM")
        elapsed = t1 - t0
        return {
            "label": label,
            "cpu": 100 * (cpu1 - cpu0) / elapsed,
            "rss": rss / 1024,
            "peak": peak / 1024,
            "out": (out1 - out0) / elapsed,
        }
    finally:
        program.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder with tickdeck and tickdeck-sim")
    ap.add_argument("--protocol", choices=["ws", "quic"], default="ws")
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--rate", default="1000")
    ap.add_argument("--batch", default="1")
    ap.add_argument("--symbols", default="5000")
    ap.add_argument("--width", type=int, default=120)
    ap.add_argument("--height", type=int, default=40)
    ap.add_argument("--skip-idle", action="store_true")
    args = ap.parse_args()

    binary = os.path.join(args.build, "tickdeck")
    sim_path = os.path.join(args.build, "tickdeck-sim")
    for path in (binary, sim_path):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build it first (scripts/build)")

    results = []
    feed = ["-rate", args.rate, "-batch", args.batch, "-symbols", args.symbols, "-seed", "1"]
    with tempfile.TemporaryDirectory(prefix="tickdeck-bench-certs-") as certs:
        env = {}
        if args.protocol == "quic":
            subprocess.run([sim_path, "-tls-cert-gen", certs], check=True, capture_output=True)
            sim = Simulator(sim_path, ["-ws", "", "-quic", "127.0.0.1:0", "-cert", os.path.join(certs, "server.pem"),
                                       "-key", os.path.join(certs, "server-key.pem"), *feed])
            argv = [binary, "--protocol", "quic", "--quic-url", f"quic://{sim.addr['quic']}"]
            env["SSL_CERT_FILE"] = os.path.join(certs, "ca.pem")
        else:
            sim = Simulator(sim_path, ["-ws", "127.0.0.1:0", *feed])
            argv = [binary, "--url", f"ws://{sim.addr['ws']}/api/ws/scanner"]
        try:
            results.append(measure(f"streaming ({args.protocol}, {args.rate} msg/s x {args.batch} rows, "
                                   f"{args.symbols} symbols)", argv, env, args.seconds, args.width, args.height, True))
        finally:
            sim.stop()
    if not args.skip_idle:
        idle = [binary, "--url", "ws://127.0.0.1:9/"] if args.protocol == "ws" else \
            [binary, "--protocol", "quic", "--quic-url", "quic://127.0.0.1:9"]
        results.append(measure(f"idle ({args.protocol}, no feed)", idle, {}, args.seconds, args.width, args.height, False))

    print(f"{'run':60} {'CPU %':>7} {'RSS MB':>8} {'peak MB':>8} {'out B/s':>10}")
    for r in results:
        print(f"{r['label']:60} {r['cpu']:7.2f} {r['rss']:8.1f} {r['peak']:8.1f} {r['out']:10.0f}")


if __name__ == "__main__":
    main()
