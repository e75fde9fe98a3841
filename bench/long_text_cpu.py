#!/usr/bin/env python3
"""The CPU tickdeck spends on a still screen showing hostile feed text, with nothing arriving.

A local WebSocket peer sends one message and then nothing (a ping now and then is not sent
either), tickdeck draws it in a 200x60 tmux pane, and the script samples /proc/PID for
--seconds once the screen shows it. Cases:
  long-symbol  one row whose symbol is "A" and 5,000,000 zero-width spaces (tab 1)
  after-hours  500,000 after-hours rows, tab 9, no search
Usage: bench/long_text_cpu.py [--build build] [--seconds 10] [case ...]"""
import argparse
import json
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import Pane, wait_until  # noqa: E402
from test_ws_peer import Peer  # noqa: E402


def long_symbol_message():
    row = {"sym": "A" + "\u200b" * 5_000_000, "last": 10.0, "chg": 1.0, "vol": 10**12, "hod": 11.0, "hodc": 3,
           "dvol": 1e13, "tc": 1, "vpm": 1, "sector": "Technology"}
    return json.dumps({"type": "snapshot", "symbols": [row]}, ensure_ascii=False).encode()


def after_hours_message():
    rows = ",".join('{"sym":"S%d","name":"Company %d","last":10.5,"prev":10,"chg":5,"vol":%d,"dvol":9.5}' % (i, i, i)
                    for i in range(500_000))
    return ('{"type":"afterhours","symbols":[' + rows + "]}").encode()


CASES = {
    "long-symbol": (long_symbol_message, [], lambda s: "1 symbols" in s and "Sym" in s),
    "after-hours": (after_hours_message, ["9"], lambda s: "S0 " in s and "/500000" in s),
}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(name, seconds):
    make, keys, shown = CASES[name]
    payload = make()

    # Frames of at most 8 MiB: the client refuses larger ones.
    chunk = 8 << 20
    sizes = [min(chunk, len(payload) - at) for at in range(0, len(payload), chunk)]

    def script(conn, index):
        conn.send_message(0x1, payload, sizes)
        conn.hold = True

    with Peer(script) as peer, Pane(["--url", peer.url], width=200, height=60) as pane:
        wait_until(lambda: shown(pane.screen()) or (keys and pane.send(*keys)), 60, f"{name}: not on screen")
        pid = pane.pid()
        time.sleep(1)
        start_cpu, start = cpu_seconds(pid), time.monotonic()
        time.sleep(seconds)
        used = cpu_seconds(pid) - start_cpu
        print(f"{name:12s} {100 * used / (time.monotonic() - start):6.2f}% of a core over {seconds:.0f} s")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("cases", nargs="*", default=list(CASES))
    args = ap.parse_args()
    os.environ["TICKDECK_BIN"] = os.path.join(args.build, "tickdeck")
    for name in args.cases:
        run(name, args.seconds)


if __name__ == "__main__":
    main()
