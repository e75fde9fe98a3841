"""The program's shell: options, full screen, and every way out restoring the terminal."""

import fcntl
import os
import re
import select
import signal
import socket
import struct
import subprocess
import termios
import threading
import time
import unittest

from harness import Pane, binary, wait_until

DEAD_FEED = ["--url", "ws://127.0.0.1:9/"]
# The pane's shell prints the status, then its prompt, once the program has ended.
PROMPT_BACK = re.compile(r"^\[tickdeck-exit \d+\]\n\$", re.M)
# The version text of the build under test, which CTest passes on.
VERSION = os.environ["TICKDECK_VERSION"]


def read_available(fd, wait=0.2):
    """What can be read from `fd` within `wait` seconds of silence (b"" when nothing)."""
    out = b""
    while select.select([fd], [], [], wait)[0]:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO: the other side is closed
            break
        if not chunk:
            break
        out += chunk
    return out


def run_plain(*args, stdin=None):
    return subprocess.run([binary(), *args], capture_output=True, text=True, timeout=20,
                          stdin=stdin if stdin is not None else subprocess.DEVNULL)


class CommandLine(unittest.TestCase):
    def test_version(self):
        for flag in ("-V", "--version"):
            r = run_plain(flag)
            self.assertEqual(r.returncode, 0)
            self.assertEqual(r.stdout, f"tickdeck {VERSION}\n")
            self.assertEqual(r.stderr, "")

    def test_help(self):
        r = run_plain("--help")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("Terminal UI for Vantrel market scanner"), r.stdout)
        for option in ("--url <URL>", "--max-rows <MAX_ROWS>", "--protocol <PROTOCOL>",
                       "--quic-url <QUIC_URL>", "--api-key <API_KEY>", "--help", "--version"):
            self.assertIn(option, r.stdout)
        self.assertEqual(run_plain("-h").stdout, r.stdout)

    def test_usage_errors(self):
        for args in (["--nope"], ["--url"], ["--max-rows", "0x10"], ["--max-rows", "-1"],
                     ["--max-rows", "18446744073709551616"], ["--url", "a", "--url", "b"]):
            r = run_plain(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stdout, "", args)
            self.assertIn("Usage:", r.stderr)
            self.assertIn("--help", r.stderr)

    def test_an_option_is_never_the_value_of_another(self):
        for args in (["--url", "-V"], ["--api-key", "--help"], ["--quic-url", "-h"]):
            with self.subTest(args=args):
                r = run_plain(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")
                self.assertTrue(r.stderr.startswith(f"error: {args[0]}: "), r.stderr)
                self.assertIn("\nUsage: ", r.stderr)
                self.assertIn("try '--help'", r.stderr)

    def test_arguments_that_are_not_utf8(self):
        for args in ([b"--api-key", b"\xff\xfe"], [b"--url", b"ws://h\xc3/"]):
            with self.subTest(args=args):
                r = subprocess.run([binary(), *args], capture_output=True, timeout=20, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, b"")
                self.assertTrue(r.stderr.startswith(b"error: the value of " + args[0] + b" is not valid UTF-8\n"),
                                r.stderr)
                self.assertIn(b"\nUsage: ", r.stderr)

    def test_output_or_input_not_a_terminal(self):
        # Either side of the terminal alone: the program ends at once and touches nothing.
        for side in ("output", "input"):
            with self.subTest(side=side):
                master, slave = os.openpty()
                try:
                    before = termios.tcgetattr(slave)
                    r = subprocess.run(
                        [binary(), *DEAD_FEED], capture_output=False, timeout=10, start_new_session=True,
                        stdin=slave if side == "output" else subprocess.DEVNULL,
                        stdout=subprocess.PIPE if side == "output" else slave,
                        stderr=subprocess.PIPE)
                    self.assertEqual(r.returncode, 1)
                    self.assertTrue(r.stderr.decode().startswith(f"Error: Standard {side} is not a terminal"),
                                    r.stderr)
                    self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
                    if r.stdout is not None:
                        self.assertEqual(r.stdout, b"")
                    self.assertEqual(termios.tcgetattr(slave), before)
                    self.assertEqual(read_available(master), b"", "nothing may reach the terminal")
                finally:
                    os.close(master)
                    os.close(slave)

    def test_terminal_hanging_up_is_an_error(self):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
        # A new session without a controlling terminal: the hang-up shows as EIO, not SIGHUP.
        proc = subprocess.Popen([binary(), *DEAD_FEED], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                start_new_session=True)
        os.close(slave)
        try:
            seen = b""
            deadline = time.monotonic() + 10
            while b"Disconnected" not in seen and time.monotonic() < deadline:
                seen += read_available(master, wait=0.1)
            self.assertTrue(b"Disconnected" in seen, "the first frame never came")
        finally:
            os.close(master)
        try:
            status = proc.wait(timeout=10)
        finally:
            proc.kill()
            err = proc.communicate()[1].decode()
        self.assertEqual(status, 1, err)
        self.assertTrue(err.startswith("Error: "), err)
        self.assertIn("Input/output error", err)
        self.assertEqual(err.count("\n"), 1, "one error line, nothing else: " + err)

    def test_without_a_terminal(self):
        r = run_plain(*DEAD_FEED)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith("Error: "), r.stderr)
        self.assertEqual(r.stdout, "", "nothing may reach the screen without a terminal")


class FullScreen(unittest.TestCase):
    def assert_restored(self, pane):
        wait_until(lambda: not pane.alternate_on(), 5, "the alternate screen was not left")
        self.assertFalse(pane.mouse_on(), "mouse reporting left on")
        self.assertTrue(pane.cursor_visible(), "cursor left hidden")
        pane.wait_for(PROMPT_BACK, timeout=5)

    def start(self, pane):
        pane.wait_for(" vantrel Scanner ")
        wait_until(pane.alternate_on, 5, "not on the alternate screen")
        self.assertTrue(pane.mouse_on(), "mouse reporting is off")

    def test_boxes_titles_and_quit(self):
        with Pane(DEAD_FEED, width=120, height=40) as pane:
            self.start(pane)
            screen = pane.screen()
            lines = screen.split("\n")
            self.assertTrue(lines[0].startswith("┌ vantrel Scanner "), lines[0])
            self.assertTrue(lines[5].startswith("└") and lines[5].endswith(f" v{VERSION} ┘"), lines[5])
            self.assertTrue(lines[6].startswith("┌") and lines[39].startswith("└"), screen)
            self.assertIn("Disconnected", lines[1])
            pane.send("q")
            self.assertEqual(pane.wait_exit(), 0)
            self.assert_restored(pane)

    def test_a_resize_is_drawn_at_once(self):
        # Nothing changes on a dead feed, so the loop sleeps: the resize itself must wake it.
        with Pane(DEAD_FEED, width=120, height=40) as pane:
            self.start(pane)
            pane.tmux("resize-window", "-t", "e2e", "-x", "90", "-y", "24")

            def relaid(screen):
                lines = screen.split("\n")
                return len(lines) > 23 and lines[23].startswith("└") and len(lines[23]) == 90 and \
                    lines[0].startswith("┌ vantrel Scanner ") and len(lines[0]) == 90
            pane.wait_for(relaid, timeout=10)
            pane.send("q")
            self.assertEqual(pane.wait_exit(), 0)

    def test_control_c_quits(self):
        with Pane(DEAD_FEED) as pane:
            self.start(pane)
            pane.send("C-c")
            self.assertEqual(pane.wait_exit(), 0)
            self.assert_restored(pane)

    def test_termination_signals_restore(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=sig.name), Pane(DEAD_FEED) as pane:
                self.start(pane)
                os.kill(wait_until(pane.pid, 5, "no pid"), sig)
                self.assertEqual(pane.wait_exit(), 128 + sig)
                self.assert_restored(pane)

    def test_every_signal_that_ends_the_program_restores(self):
        for sig in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGPIPE, signal.SIGVTALRM,
                    signal.SIGPROF, signal.SIGPWR, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGSYS, signal.SIGTRAP,
                    signal.SIGRTMIN):
            with self.subTest(signal=sig), Pane(DEAD_FEED) as pane:
                self.start(pane)
                os.kill(wait_until(pane.pid, 5, "no pid"), sig)
                self.assertEqual(pane.wait_exit(), 128 + sig)
                self.assert_restored(pane)

    def test_two_exit_signals_at_once_restore(self):
        for round in range(10):
            with self.subTest(round=round), Pane(DEAD_FEED) as pane:
                self.start(pane)
                pid = wait_until(pane.pid, 5, "no pid")
                os.kill(pid, signal.SIGTERM)
                try:
                    os.kill(pid, signal.SIGINT)
                except ProcessLookupError:
                    pass  # the first one was quicker: the round still checks its restore
                self.assertIn(pane.wait_exit(), (128 + signal.SIGTERM, 128 + signal.SIGINT))
                self.assert_restored(pane)

    def test_a_stray_paste_start_leaves_quit_working(self):
        # Bracketed paste is never turned on, so its start marker is an unknown sequence.
        with Pane(DEAD_FEED) as pane:
            self.start(pane)
            pane.send_bytes(b"\x1b[200~")
            time.sleep(0.2)  # a pause, as between a stray sequence and a key press
            pane.send("q")
            self.assertEqual(pane.wait_exit(), 0)
            self.assert_restored(pane)

    def test_crash_restores(self):
        with Pane(DEAD_FEED) as pane:
            self.start(pane)
            os.kill(wait_until(pane.pid, 5, "no pid"), signal.SIGSEGV)
            self.assertEqual(pane.wait_exit(), 128 + signal.SIGSEGV)
            self.assert_restored(pane)

    def test_quit_is_prompt_while_the_feed_waits(self):
        # A server that accepts the connection and never answers the upgrade: the feed task
        # sits in a read when "q" arrives.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        held = []
        threading.Thread(target=lambda: held.append(listener.accept()), daemon=True).start()
        try:
            port = listener.getsockname()[1]
            with Pane(["--url", f"ws://127.0.0.1:{port}/"]) as pane:
                self.start(pane)
                wait_until(lambda: held, 10, "tickdeck never connected")
                started = time.monotonic()
                pane.send("q")
                self.assertEqual(pane.wait_exit(timeout=10), 0)
                elapsed = time.monotonic() - started
                print(f"quit took {elapsed * 1000:.0f} ms (including the tmux round trips)")
                self.assert_restored(pane)
        finally:
            listener.close()


if __name__ == "__main__":
    unittest.main()
