"""The WebSocket feed against the simulator: rows, keys, the request URL, reconnecting, TLS, faults."""

import re
import socket
import subprocess
import unittest

from screen import CONNECTED, DISCONNECTED, data_rows, log_times, symbol_count
from harness import CertsTest, FeedTest, Pane, Sim, wait_until

PATH = "/api/ws/scanner"
KEY = "s3cret-Key"


def feed_args(url, key=None):
    return ["--url", url] + ([] if key is None else ["--api-key", key])


def footer_total(screen):
    m = re.search(r"q:quit  \d+/(\d+)", screen)
    return int(m.group(1)) if m else None


def pct(text):
    return float(text.rstrip("%"))


def sgr_foreground_before(ansi, text):
    """The foreground palette index set by the SGR sequence right before `text`, or None."""
    m = re.search(r"\x1b\[([0-9;]*)m" + re.escape(text), ansi)
    if not m:
        return None
    params = [int(p) if p else 0 for p in m.group(1).split(";")]
    colour, i = None, 0
    while i < len(params):
        p = params[i]
        if p == 38 and i + 2 < len(params) and params[i + 1] == 5:
            colour, i = params[i + 2], i + 3
            continue
        if 30 <= p <= 37:
            colour = p - 30
        elif 90 <= p <= 97:
            colour = p - 90 + 8
        i += 1
    return colour


class Streaming(FeedTest):
    """A healthy feed: rows, the connection line, the view keys and quitting."""

    def setUp(self):
        self.sim = self.enterContext(Sim("-ws", "127.0.0.1:0", "-seed", "11", "-rate", "50"))
        self.pane = self.enterContext(Pane(feed_args(f"ws://{self.sim.ws_addr}{PATH}", KEY)))
        self.wait_streaming(self.pane, timeout=15)

    def test_connected_with_a_green_dot_and_rows(self):
        screen = self.pane.screen()
        self.assertEqual(symbol_count(screen), 3000, screen)
        self.assertEqual(sgr_foreground_before(self.pane.screen_ansi(), "●"), 2)
        self.assertEqual(self.sim.count_log("ws upgraded"), 1)

    def test_tab_keys_change_the_order(self):
        def chg_sorted(sign):
            def check(screen):
                rows = data_rows(screen)
                values = [pct(r[2]) for r in rows[:10] if len(r) > 2 and r[2].endswith("%")]
                if len(values) < 10 or not all(v * sign > 0 for v in values):
                    return False
                return all(a * sign >= b * sign for a, b in zip(values, values[1:]))
            return check
        self.pane.send("2")
        self.pane.wait_for(chg_sorted(+1))
        self.pane.send("3")
        self.pane.wait_for(chg_sorted(-1))

    def test_search_filters_the_rows(self):
        self.pane.send("8")
        self.pane.wait_for(lambda s: footer_total(s) == 50 and len(data_rows(s)) > 5)
        # The longest symbol on screen: unlikely to occur inside another symbol or a name.
        symbol = max((r[0] for r in data_rows(self.pane.screen())), key=len)
        self.pane.send("/")
        self.pane.send(symbol, literal=True)

        def filtered(screen):
            rows = data_rows(screen)
            total = footer_total(screen)
            return (f"Search: {symbol}_" in screen and total is not None and 1 <= total < 50
                    and len(rows) == total and symbol in [r[0] for r in rows])
        self.pane.wait_for(filtered)
        self.pane.send("Enter")
        self.pane.wait_for(f"Filter: {symbol}")
        self.pane.send("Escape")
        self.pane.wait_for(lambda s: "Filter:" not in s and footer_total(s) == 50)

    def test_q_quits_and_restores_the_terminal(self):
        self.assertNotIn(KEY, self.pane.screen())
        self.assert_q_quits(self.pane)
        self.assertNotIn(KEY, self.pane.screen(), "the key was shown")
        self.assertFalse(self.pane.mouse_on())
        self.assertTrue(self.pane.cursor_visible())

    def test_socket_has_keep_alive(self):
        port = self.sim.ws_addr.rsplit(":", 1)[1]
        out = subprocess.run(["ss", "-tno", "state", "established", f"( dport = :{port} )"],
                             capture_output=True, text=True).stdout
        m = re.search(r"timer:\(keepalive,(\d+)(?:\.\d+)?(ms|sec|min)", out)
        self.assertIsNotNone(m, f"no keep-alive timer on the client's socket:\n{out}")
        seconds = int(m.group(1)) * {"ms": 0.001, "sec": 1, "min": 60}[m.group(2)]
        self.assertLessEqual(seconds, 15, out)


class RequestUrl(unittest.TestCase):
    """What reaches the server: the path, the query and the key, percent-encoded."""

    CASES = [
        # (base URL path and query, key, request URI the server receives)
        (PATH, "&=+#/ ", PATH + "?api_key=%26%3D%2B%23%2F%20"),
        (PATH + "?v=2", "k", PATH + "?v=2&api_key=k"),
        (PATH, None, PATH),
        (PATH, "", PATH + "?api_key="),
        (PATH + "#section", None, PATH),
        ("", "k", "/?api_key=k"),
    ]

    def test_request_uris(self):
        for base, key, uri in self.CASES:
            with self.subTest(base=base, key=key):
                flags = ["-ws", "127.0.0.1:0"] + ([] if key is None else ["-api-key", key])
                with Sim(*flags) as sim, Pane(feed_args(f"ws://{sim.ws_addr}{base}", key)) as pane:
                    pane.wait_for(CONNECTED, timeout=15)
                    line = sim.wait_log(re.compile(r"ws connect .* uri=(\S*)$", re.M))
                    self.assertEqual(line.group(1), uri)

    def test_ipv6_literal(self):
        try:
            with socket.socket(socket.AF_INET6) as probe:
                probe.bind(("::1", 0))
        except OSError as e:
            self.skipTest(f"no IPv6 loopback: {e}")
        with Sim("-ws", "[::1]:0") as sim, Pane(feed_args(f"ws://{sim.ws_addr}{PATH}", "k")) as pane:
            self.assertTrue(sim.ws_addr.startswith("[::1]:"), sim.ws_addr)
            pane.wait_for(CONNECTED, timeout=15)
            self.assertIsNotNone(sim.wait_log(re.compile(r"ws connect remote=\[::1\]:\d+ uri=" + re.escape(PATH))))


class Reconnecting(FeedTest):
    """Refused and closed connections: the flag, and a new attempt every 5 seconds."""

    def test_wrong_key_stays_disconnected_and_retries_every_five_seconds(self):
        with Sim("-ws", "127.0.0.1:0", "-api-key", "right") as sim, \
                Pane(feed_args(f"ws://{sim.ws_addr}{PATH}", "wrong")) as pane:
            wait_until(lambda: sim.count_log("ws upgrade refused") >= 3, 30,
                       lambda: f"fewer than 3 attempts:\n{sim.log()}")
            screen = pane.screen()
            self.assertIn(DISCONNECTED, screen)
            self.assertEqual(sgr_foreground_before(pane.screen_ansi(), "●"), 1)
            self.assertEqual(sim.count_log("ws upgraded"), 0)
            self.assert_retry_gaps(sim.log(), "ws upgrade refused", 2)

    def test_server_close_shows_disconnected_then_reconnects(self):
        with Sim("-ws", "127.0.0.1:0", "-rate", "100", "-close-after", "150") as sim, \
                Pane(feed_args(f"ws://{sim.ws_addr}{PATH}")) as pane:
            pane.wait_for(lambda s: CONNECTED in s and symbol_count(s) > 0, timeout=15)
            sim.wait_log("ws close sent", timeout=20)
            log = self.assert_reconnects_after_close(sim, pane, "ws closed after", "ws upgraded", timeout=10)
            self.assertNotIn("client did not answer the close", log)


class Tls(CertsTest):
    """wss: the certificate must chain to a trusted root and name the host."""

    def serve(self, cert="server.pem", key="server-key.pem", listen="127.0.0.1:0"):
        # "localhost:0" listens on both loopback addresses, whichever the resolver gives first.
        return Sim("-ws", listen, "-cert", self.certs[cert], "-key", self.certs[key])

    def test_trusted_host_name_connects_with_sni(self):
        with self.serve(listen="localhost:0") as sim:
            port = sim.ws_addr.rsplit(":", 1)[1]
            with Pane(feed_args(f"wss://localhost:{port}{PATH}", "k"),
                      env={"SSL_CERT_FILE": self.certs["ca.pem"]}) as pane:
                pane.wait_for(lambda s: CONNECTED in s and symbol_count(s) > 0, timeout=15)
                self.assertIn('sni="localhost"', sim.log())
                self.assertIn("alpn=[]", sim.log())

    def test_trusted_ip_address_connects_without_sni(self):
        with self.serve() as sim, Pane(feed_args(f"wss://{sim.ws_addr}{PATH}"),
                                       env={"SSL_CERT_FILE": self.certs["ca.pem"]}) as pane:
            pane.wait_for(CONNECTED, timeout=15)
            self.assertIn('sni=""', sim.log())

    def assert_never_connects(self, sim, pane):
        wait_until(lambda: len(log_times(sim.log(), "tls hello")) >= 2, 30,
                   lambda: f"fewer than 2 attempts:\n{sim.log()}")
        self.assertIn(DISCONNECTED, pane.screen())
        self.assertEqual(sim.count_log("ws connect"), 0, sim.log())

    def test_untrusted_certificate_never_connects(self):
        with self.serve() as sim, Pane(feed_args(f"wss://{sim.ws_addr}{PATH}"),
                                       env={"SSL_CERT_FILE": self.other["ca.pem"]}) as pane:
            self.assert_never_connects(sim, pane)

    def test_certificate_for_another_name_never_connects(self):
        with self.serve("wrong.pem", "wrong-key.pem", listen="localhost:0") as sim:
            port = sim.ws_addr.rsplit(":", 1)[1]
            with Pane(feed_args(f"wss://localhost:{port}{PATH}"),
                      env={"SSL_CERT_FILE": self.certs["ca.pem"]}) as pane:
                self.assert_never_connects(sim, pane)


class Faults(FeedTest):
    """Odd messages from the server: what is applied, what is skipped, what ends the connection."""

    def run_fault(self, fault, *flags):
        sim = self.enterContext(Sim("-ws", "127.0.0.1:0", "-fault", fault, "-rate", "20", "-symbols", "500", *flags))
        pane = self.enterContext(Pane(feed_args(f"ws://{sim.ws_addr}{PATH}")))
        # The fault follows the snapshot at once: a connection that it ends may be up too
        # briefly to be seen on screen, so the server's log tells when the snapshot went out.
        sim.wait_log("ws upgraded", timeout=15)
        pane.wait_for(lambda s: symbol_count(s) > 0, timeout=15)
        return sim, pane

    def test_applied_or_skipped_while_the_connection_goes_on(self):
        # (fault, whether its ZZFAULT row is applied)
        for fault, applied in (("binary-json", True), ("binary-all", True), ("ping-payload", True),
                               ("bad-utf8-binary", False), ("garbage", False)):
            with self.subTest(fault=fault):
                sim, pane = self.run_fault(fault)
                sim.wait_log(f"ws fault {fault} done", timeout=15)
                self.assert_fault_row(pane, applied)
                self.assertIn(CONNECTED, pane.screen())
                self.assertGreater(symbol_count(pane.screen()), 0)
                self.assertEqual(sim.count_log("ws upgraded"), 1, sim.log())
                self.doCleanups()

    def test_ping_gets_a_pong_with_the_same_payload(self):
        sim, pane = self.run_fault("ping-payload")
        sent = sim.wait_log(re.compile(r"ws ping sent len=(\d+)"), timeout=15)
        received = sim.wait_log(re.compile(r"ws pong received len=(\d+)"), timeout=15)
        self.assertEqual(received.group(1), sent.group(1))

    def test_oversized_messages_end_the_connection(self):
        for fault in ("huge-message", "huge-frame"):
            with self.subTest(fault=fault):
                sim, pane = self.run_fault(fault)
                sim.wait_log(f"ws {fault}: client closed the connection", timeout=60)
                pane.wait_for(DISCONNECTED, timeout=15)
                wait_until(lambda: sim.count_log("ws upgraded") >= 2, 30, sim.log)
                self.doCleanups()

    def test_control_characters_never_reach_the_terminal(self):
        sim, pane = self.run_fault("control-chars")
        sim.wait_log("ws fault control-chars done", timeout=15)
        self.assert_fault_row(pane, True)
        self.assertNotIn("pwned", pane.flag("pane_title"))
        self.assertIn("vantrel Scanner", pane.screen())


if __name__ == "__main__":
    unittest.main()
