"""The WebSocket feed against a scripted peer that writes every frame by hand: the handshake
request, exact frame and message size limits, control frames, and closing handshakes."""

import base64
import contextlib
import hashlib
import socket
import struct
import threading
import unittest

from harness import Pane, wait_until
from screen import CONNECTED, DISCONNECTED
MIB = 1 << 20

TEXT, BINARY, CONTINUATION, CLOSE, PING, PONG = 1, 2, 0, 8, 9, 10


def probe(sym):
    """An update with one row holding only the required fields (it fits a control frame)."""
    return ('{"type":"update","symbols":[{"sym":"%s","last":1.5,"vol":100,"hod":1.5,'
            '"hodc":0,"dvol":150,"tc":1,"vpm":1}]}' % sym).encode()


SNAPSHOT = ('{"type":"snapshot","symbols":[{"sym":"BASE","name":"Base Row Inc.","last":2.5,"vol":1000,'
            '"hod":2.5,"hodc":0,"dvol":2500,"tc":3,"vpm":10}]}').encode()


class PeerConnection:
    """One accepted connection: the opening handshake, frames out, the client's frames in."""

    def __init__(self, sock):
        self.sock = sock
        self.request_line = None
        self.headers = []
        self.frames = []  # (opcode, payload) received from the client, in order
        self.ended = threading.Event()  # the client's side of the TCP connection has ended
        self._rest = b""

    def handshake(self):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("client left during the handshake")
            data += chunk
        head, _, self._rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.request_line = lines[0]
        self.headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:]]
        accept = base64.b64encode(hashlib.sha1(
            (self.header("sec-websocket-key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        self.sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")

    def header(self, name):
        return next((v for k, v in self.headers if k.lower() == name), None)

    def send_frame(self, opcode, payload=b"", fin=True):
        n = len(payload)
        head = bytes([(0x80 if fin else 0) | opcode])
        if n < 126:
            head += bytes([n])
        elif n < 65536:
            head += bytes([126]) + struct.pack("!H", n)
        else:
            head += bytes([127]) + struct.pack("!Q", n)
        self.sock.sendall(head)
        if payload:
            self.sock.sendall(payload)

    def send_message(self, opcode, payload, frame_sizes=None):
        """One message, cut into frames of the given sizes (which must add up to its length)."""
        sizes = frame_sizes or [len(payload)]
        view, at = memoryview(payload), 0
        for i, size in enumerate(sizes):
            self.send_frame(opcode if i == 0 else CONTINUATION, view[at:at + size], fin=i == len(sizes) - 1)
            at += size

    def _recv_exact(self, n):
        while len(self._rest) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self._rest += chunk
        data, self._rest = self._rest[:n], self._rest[n:]
        return data

    def read_frames(self, until_close):
        """Records the client's frames (unmasked) until its side ends or, with `until_close`,
        until its close frame has arrived."""
        try:
            while True:
                head = self._recv_exact(2)
                if head is None:
                    break
                n = head[1] & 0x7F
                if n == 126:
                    n = struct.unpack("!H", self._recv_exact(2))[0]
                elif n == 127:
                    n = struct.unpack("!Q", self._recv_exact(8))[0]
                key = self._recv_exact(4) if head[1] & 0x80 else b"\0\0\0\0"
                payload = self._recv_exact(n) if n else b""
                if key is None or payload is None:
                    break
                opcode = head[0] & 0x0F
                self.frames.append((opcode, bytes(b ^ key[i % 4] for i, b in enumerate(payload))))
                if opcode == CLOSE and until_close:
                    return
        except OSError:
            pass
        self.ended.set()

    def close_codes(self):
        return [struct.unpack("!H", p[:2])[0] for op, p in self.frames if op == CLOSE and len(p) >= 2]


class Peer:
    """A listening socket; `script(conn, index)` runs for each connection after the handshake.

    After the script the client's frames are read; once the client has answered or sent a
    close, the connection is closed as a server should (RFC 6455 7.1.1), unless the script
    set `conn.hold`: then it stays open until the client lets go."""

    def __init__(self, script):
        self.script = script
        self.connections = []
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.addr = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.url = f"ws://{self.addr}/api/ws/scanner?api_key=k"
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def _accept(self):
        while not self._stop.is_set():
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            conn = PeerConnection(sock)
            conn.hold = False
            self.connections.append(conn)
            serving = threading.Thread(target=self._serve, args=(conn, len(self.connections) - 1), daemon=True)
            self._threads.append(serving)
            serving.start()

    def _serve(self, conn, index):
        try:
            conn.handshake()
            self.script(conn, index)
        except OSError:
            pass
        conn.read_frames(until_close=not conn.hold)
        if not conn.hold:
            with contextlib.suppress(OSError):
                conn.sock.shutdown(socket.SHUT_RDWR)  # hangs up; closed with the peer

    def wait_connections(self, n, timeout=30):
        wait_until(lambda: len(self.connections) >= n, timeout, f"fewer than {n} connections")
        return self.connections[n - 1]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        # A socket is closed only once no thread of this peer can still use it. Its number is
        # free for the next test's sockets as soon as it is closed, and a thread about to
        # accept or read would then take that test's connection or data. Shutting a socket
        # down wakes a thread waiting on it, and refuses anything more.
        self._stop.set()
        with contextlib.suppress(OSError):
            self.listener.shutdown(socket.SHUT_RDWR)
        self._threads[0].join(timeout=5)
        for conn in self.connections:
            with contextlib.suppress(OSError):
                conn.sock.shutdown(socket.SHUT_RDWR)
        for thread in self._threads[1:]:
            thread.join(timeout=5)
        for sock in [self.listener] + [conn.sock for conn in self.connections]:
            sock.close()
        return False


def data_symbols(screen):
    lines = screen.split("\n")
    start = next((i for i, line in enumerate(lines) if line.startswith("│ Sym ")), None)
    if start is None:
        return []
    symbols = []
    for line in lines[start + 1:]:
        if line.startswith("│1-9:tabs") or line.startswith("└"):
            break
        cells = line.strip("│ ").split()
        if cells:
            symbols.append(cells[0])
    return symbols


class Session:
    """A peer running `script` and tickdeck connected to it, torn down together."""

    def __init__(self, script):
        self.script = script

    def __enter__(self):
        self.peer = Peer(self.script)
        try:
            self.pane = Pane(["--url", self.peer.url]).__enter__()
        except BaseException:
            self.peer.__exit__(None, None, None)
            raise
        return self.peer, self.pane

    def __exit__(self, *exc):
        self.pane.__exit__(*exc)
        self.peer.__exit__(*exc)
        return False


class PeerTest(unittest.TestCase):

    def search_zz(self, pane):
        """Shows the rows whose symbol holds "ZZ": only the probes, the base row never."""
        pane.send("/")
        pane.send("ZZ", literal=True)
        pane.wait_for("Search: ZZ_")

    def shown(self, pane, *symbols):
        on_screen = data_symbols(pane.screen())
        return all(s[:6] in on_screen for s in symbols)


class Handshake(PeerTest):
    def test_only_the_standard_headers_and_the_target(self):
        with Session(lambda conn, index: conn.send_message(TEXT, SNAPSHOT)) as (peer, pane):
            pane.wait_for(lambda s: CONNECTED in s and "BASE" in data_symbols(s), timeout=15)
            conn = peer.connections[0]
            self.assertEqual(conn.request_line, "GET /api/ws/scanner?api_key=k HTTP/1.1")
            self.assertEqual(sorted(k.lower() for k, _ in conn.headers),
                             ["connection", "host", "sec-websocket-key", "sec-websocket-version", "upgrade"])
            self.assertEqual(conn.header("host"), peer.addr)
            self.assertEqual(conn.header("sec-websocket-version"), "13")
            self.assertEqual(conn.header("upgrade").lower(), "websocket")
            self.assertEqual(len(base64.b64decode(conn.header("sec-websocket-key"))), 16)


class SizeLimits(PeerTest):
    """Frames of up to 16 MiB and messages of up to 64 MiB are taken; one byte more ends the connection."""

    CASES = [
        # (name, frame sizes of one text message, accepted)
        ("one frame of 16 MiB", [16 * MIB], True),
        ("one frame of 16 MiB + 1", [16 * MIB + 1], False),
        ("a small frame, then one of 16 MiB + 1", [MIB, 16 * MIB + 1], False),
        ("33 MiB in frames of up to 16 MiB", [MIB, 16 * MIB, 16 * MIB], True),
        ("64 MiB in four frames", [16 * MIB] * 4, True),
        ("64 MiB + 1 in five frames", [16 * MIB] * 4 + [1], False),
    ]

    def test_limits(self):
        for name, sizes, accepted in self.CASES:
            with self.subTest(name):
                go = threading.Event()

                def script(conn, index, sizes=sizes, go=go):
                    if index > 0:
                        conn.hold = True  # later attempts: connected, and quiet
                        return
                    conn.send_message(TEXT, SNAPSHOT)
                    go.wait(60)
                    body = probe("ZZFAULT")
                    conn.send_message(TEXT, body + b" " * (sum(sizes) - len(body)), sizes)
                    conn.send_message(TEXT, probe("ZZAFTER"))
                with Session(script) as (peer, pane):
                    pane.wait_for(lambda s: CONNECTED in s and "BASE" in data_symbols(s), timeout=15)
                    self.search_zz(pane)
                    go.set()
                    conn = peer.connections[0]
                    if accepted:
                        pane.wait_for(lambda s: self.shown(pane, "ZZFAULT", "ZZAFTER"), timeout=60)
                        self.assertIn(CONNECTED, pane.screen())
                        self.assertFalse(conn.ended.is_set())
                    else:
                        # Too big (RFC 6455 close code 1009), and nothing of it applied.
                        wait_until(lambda: 1009 in conn.close_codes(), 60, lambda: f"no close 1009: {conn.frames}")
                        pane.wait_for(DISCONNECTED, timeout=15)
                        self.assertFalse(self.shown(pane, "ZZFAULT"), pane.screen())
                        self.assertFalse(self.shown(pane, "ZZAFTER"), pane.screen())


class ControlFrames(PeerTest):
    """Pings, pongs and binary messages: their payloads as text when they are UTF-8."""

    CASES = [
        # (name, frames sent before the ZZAFTER probe, whether ZZFAULT is applied, expected pongs)
        ("ping with a JSON payload", [(PING, probe("ZZFAULT"))], True, [probe("ZZFAULT")]),
        ("ping without payload", [(PING, b"")], False, [b""]),
        ("ping that is not UTF-8", [(PING, b"\xff\xfe\x80")], False, [b"\xff\xfe\x80"]),
        ("unasked pong with a JSON payload", [(PONG, probe("ZZFAULT"))], True, []),
        ("binary JSON message", [(BINARY, probe("ZZFAULT"))], True, []),
        ("binary message that is not UTF-8", [(BINARY, probe("ZZFAULT").replace(b"Z", b"\xc0", 1))], False, []),
    ]

    def test_control_frames_and_binary_messages(self):
        for name, frames, applied, pongs in self.CASES:
            with self.subTest(name):
                go = threading.Event()

                def script(conn, index, frames=frames, go=go):
                    conn.send_message(TEXT, SNAPSHOT)
                    go.wait(60)
                    for opcode, payload in frames:
                        conn.send_frame(opcode, payload)
                    conn.send_message(TEXT, probe("ZZAFTER"))
                with Session(script) as (peer, pane):
                    pane.wait_for(lambda s: CONNECTED in s and "BASE" in data_symbols(s), timeout=15)
                    self.search_zz(pane)
                    go.set()
                    pane.wait_for(lambda s: self.shown(pane, "ZZAFTER"), timeout=15)
                    self.assertEqual(self.shown(pane, "ZZFAULT"), applied, pane.screen())
                    self.assertIn(CONNECTED, pane.screen())
                    conn = peer.connections[0]
                    wait_until(lambda: len([p for op, p in conn.frames if op == PONG]) >= len(pongs), 10,
                               lambda: f"pongs missing: {conn.frames}")
                    self.assertEqual([p for op, p in conn.frames if op == PONG], pongs)
                    self.assertEqual([op for op, _ in conn.frames if op != PONG], [],
                                     "the client sent more than pongs")


class Closing(PeerTest):
    def test_close_reason_is_applied_and_the_close_answered(self):
        reason = probe("ZZFAULT")
        self.assertLessEqual(len(reason), 123)
        go = threading.Event()

        def script(conn, index):
            if index > 0:
                conn.hold = True
                return
            conn.send_message(TEXT, SNAPSHOT)
            go.wait(60)
            conn.send_frame(CLOSE, struct.pack("!H", 1000) + reason)
        with Session(script) as (peer, pane):
            pane.wait_for(lambda s: CONNECTED in s and "BASE" in data_symbols(s), timeout=15)
            self.search_zz(pane)
            go.set()
            pane.wait_for(lambda s: DISCONNECTED in s and self.shown(pane, "ZZFAULT"), timeout=15)
            self.assertEqual(peer.connections[0].close_codes(), [1000])
            peer.wait_connections(2)
            pane.wait_for(CONNECTED, timeout=15)

    def test_a_server_that_never_hangs_up_is_left_after_a_grace_period(self):
        def script(conn, index):
            conn.send_message(TEXT, SNAPSHOT)
            if index == 0:
                conn.send_frame(CLOSE, struct.pack("!H", 1001))
                conn.hold = True  # the closing handshake is never finished from this side
        with Session(script) as (peer, pane):
            conn = peer.wait_connections(1)
            wait_until(lambda: CLOSE in [op for op, _ in conn.frames], 15, "the close was not answered")
            wait_until(conn.ended.is_set, 30, "the client never let go of the connection")
            pane.wait_for(DISCONNECTED, timeout=30)
            peer.wait_connections(2, timeout=30)
            pane.wait_for(CONNECTED, timeout=15)

    def test_after_a_protocol_violation_a_server_that_never_hangs_up_is_left_too(self):
        # A text message must be UTF-8 (RFC 6455 8.1): the client fails the connection with
        # close code 1007 and then waits for the server to hang up, which never happens.
        def script(conn, index):
            conn.send_message(TEXT, SNAPSHOT)
            if index == 0:
                conn.send_frame(TEXT, b'{"type":"ping","x":"\xff"}')
                conn.hold = True
        with Session(script) as (peer, pane):
            conn = peer.wait_connections(1)
            wait_until(lambda: 1007 in conn.close_codes(), 15, lambda: f"no close 1007: {conn.frames}")
            wait_until(conn.ended.is_set, 30, "the client never let go of the connection")
            pane.wait_for(DISCONNECTED, timeout=30)
            peer.wait_connections(2, timeout=30)
            pane.wait_for(CONNECTED, timeout=15)


if __name__ == "__main__":
    unittest.main()
