package main

import (
	"bufio"
	"bytes"
	"encoding/binary"
	"errors"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"strings"
	"testing"
	"time"
	"unicode/utf8"

	"github.com/gorilla/websocket"
)

func startTestWS(t *testing.T, args ...string) *wsServer {
	t.Helper()
	cfg := testConfig(t, append([]string{"-ws", "127.0.0.1:0"}, args...)...)
	srv, err := startWS(cfg, newFeedHub(NewMarket(cfg.symbols, cfg.seed), cfg.stream), nil)
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(srv.close)
	return srv
}

func dialWS(t *testing.T, srv *wsServer, query string) (*websocket.Conn, *http.Response, error) {
	t.Helper()
	d := websocket.Dialer{HandshakeTimeout: 10 * time.Second}
	c, resp, err := d.Dial("ws://"+srv.addr()+"/api/ws/scanner"+query, nil)
	if c != nil {
		t.Cleanup(func() { c.Close() })
	}
	return c, resp, err
}

func readWS(t *testing.T, c *websocket.Conn) (int, []byte) {
	t.Helper()
	c.SetReadDeadline(time.Now().Add(15 * time.Second))
	kind, data, err := c.ReadMessage()
	if err != nil {
		t.Fatalf("read: %v", err)
	}
	return kind, data
}

// readWSType reads one message and checks its frame type and its "type".
func readWSType(t *testing.T, c *websocket.Conn, frame int, kind string) []map[string]interface{} {
	t.Helper()
	f, data := readWS(t, c)
	got, rows := decodeMessage(t, data)
	if f != frame || got != kind {
		t.Fatalf("got frame %d %q, want frame %d %q: %.120s", f, got, frame, kind, data)
	}
	return rows
}

func TestWSStream(t *testing.T) {
	logs := captureLog(t)
	srv := startTestWS(t, "-rate", "100", "-batch", "2", "-ah-every", "300ms", "-ping-every", "200ms")
	c, _, err := dialWS(t, srv, "?api_key=anything")
	if err != nil {
		t.Fatal(err)
	}
	if rows := readWSType(t, c, websocket.TextMessage, "snapshot"); len(rows) != 200 {
		t.Fatalf("snapshot has %d rows", len(rows))
	}
	readWSType(t, c, websocket.TextMessage, "afterhours")
	seen := map[string]int{}
	for seen["update"] < 10 || seen["ping"] < 1 || seen["afterhours"] < 1 {
		f, data := readWS(t, c)
		kind, rows := decodeMessage(t, data)
		if f != websocket.TextMessage {
			t.Fatalf("frame type %d", f)
		}
		if kind == "ping" && string(data) != `{"type":"ping"}` {
			t.Fatalf("ping is %s", data)
		}
		if kind == "update" && (len(rows) < 1 || len(rows) > 2) {
			t.Fatalf("update with %d rows", len(rows))
		}
		seen[kind]++
	}
	if seen["snapshot"] != 0 {
		t.Fatal("a second snapshot")
	}
	logs.waitFor(t, "ws connect remote=")
	logs.waitFor(t, "uri=/api/ws/scanner?api_key=anything")
	c.Close()
	logs.waitFor(t, "ws closed after ")
}

// A WebSocket and a QUIC connection to one simulator get one stream: from the moment the later
// one joined, the same messages in the same order, the WebSocket's several to a write.
func TestWSAndQUICShareTheStream(t *testing.T) {
	captureLog(t)
	f := startTestQUIC(t, "127.0.0.1:0", "-rate", "500", "-pace", "20ms", "-batch", "2", "-marker-every", "30ms",
		"-ah-every", "70ms", "-ping-every", "0")
	wcfg := *f.srv.cfg
	wcfg.wsAddr = "127.0.0.1:0"
	ws, err := startWS(&wcfg, f.srv.hub, nil)
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(ws.close)
	wc, _, err := dialWS(t, ws, "")
	if err != nil {
		t.Fatal(err)
	}
	readWSType(t, wc, websocket.TextMessage, "snapshot")
	readWSType(t, wc, websocket.TextMessage, "afterhours")
	qc := f.dial(t, "")
	next := func() []byte {
		data, err := qc.stream(t, 15*time.Second)
		if err != nil || len(data) < 4 || int(binary.BigEndian.Uint32(data)) != len(data)-4 {
			t.Fatalf("bad QUIC message: % .20x, %v", data, err)
		}
		return data[4:]
	}
	next() // its snapshot
	next() // its after-hours list
	want := next()
	for i := 0; ; i++ {
		if _, got := readWS(t, wc); bytes.Equal(got, want) {
			break
		}
		if i == 5000 {
			t.Fatalf("the QUIC connection's first message never came over WebSocket: %.80s", want)
		}
	}
	kinds := map[string]int{}
	for i := 0; i < 150; i++ {
		want = next()
		if _, got := readWS(t, wc); !bytes.Equal(got, want) {
			t.Fatalf("message %d: WebSocket %.80s, QUIC %.80s", i, got, want)
		}
		kind, _ := decodeMessage(t, want)
		kinds[kind]++
	}
	if kinds["update"] == 0 || kinds["afterhours"] == 0 {
		t.Fatalf("the messages compared were %v", kinds)
	}
}

func TestWSUpgradeChecks(t *testing.T) {
	const key = "a&b=c+d#e/f g"
	const encoded = "a%26b%3Dc%2Bd%23e%2Ff%20g"
	cases := []struct {
		name   string
		flags  []string
		query  string
		status int // 0 = upgraded
	}{
		{"any key without -api-key", nil, "?api_key=whatever", 0},
		{"no key without -api-key", nil, "", 0},
		{"encoded key", []string{"-api-key", key}, "?api_key=" + encoded, 0},
		{"key after another parameter", []string{"-api-key", key}, "?x=1&api_key=" + encoded, 0},
		{"wrong key", []string{"-api-key", key}, "?api_key=a", 401},
		{"key sent unencoded", []string{"-api-key", key}, "?api_key=a&b=c+d", 401},
		{"no key", []string{"-api-key", key}, "", 401},
		{"key twice", []string{"-api-key", key}, "?api_key=" + encoded + "&api_key=" + encoded, 401},
		{"empty key expected", []string{"-api-key", ""}, "?api_key=", 0},
		{"refused", []string{"-refuse"}, "?api_key=x", 403},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			logs := captureLog(t)
			srv := startTestWS(t, c.flags...)
			conn, resp, err := dialWS(t, srv, c.query)
			if c.status == 0 {
				if err != nil {
					t.Fatalf("not upgraded: %v", err)
				}
				readWSType(t, conn, websocket.TextMessage, "snapshot")
			} else if err == nil || resp == nil || resp.StatusCode != c.status {
				t.Fatalf("got %v, want HTTP %d", err, c.status)
			}
			logs.waitFor(t, "uri=/api/ws/scanner"+c.query+"\n")
			if strings.Contains(logs.String(), key) {
				t.Fatal("the decoded key reached the log")
			}
		})
	}
}

func TestWSCloseAfter(t *testing.T) {
	logs := captureLog(t)
	srv := startTestWS(t, "-close-after", "4", "-close-reason", "maintenance window", "-rate", "200")
	c, _, err := dialWS(t, srv, "")
	if err != nil {
		t.Fatal(err)
	}
	for i := 0; i < 4; i++ {
		readWS(t, c)
	}
	c.SetReadDeadline(time.Now().Add(15 * time.Second))
	_, _, err = c.ReadMessage()
	var ce *websocket.CloseError
	if !errors.As(err, &ce) || ce.Code != 1000 || ce.Text != "maintenance window" {
		t.Fatalf("got %v, want a close 1000 with the reason", err)
	}
	logs.waitFor(t, `ws close sent code=1000 reason="maintenance window"`)
	logs.waitFor(t, "ws close received code=1000")
	logs.waitFor(t, "ws closed after 4 messages")
}

func TestWSFaults(t *testing.T) {
	cases := []struct {
		fault string
		check func(t *testing.T, c *websocket.Conn, logs *logBuffer)
	}{
		{"garbage", func(t *testing.T, c *websocket.Conn, _ *logBuffer) {
			if f, data := readWS(t, c); f != websocket.TextMessage || string(data) != `{"type":"update","symbols":[` {
				t.Fatalf("got frame %d %q", f, data)
			}
		}},
		{"binary-json", func(t *testing.T, c *websocket.Conn, _ *logBuffer) {
			if rows := readWSType(t, c, websocket.BinaryMessage, "update"); rows[0]["sym"] != faultSym {
				t.Fatalf("got %v", rows)
			}
		}},
		{"bad-utf8-binary", func(t *testing.T, c *websocket.Conn, _ *logBuffer) {
			f, data := readWS(t, c)
			if f != websocket.BinaryMessage || utf8.Valid(data) || !bytes.Contains(data, []byte(faultSym)) {
				t.Fatalf("got frame %d %q", f, data)
			}
		}},
		{"control-chars", func(t *testing.T, c *websocket.Conn, _ *logBuffer) {
			rows := readWSType(t, c, websocket.TextMessage, "update")
			if name, _ := rows[0]["name"].(string); !strings.Contains(name, "\x1b") {
				t.Fatalf("got %v", rows)
			}
		}},
	}
	for _, c := range cases {
		t.Run(c.fault, func(t *testing.T) {
			logs := captureLog(t)
			srv := startTestWS(t, "-fault", c.fault, "-rate", "0", "-ping-every", "0", "-ah-every", "0")
			conn, _, err := dialWS(t, srv, "")
			if err != nil {
				t.Fatal(err)
			}
			readWSType(t, conn, websocket.TextMessage, "snapshot")
			readWSType(t, conn, websocket.TextMessage, "afterhours")
			c.check(t, conn, logs)
			if rows := readWSType(t, conn, websocket.TextMessage, "update"); rows[0]["sym"] != afterSym {
				t.Fatalf("no ZZAFTER after the fault: %v", rows)
			}
			logs.waitFor(t, "ws fault "+c.fault+" done")
		})
	}
}

func TestWSPingPayload(t *testing.T) {
	logs := captureLog(t)
	srv := startTestWS(t, "-fault", "ping-payload", "-rate", "0", "-ping-every", "0", "-ah-every", "0")
	c, _, err := dialWS(t, srv, "")
	if err != nil {
		t.Fatal(err)
	}
	pinged := make(chan string, 1)
	c.SetPingHandler(func(data string) error {
		pinged <- data
		return c.WriteControl(websocket.PongMessage, []byte(data), time.Now().Add(time.Second))
	})
	readWSType(t, c, websocket.TextMessage, "snapshot")
	readWSType(t, c, websocket.TextMessage, "afterhours")
	if rows := readWSType(t, c, websocket.TextMessage, "update"); rows[0]["sym"] != afterSym {
		t.Fatalf("no ZZAFTER after the ping: %v", rows)
	}
	var payload string
	select {
	case payload = <-pinged:
	default:
		t.Fatal("no ping before the ZZAFTER update")
	}
	if kind, rows := decodeMessage(t, []byte(payload)); kind != "update" || rows[0]["sym"] != faultSym || len(payload) > 125 {
		t.Fatalf("ping payload %q", payload)
	}
	logs.waitFor(t, fmt.Sprintf("ws pong received len=%d", len(payload)))
}

func TestWSBinaryAll(t *testing.T) {
	captureLog(t)
	srv := startTestWS(t, "-fault", "binary-all", "-rate", "50")
	c, _, err := dialWS(t, srv, "")
	if err != nil {
		t.Fatal(err)
	}
	readWSType(t, c, websocket.BinaryMessage, "snapshot")
	readWSType(t, c, websocket.BinaryMessage, "afterhours")
	syms := []interface{}{}
	for i := 0; i < 5; i++ {
		rows := readWSType(t, c, websocket.BinaryMessage, "update")
		syms = append(syms, rows[0]["sym"])
	}
	if syms[0] != faultSym || syms[1] != afterSym {
		t.Fatalf("updates began with %v", syms)
	}
}

func TestWSBurst(t *testing.T) {
	logs := captureLog(t)
	srv := startTestWS(t, "-fault", "burst", "-burst-for", "300ms", "-rate", "0", "-ping-every", "0", "-ah-every", "0")
	c, _, err := dialWS(t, srv, "")
	if err != nil {
		t.Fatal(err)
	}
	readWSType(t, c, websocket.TextMessage, "snapshot")
	readWSType(t, c, websocket.TextMessage, "afterhours")
	n := 0
	for {
		rows := readWSType(t, c, websocket.TextMessage, "update")
		if rows[0]["sym"] == afterSym {
			break
		}
		n++
	}
	if n < 50 {
		t.Fatalf("only %d updates in the burst", n)
	}
	logs.waitFor(t, fmt.Sprintf("ws burst sent %d updates", n))
}

// rawWS reads WebSocket frames exactly as they come off the wire.
type rawWS struct {
	c net.Conn
	r *bufio.Reader
}

type rawFrame struct {
	fin     bool
	opcode  byte
	payload []byte
}

func dialRaw(t *testing.T, srv *wsServer) *rawWS {
	t.Helper()
	c, err := net.Dial("tcp", srv.addr())
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { c.Close() })
	fmt.Fprintf(c, "GET /api/ws/scanner HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"+
		"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n", srv.addr())
	r := bufio.NewReaderSize(c, 1<<16)
	resp, err := http.ReadResponse(r, nil)
	if err != nil || resp.StatusCode != http.StatusSwitchingProtocols {
		t.Fatalf("handshake: %v %v", resp, err)
	}
	return &rawWS{c, r}
}

func (w *rawWS) next(t *testing.T) rawFrame {
	t.Helper()
	w.c.SetReadDeadline(time.Now().Add(15 * time.Second))
	var h [2]byte
	if _, err := io.ReadFull(w.r, h[:]); err != nil {
		t.Fatal(err)
	}
	if h[1]&0x80 != 0 {
		t.Fatal("a server frame is masked")
	}
	n := uint64(h[1] & 0x7f)
	switch n {
	case 126:
		var ext [2]byte
		io.ReadFull(w.r, ext[:])
		n = uint64(binary.BigEndian.Uint16(ext[:]))
	case 127:
		var ext [8]byte
		io.ReadFull(w.r, ext[:])
		n = binary.BigEndian.Uint64(ext[:])
	}
	p := make([]byte, n)
	if _, err := io.ReadFull(w.r, p); err != nil {
		t.Fatal(err)
	}
	return rawFrame{fin: h[0]&0x80 != 0, opcode: h[0] & 0x0f, payload: p}
}

func allSpaces(b []byte) bool {
	return len(bytes.Trim(b, " ")) == 0
}

func TestWSHugeMessageFrames(t *testing.T) {
	logs := captureLog(t)
	defer func(d time.Duration) { wsVerdictWait = d }(wsVerdictWait)
	wsVerdictWait = 300 * time.Millisecond
	cases := []struct {
		fault    string
		total    int
		frames   int
		maxFrame int
	}{
		{"huge-message", 64<<20 + 1, 65, 1 << 20},
		{"huge-frame", 16<<20 + 1, 1, 16<<20 + 1},
	}
	for _, c := range cases {
		t.Run(c.fault, func(t *testing.T) {
			srv := startTestWS(t, "-fault", c.fault, "-rate", "0", "-ping-every", "0", "-ah-every", "0")
			w := dialRaw(t, srv)
			for _, kind := range []string{"snapshot", "afterhours"} {
				f := w.next(t)
				if got, _ := decodeMessage(t, f.payload); !f.fin || f.opcode != 1 || got != kind {
					t.Fatalf("want %s, got %q", kind, got)
				}
			}
			var frames []rawFrame
			total := 0
			for {
				f := w.next(t)
				if (len(frames) == 0) != (f.opcode == 1) || (len(frames) > 0 && f.opcode != 0) {
					t.Fatalf("frame %d has opcode %d", len(frames), f.opcode)
				}
				if len(f.payload) > c.maxFrame {
					t.Fatalf("frame %d holds %d bytes", len(frames), len(f.payload))
				}
				total += len(f.payload)
				frames = append(frames, rawFrame{fin: f.fin, opcode: f.opcode, payload: f.payload[:min(len(f.payload), 200)]})
				if len(frames) > 1 && !allSpaces(f.payload) {
					t.Fatalf("frame %d is not padding", len(frames))
				}
				if f.fin {
					break
				}
			}
			if total != c.total || len(frames) != c.frames {
				t.Fatalf("%d bytes in %d frames, want %d in %d", total, len(frames), c.total, c.frames)
			}
			if !bytes.HasPrefix(frames[0].payload, []byte(`{"type":"update","symbols":[{"sym":"ZZFAULT"`)) {
				t.Fatalf("message begins %q", frames[0].payload)
			}
			// This client took the message whole, so the stream goes on.
			after := w.next(t)
			if _, rows := decodeMessage(t, after.payload); rows[0]["sym"] != afterSym {
				t.Fatalf("no ZZAFTER: %q", after.payload)
			}
			logs.waitFor(t, "ws "+c.fault+": client kept the connection open")
		})
	}
}

func min(a, b int) int {
	if a < b {
		return a
	}
	return b
}

func TestWSHugeFrameClientHangsUp(t *testing.T) {
	logs := captureLog(t)
	srv := startTestWS(t, "-fault", "huge-frame", "-rate", "0")
	c, _, err := dialWS(t, srv, "")
	if err != nil {
		t.Fatal(err)
	}
	c.SetReadLimit(16 << 20)
	readWSType(t, c, websocket.TextMessage, "snapshot")
	readWSType(t, c, websocket.TextMessage, "afterhours")
	c.SetReadDeadline(time.Now().Add(15 * time.Second))
	if _, _, err := c.ReadMessage(); !errors.Is(err, websocket.ErrReadLimit) {
		t.Fatalf("got %v, want the read limit", err)
	}
	c.Close()
	logs.waitFor(t, "ws huge-frame: client closed the connection")
	logs.waitFor(t, "ws closed after")
}

// The sequence, then the server's close, which waits for the client's answer.
func TestWSCloseBurst(t *testing.T) {
	logs := captureLog(t)
	srv := startTestWS(t, "-fault", "close-burst", "-seq-count", "6", "-burst-tail", "2", "-rate", "0",
		"-ping-every", "0", "-ah-every", "0", "-close-reason", "bye")
	c, _, err := dialWS(t, srv, "")
	if err != nil {
		t.Fatal(err)
	}
	readWSType(t, c, websocket.TextMessage, "snapshot")
	readWSType(t, c, websocket.TextMessage, "afterhours")
	for k := 1; k <= 6; k++ {
		if _, data := readWS(t, c); string(data) != string(sequenceMessage(k, 6)) {
			t.Fatalf("message %d: %.80q", k, data)
		}
	}
	c.SetReadDeadline(time.Now().Add(15 * time.Second))
	_, _, err = c.ReadMessage()
	var ce *websocket.CloseError
	if !errors.As(err, &ce) || ce.Code != 1000 || ce.Text != "bye" {
		t.Fatalf("got %v, want a close 1000 with the reason", err)
	}
	logs.waitFor(t, "ws close-burst sent 6 messages, the last 2 back to back")
	logs.waitFor(t, `ws close sent code=1000 reason="bye"`)
	logs.waitFor(t, "ws close received code=1000")
	logs.waitFor(t, "ws closed after 8 messages")
}

// The update and the close frame come in one write; the server leaves the connection open for
// the client to answer, and does not echo that answer.
func TestWSUpdateAndClose(t *testing.T) {
	logs := captureLog(t)
	srv := startTestWS(t, "-fault", "update-close", "-rate", "0", "-ping-every", "0", "-ah-every", "0")
	w := dialRaw(t, srv)
	w.next(t)
	w.next(t)
	update, closing := w.next(t), w.next(t)
	if _, rows := decodeMessage(t, update.payload); update.opcode != 1 || rows[0]["sym"] != faultSym {
		t.Fatalf("got opcode %d %q", update.opcode, update.payload)
	}
	if closing.opcode != 8 || string(closing.payload) != "\x03\xe8server closing" {
		t.Fatalf("got opcode %d %q, want the close", closing.opcode, closing.payload)
	}
	written := len(serverFrame(websocket.TextMessage, update.payload)) + len(serverFrame(websocket.CloseMessage, closing.payload))
	logs.waitFor(t, fmt.Sprintf("ws update-close: an update and a close frame sent in one write of %d bytes", written))
	w.c.SetReadDeadline(time.Now().Add(300 * time.Millisecond))
	var one [1]byte
	if n, err := w.r.Read(one[:]); !errors.Is(err, os.ErrDeadlineExceeded) {
		t.Fatalf("after the close: %d bytes, %v; want the connection open and quiet", n, err)
	}
	// The client's close (masked, code 1000), then the end of the connection from the server.
	w.c.Write([]byte{0x88, 0x82, 1, 2, 3, 4, 0x03 ^ 1, 0xe8 ^ 2})
	logs.waitFor(t, "ws close received code=1000")
	w.c.SetReadDeadline(time.Now().Add(15 * time.Second))
	if n, err := w.r.Read(one[:]); err != io.EOF {
		t.Fatalf("after the answer: %d bytes, %v; want the end of the connection", n, err)
	}
	logs.waitFor(t, "ws closed after 3 messages")
}

// Frames of each length form, as a client's reader takes them.
func TestServerFrame(t *testing.T) {
	for _, n := range []int{0, 125, 126, 65535, 65536} {
		payload := bytes.Repeat([]byte("x"), n)
		frame := serverFrame(websocket.TextMessage, payload)
		br := bufio.NewReader(bytes.NewReader(frame))
		c, s := net.Pipe()
		go func() {
			io.Copy(s, br)
			s.Close()
		}()
		w := &rawWS{c, bufio.NewReader(c)}
		if f := w.next(t); !f.fin || f.opcode != 1 || len(f.payload) != n {
			t.Fatalf("n=%d: fin %v opcode %d, %d bytes", n, f.fin, f.opcode, len(f.payload))
		}
		c.Close()
	}
}
