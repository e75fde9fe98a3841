package main

import (
	"bufio"
	"context"
	"crypto/subtle"
	"crypto/tls"
	"errors"
	"fmt"
	"io"
	"log"
	"net"
	"net/http"
	"net/url"
	"strings"
	"sync"
	"sync/atomic"
	"time"

	"github.com/gorilla/websocket"
)

const (
	wsWriteTimeout = 60 * time.Second
	wsCloseWait    = 5 * time.Second // how long a close waits for the client's answer
	wsFrameChunk   = 1 << 20         // frame size of the fragmented huge message
	wsHeldBytes    = 256 << 10       // a held run of frames goes out once it reaches this size
	hugeMessage    = 64<<20 + 1
	hugeFrame      = 16<<20 + 1
)

// wsVerdictWait is how long an oversized send waits for the client to hang up.
var wsVerdictWait = 10 * time.Second

// wsServer serves the feed over WebSocket (ws, or wss with a certificate) on every path.
type wsServer struct {
	cfg      *config
	hub      *feedHub
	listener net.Listener
	http     *http.Server
	upgrader websocket.Upgrader

	mu       sync.Mutex
	sessions map[*websocket.Conn]struct{}
}

// logWriter turns a library's log output into our log lines.
type logWriter string

func (w logWriter) Write(p []byte) (int, error) {
	logf("%s%s", string(w), printable(strings.TrimRight(string(p), "\n")))
	return len(p), nil
}

// printable keeps printable ASCII as it is and shows every other byte (and the backslash) as \xNN,
// so no received byte can act on a terminal that shows the log.
func printable(s string) string {
	var b strings.Builder
	for i := 0; i < len(s); i++ {
		c := s[i]
		if c < 0x20 || c >= 0x7f || c == '\\' {
			fmt.Fprintf(&b, "\\x%02x", c)
		} else {
			b.WriteByte(c)
		}
	}
	return b.String()
}

// logHello logs the server name and protocols a TLS client asks for.
func logHello(prefix string) func(*tls.ClientHelloInfo) (*tls.Config, error) {
	return func(h *tls.ClientHelloInfo) (*tls.Config, error) {
		logf("%s tls hello sni=%q alpn=%q remote=%s", prefix, h.ServerName, h.SupportedProtos, h.Conn.RemoteAddr())
		return nil, nil
	}
}

func startWS(cfg *config, hub *feedHub, cert *tls.Certificate) (*wsServer, error) {
	ln, err := listenTCP(cfg.wsAddr)
	if err != nil {
		return nil, fmt.Errorf("WebSocket listener: %w", err)
	}
	s := &wsServer{cfg: cfg, hub: hub, listener: ln, sessions: map[*websocket.Conn]struct{}{}}
	s.upgrader = websocket.Upgrader{
		ReadBufferSize:  4096,
		WriteBufferSize: 4096,
		CheckOrigin:     func(*http.Request) bool { return true },
	}
	s.http = &http.Server{
		Handler:           s,
		ReadHeaderTimeout: 10 * time.Second,
		ErrorLog:          log.New(logWriter("ws http: "), "", 0),
		// WebSocket needs HTTP/1.1: no HTTP/2 over TLS.
		TLSNextProto: map[string]func(*http.Server, *tls.Conn, http.Handler){},
	}
	if cert != nil {
		s.http.TLSConfig = &tls.Config{
			Certificates:       []tls.Certificate{*cert},
			MinVersion:         tls.VersionTLS12,
			GetConfigForClient: logHello("ws"),
		}
		go s.http.ServeTLS(ln, "", "")
	} else {
		go s.http.Serve(ln)
	}
	return s, nil
}

func (s *wsServer) addr() string { return s.listener.Addr().String() }

// close stops listening and ends every open session.
func (s *wsServer) close() {
	s.http.Close()
	s.mu.Lock()
	defer s.mu.Unlock()
	for c := range s.sessions {
		c.Close()
	}
}

// checkKey compares the request's api_key query parameter, decoded, with the expected key.
func checkKey(rawQuery, want string) (bool, string) {
	values, err := url.ParseQuery(rawQuery)
	if err != nil {
		return false, "malformed query"
	}
	got, ok := values["api_key"]
	switch {
	case !ok:
		return false, "no api_key parameter"
	case len(got) != 1:
		return false, "api_key given more than once"
	case subtle.ConstantTimeCompare([]byte(got[0]), []byte(want)) != 1:
		return false, "api key mismatch"
	}
	return true, ""
}

// ServeHTTP checks and upgrades one request, then streams the feed on it.
func (s *wsServer) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	remote := r.RemoteAddr
	logf("ws connect remote=%s uri=%s", remote, printable(r.RequestURI))
	if s.cfg.refuse {
		logf("ws upgrade refused: status=403 (-refuse) remote=%s", remote)
		http.Error(w, "upgrade refused", http.StatusForbidden)
		return
	}
	if s.cfg.apiKey.set {
		if ok, why := checkKey(r.URL.RawQuery, s.cfg.apiKey.value); !ok {
			logf("ws upgrade refused: status=401 (%s) remote=%s", why, remote)
			http.Error(w, "invalid api key", http.StatusUnauthorized)
			return
		}
	}
	hr := &heldResponse{ResponseWriter: w}
	c, err := s.upgrader.Upgrade(hr, r, nil)
	if err != nil {
		// The upgrader has answered with an HTTP error already.
		logf("ws upgrade failed: %v remote=%s", err, remote)
		return
	}
	logf("ws upgraded remote=%s", remote)
	s.mu.Lock()
	s.sessions[c] = struct{}{}
	s.mu.Unlock()
	defer func() {
		s.mu.Lock()
		delete(s.sessions, c)
		s.mu.Unlock()
	}()
	sess := &wsSession{srv: s, c: c, held: hr.conn, remote: remote, kind: websocket.TextMessage, gone: make(chan struct{})}
	sess.serve()
}

// wsSession is one upgraded connection.
type wsSession struct {
	srv    *wsServer
	c      *websocket.Conn
	held   *heldConn // the connection under c
	remote string
	kind   int // frame type of the regular messages
	sent   int
	ctx    context.Context

	gone    chan struct{} // closed when the reading side has ended
	readErr error         // why it ended; set before gone is closed
	// Set when a close frame went out behind the library's back: the client's answer to it is
	// not echoed.
	rawClose atomic.Bool
}

func (s *wsSession) serve() {
	s.c.SetReadLimit(1 << 20)
	s.c.SetPongHandler(func(data string) error {
		logf("ws pong received len=%d remote=%s", len(data), s.remote)
		return nil
	})
	s.c.SetPingHandler(func(data string) error {
		logf("ws ping received len=%d remote=%s", len(data), s.remote)
		return s.c.WriteControl(websocket.PongMessage, []byte(data), time.Now().Add(time.Second))
	})
	s.c.SetCloseHandler(func(code int, text string) error {
		logf("ws close received code=%d reason=%q remote=%s", code, text, s.remote)
		// Echo the close (RFC 6455 5.5.1); after our own close this fails harmlessly.
		if s.rawClose.Load() {
			return nil
		}
		reply := []byte{}
		if code != websocket.CloseNoStatusReceived {
			reply = websocket.FormatCloseMessage(code, "")
		}
		_ = s.c.WriteControl(websocket.CloseMessage, reply, time.Now().Add(time.Second))
		return nil
	})
	if s.srv.cfg.fault == "binary-all" {
		s.kind = websocket.BinaryMessage
	}
	ctx, cancel := context.WithCancel(context.Background())
	defer cancel()
	s.ctx = ctx
	go s.readLoop(cancel)

	err := runFeed(ctx, s.srv.hub, s)
	switch {
	case errors.Is(err, errCloseAfter):
		s.close()
	case errors.Is(err, errServerClosed):
	case s.isGone():
		err = s.readErr
	}
	s.c.Close()
	<-s.gone
	logf("ws closed after %d messages remote=%s (%v)", s.sent, s.remote, err)
}

// close sends a close frame with code 1000 and -close-reason and waits a while for the client's
// answer.
func (s *wsSession) close() {
	reason := s.srv.cfg.closeReason
	err := s.c.WriteControl(websocket.CloseMessage, websocket.FormatCloseMessage(websocket.CloseNormalClosure, reason),
		time.Now().Add(wsCloseWait))
	logf("ws close sent code=1000 reason=%q remote=%s", reason, s.remote)
	if err == nil {
		s.awaitClient()
	}
}

// awaitClient waits a while for the client to end the connection.
func (s *wsSession) awaitClient() {
	select {
	case <-s.gone:
	case <-time.After(wsCloseWait):
		logf("ws client did not answer the close remote=%s", s.remote)
	}
}

// readLoop reads (and drops) what the client sends, so that its pings, pongs and close are handled.
func (s *wsSession) readLoop(cancel func()) {
	defer close(s.gone)
	defer cancel()
	for {
		kind, r, err := s.c.NextReader()
		if err != nil {
			s.readErr = err
			return
		}
		n, _ := io.Copy(io.Discard, r)
		logf("ws client sent a message type=%d len=%d remote=%s", kind, n, s.remote)
	}
}

func (s *wsSession) isGone() bool {
	select {
	case <-s.gone:
		return true
	default:
		return false
	}
}

// write sends one whole message as one frame and counts it.
func (s *wsSession) write(kind int, msg []byte) error {
	start := time.Now()
	s.c.SetWriteDeadline(start.Add(wsWriteTimeout))
	if err := s.c.WriteMessage(kind, msg); err != nil {
		return err
	}
	if s.sent == 0 { // a connection's first message is its snapshot
		logf("ws snapshot sent bytes=%d in %.6fs remote=%s", len(msg), time.Since(start).Seconds(), s.remote)
	}
	return s.count()
}

func (s *wsSession) count() error {
	s.sent++
	if n := s.srv.cfg.closeAfter; n > 0 && s.sent >= n {
		return errCloseAfter
	}
	return nil
}

func (s *wsSession) send(msg []byte) error { return s.write(s.kind, msg) }

// sendShared writes messages of the shared stream. Their JSON is the same for every connection;
// framing it is a copy behind a header of a few bytes, cheaper here than the library's
// PreparedMessage, which builds a connection and a 4 KiB buffer for each message it prepares.
// Several messages go out together: their frames are held and written at once.
func (s *wsSession) sendShared(msgs []*feedMsg) error {
	if len(msgs) > 1 {
		s.held.hold()
	}
	err := s.writeShared(msgs)
	if ferr := s.held.release(); err == nil {
		err = ferr
	}
	return err
}

func (s *wsSession) writeShared(msgs []*feedMsg) error {
	for _, m := range msgs {
		s.c.SetWriteDeadline(time.Now().Add(wsWriteTimeout))
		if err := s.c.WriteMessage(s.kind, m.data); err != nil {
			return err
		}
		if err := s.count(); err != nil {
			return err
		}
	}
	return nil
}

func (s *wsSession) skipped(n int) {
	logf("ws feed skipped %d messages: the connection was over %v behind remote=%s", n, s.srv.hub.maxBehind, s.remote)
}

// fault performs the configured fault; unless it ends or closes the connection, a ZZAFTER update
// follows.
func (s *wsSession) fault() error {
	var err error
	switch name := s.srv.cfg.fault; name {
	case "":
		return nil
	case "garbage":
		err = s.write(websocket.TextMessage, []byte(`{"type":"update","symbols":[`))
	case "binary-json":
		err = s.write(websocket.BinaryMessage, probeUpdate(faultSym))
	case "binary-all":
		err = s.send(probeUpdate(faultSym))
	case "bad-utf8-binary":
		msg := []byte(`{"type":"update","symbols":[{"sym":"ZZFAULT","name":"` + "\xff\xfe\xc3\x28" +
			`","last":1.5,"vol":100,"hod":1.5,"hodc":0,"dvol":150,"tc":1,"vpm":1}]}`)
		err = s.write(websocket.BinaryMessage, msg)
	case "ping-payload":
		payload := smallProbeUpdate()
		err = s.c.WriteControl(websocket.PingMessage, payload, time.Now().Add(wsWriteTimeout))
		logf("ws ping sent len=%d remote=%s", len(payload), s.remote)
	case "huge-message":
		err = s.verdict(name, s.writeFragmented(paddedProbe(hugeMessage)))
	case "huge-frame":
		err = s.verdict(name, s.write(websocket.TextMessage, paddedProbe(hugeFrame)))
	case "burst":
		var n int
		n, err = burst(s.ctx, s.srv.hub.m, s.srv.cfg.stream.batch, s.srv.cfg.burstFor, s)
		logf("ws burst sent %d updates in %v remote=%s", n, s.srv.cfg.burstFor, s.remote)
	case "control-chars":
		err = s.write(websocket.TextMessage, controlCharsUpdate())
	case "close-burst":
		return s.sendCloseBurst()
	case "update-close":
		return s.sendUpdateAndClose()
	}
	if err != nil {
		return err
	}
	logf("ws fault %s done remote=%s", s.srv.cfg.fault, s.remote)
	return s.send(probeUpdate(afterSym))
}

// writeFragmented sends one text message as frames of at most wsFrameChunk bytes.
func (s *wsSession) writeFragmented(msg []byte) error {
	s.c.SetWriteDeadline(time.Now().Add(wsWriteTimeout))
	w, err := s.c.NextWriter(websocket.TextMessage)
	if err != nil {
		return err
	}
	// A write larger than twice the write buffer goes out as one frame of exactly that data.
	frames := 0
	for len(msg) > 0 {
		n := len(msg)
		if n > wsFrameChunk {
			n = wsFrameChunk
		}
		if _, err := w.Write(msg[:n]); err != nil {
			return err
		}
		msg = msg[n:]
		frames++
	}
	if err := w.Close(); err != nil {
		return err
	}
	logf("ws huge-message sent in %d writes remote=%s", frames, s.remote)
	return s.count()
}

// verdict logs whether the client hung up on an oversized message; errClientGone when it did.
func (s *wsSession) verdict(what string, err error) error {
	if errors.Is(err, errCloseAfter) {
		return err
	}
	if err != nil {
		logf("ws %s: client closed the connection (write failed: %v) remote=%s", what, err, s.remote)
		return errClientGone
	}
	select {
	case <-s.gone:
		logf("ws %s: client closed the connection remote=%s", what, s.remote)
		return errClientGone
	case <-time.After(wsVerdictWait):
		logf("ws %s: client kept the connection open remote=%s", what, s.remote)
		return nil
	}
}

// sendCloseBurst plays a sequence (see sequenceMessage) of -seq-count messages, -seq-gap apart
// except the last -burst-tail, which follow at once; -close-delay after the last one it sends
// its close and waits for the client's answer.
func (s *wsSession) sendCloseBurst() error {
	cfg := s.srv.cfg
	n := cfg.seqCount
	for k := 1; k <= n; k++ {
		if k > 1 && k <= n-cfg.burstTail {
			time.Sleep(cfg.seqGap)
		}
		if err := s.send(sequenceMessage(k, n)); err != nil && !errors.Is(err, errCloseAfter) {
			return err
		}
	}
	time.Sleep(cfg.closeDelay)
	logf("ws close-burst sent %d messages, the last %d back to back remote=%s", n, cfg.burstTail, s.remote)
	s.close()
	return errServerClosed
}

// sendUpdateAndClose writes a text frame holding the ZZFAULT update and a close frame (code
// 1000, -close-reason) in one write on the connection, so that they arrive together, and
// leaves the connection open until the client ends it.
func (s *wsSession) sendUpdateAndClose() error {
	data := serverFrame(websocket.TextMessage, probeUpdate(faultSym))
	data = append(data, serverFrame(websocket.CloseMessage,
		websocket.FormatCloseMessage(websocket.CloseNormalClosure, s.srv.cfg.closeReason))...)
	s.rawClose.Store(true)
	conn := s.c.UnderlyingConn()
	conn.SetWriteDeadline(time.Now().Add(wsWriteTimeout))
	if _, err := conn.Write(data); err != nil {
		return err
	}
	logf("ws update-close: an update and a close frame sent in one write of %d bytes remote=%s", len(data), s.remote)
	_ = s.count()
	s.awaitClient()
	return errServerClosed
}

// serverFrame is one whole unmasked frame, as a server sends it.
func serverFrame(opcode int, payload []byte) []byte {
	b := []byte{0x80 | byte(opcode)}
	switch n := len(payload); {
	case n < 126:
		b = append(b, byte(n))
	case n < 1<<16:
		b = append(b, 126, byte(n>>8), byte(n))
	default:
		b = append(b, 127)
		for shift := 56; shift >= 0; shift -= 8 {
			b = append(b, byte(uint64(n)>>shift))
		}
	}
	return append(b, payload...)
}

// heldResponse hands the upgrader the hijacked connection wrapped in a heldConn.
type heldResponse struct {
	http.ResponseWriter
	conn *heldConn
}

func (h *heldResponse) Hijack() (net.Conn, *bufio.ReadWriter, error) {
	hj, ok := h.ResponseWriter.(http.Hijacker)
	if !ok {
		return nil, nil, errors.New("the response cannot be hijacked")
	}
	c, rw, err := hj.Hijack()
	if err != nil {
		return nil, nil, err
	}
	h.conn = &heldConn{Conn: c}
	return h.conn, rw, nil
}

// heldConn is a session's connection. Between hold and release it gathers what the library
// writes and sends it in writes of up to wsHeldBytes, so a tick's updates cost a few system
// calls (and on wss a few full TLS records) rather than one each. Control frames written
// meanwhile keep their place in the byte stream.
type heldConn struct {
	net.Conn
	mu      sync.Mutex
	holding bool
	buf     []byte
}

func (c *heldConn) Write(p []byte) (int, error) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if !c.holding {
		return c.Conn.Write(p)
	}
	c.buf = append(c.buf, p...)
	if len(c.buf) >= wsHeldBytes {
		if err := c.flushLocked(); err != nil {
			return 0, err
		}
	}
	return len(p), nil
}

func (c *heldConn) hold() {
	c.mu.Lock()
	c.holding = true
	c.mu.Unlock()
}

// release writes out what was held and ends the hold.
func (c *heldConn) release() error {
	c.mu.Lock()
	defer c.mu.Unlock()
	c.holding = false
	return c.flushLocked()
}

func (c *heldConn) flushLocked() error {
	if len(c.buf) == 0 {
		return nil
	}
	_, err := c.Conn.Write(c.buf)
	c.buf = c.buf[:0]
	return err
}
