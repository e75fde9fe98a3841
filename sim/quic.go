package main

import (
	"bufio"
	"bytes"
	"context"
	"crypto/subtle"
	"crypto/tls"
	"encoding/binary"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"net"
	"os"
	"strings"
	"sync"
	"time"
)

const (
	quicALPN         = "vantrel-scanner"
	quicIdleTimeout  = 30 * time.Second
	quicAuthTimeout  = 30 * time.Second // for the client to open its control stream and send its line
	quicCloseWait    = 60 * time.Second // for the client to close after a refused key
	quicWriteTimeout = 60 * time.Second
	maxAuthLine      = 64 << 10
	maxQUICPayload   = 2000000                // the largest message a client reads
	resetPause       = 100 * time.Millisecond // lets the length reach the wire before the reset
	// Closing or muting a connection drops what it has not delivered yet: this pause lets the
	// last streams reach the client first.
	deliveryPause = 500 * time.Millisecond
	// The reset-flood fault: the unfinished message written on each stream before its reset (as
	// much of it as the client's windows take), and the bytes (80 MB, more than any connection
	// window a client keeps) that go through reset streams over all its rounds.
	floodStreamBytes = 60 << 10
	floodTotalBytes  = 80000000
	floodBlockedWait = 10 * time.Second // no window at all for this long: the client lost it
	floodMaxRounds   = 100              // a client that allows no stream beside the slow one ends it here
)

var (
	errSilenced     = errors.New("connection silenced")
	errFloodBlocked = errors.New("reset flood blocked on flow control")
)

// sum adds up counts.
func sum(counts []int) int {
	n := 0
	for _, c := range counts {
		n += c
	}
	return n
}

// quicServer serves the feed over QUIC: an auth line on a client stream, then one message per
// server-opened unidirectional stream. It listens on one UDP socket, or on one per loopback
// address for a "localhost:PORT" address.
type quicServer struct {
	cfg    *config
	hub    *feedHub
	pconns []*feedSocket
	ends   *streamEnds
	lns    []quicListener
	shown  string // the listen address for the ready line

	mu    sync.Mutex
	conns map[quicConn]struct{}
}

func startQUIC(cfg *config, hub *feedHub, cert *tls.Certificate) (*quicServer, error) {
	// The library warns on standard error when it cannot grow the receive buffer; the feed only sends.
	os.Setenv("QUIC_GO_DISABLE_RECEIVE_BUFFER_WARNING", "true")
	pcs, shown, err := listenUDP(cfg.quicAddr)
	if err != nil {
		return nil, fmt.Errorf("QUIC listener: %w", err)
	}
	tlsConf := &tls.Config{
		Certificates:       []tls.Certificate{*cert},
		NextProtos:         []string{quicALPN},
		MinVersion:         tls.VersionTLS13,
		GetConfigForClient: logHello("quic"),
	}
	s := &quicServer{cfg: cfg, hub: hub, shown: shown, conns: map[quicConn]struct{}{}, ends: newStreamEnds()}
	for _, pc := range pcs {
		mc := newFeedSocket(pc, cfg.loss, cfg.seed)
		s.pconns = append(s.pconns, mc)
		ln, err := quicListen(mc, tlsConf, quicIdleTimeout, s.ends.onEnd)
		if err != nil {
			s.close()
			for _, pc := range pcs {
				pc.Close()
			}
			return nil, fmt.Errorf("QUIC listener: %w", err)
		}
		s.lns = append(s.lns, ln)
	}
	if n := len(hub.m.SnapshotMessage()); n > maxQUICPayload {
		logf("quic warning: the snapshot is %d bytes, above the %d a client accepts: lower -symbols", n, maxQUICPayload)
	}
	for _, ln := range s.lns {
		go s.acceptLoop(ln)
	}
	return s, nil
}

func (s *quicServer) addr() string { return s.shown }

func (s *quicServer) close() {
	s.mu.Lock()
	for c := range s.conns {
		c.CloseWithError(0, "server shutting down")
	}
	s.mu.Unlock()
	for _, ln := range s.lns {
		ln.Close()
	}
	for _, pc := range s.pconns {
		pc.Close()
	}
}

// setMuted mutes or unmutes a peer address on every socket.
func (s *quicServer) setMuted(addr net.Addr, on bool) {
	for _, pc := range s.pconns {
		pc.setMuted(addr, on)
	}
}

// watch starts or ends the record of what goes to a peer address, on every socket.
func (s *quicServer) watch(addr net.Addr, on bool) {
	for _, pc := range s.pconns {
		pc.watch(addr, on)
	}
}

// sentTo is the record of what went to a watched peer address.
func (s *quicServer) sentTo(addr net.Addr) sentRecord {
	for _, pc := range s.pconns {
		if r, ok := pc.sentTo(addr); ok && r.datagrams > 0 {
			return r
		}
	}
	return sentRecord{}
}

func (s *quicServer) acceptLoop(ln quicListener) {
	for {
		conn, err := ln.Accept(context.Background())
		if err != nil {
			return
		}
		go s.serve(conn)
	}
}

func (s *quicServer) serve(conn quicConn) {
	remote := conn.RemoteAddr().String()
	logf("quic connect remote=%s alpn=%q", remote, conn.ConnectionState().TLS.NegotiatedProtocol)
	s.mu.Lock()
	s.conns[conn] = struct{}{}
	s.mu.Unlock()
	defer func() {
		s.mu.Lock()
		delete(s.conns, conn)
		s.mu.Unlock()
	}()
	go watchClose(conn, remote)

	sess := &quicSession{srv: s, conn: conn, remote: remote, ctx: conn.Context()}
	if !sess.authenticate() {
		return
	}
	err := runFeed(sess.ctx, s.hub, sess)
	switch {
	case errors.Is(err, errCloseAfter):
		time.Sleep(deliveryPause)
		sess.close()
	case errors.Is(err, errServerClosed):
	default:
		logf("quic stream ended after %d messages remote=%s (%v)", sess.sent, remote, err)
	}
}

// watchClose logs how the connection ended: the client's close code and reason when it closed it.
func watchClose(conn quicConn, remote string) {
	for {
		// The client never opens unidirectional streams; this returns when the connection ends.
		st, err := conn.AcceptUniStream(context.Background())
		if err == nil {
			logf("quic client opened a unidirectional stream (ignored) remote=%s", remote)
			st.CancelRead(0)
			continue
		}
		var app *quicAppError
		var idle *quicIdleError
		switch {
		case errors.As(err, &app) && app.Remote:
			logf("quic conn closed code=%#x reason=%q remote=%s", uint64(app.ErrorCode), app.ErrorMessage, remote)
		case errors.As(err, &app):
			logf("quic conn closed by server code=%#x reason=%q remote=%s", uint64(app.ErrorCode), app.ErrorMessage, remote)
		case errors.As(err, &idle):
			logf("quic conn closed: idle timeout remote=%s", remote)
		default:
			logf("quic conn closed: %v remote=%s", err, remote)
		}
		return
	}
}

// quicSession is one authenticated connection.
type quicSession struct {
	srv    *quicServer
	conn   quicConn
	remote string
	ctx    context.Context
	sent   int
}

// readLine reads up to a line feed (not kept), refusing lines longer than max bytes.
func readLine(r *bufio.Reader, max int) ([]byte, error) {
	var line []byte
	for {
		c, err := r.ReadByte()
		if err != nil {
			return nil, err
		}
		if c == '\n' {
			return line, nil
		}
		if len(line) == max {
			return nil, fmt.Errorf("line longer than %d bytes", max)
		}
		line = append(line, c)
	}
}

const authPrefix = `{"action":"auth","api_key":`

// parseAuthLine returns the key of an auth line, and whether the line has the exact form
// {"action":"auth","api_key":"..."}: those two members in that order and no whitespace.
// Its errors never quote the line.
func parseAuthLine(line []byte) (key string, exact bool, err error) {
	var fields map[string]json.RawMessage
	if json.Unmarshal(line, &fields) != nil {
		return "", false, errors.New("not a JSON object")
	}
	var action string
	if raw, ok := fields["action"]; !ok || json.Unmarshal(raw, &action) != nil || action != "auth" {
		return "", false, errors.New(`"action" is not "auth"`)
	}
	raw, ok := fields["api_key"]
	if !ok || json.Unmarshal(raw, &key) != nil {
		return "", false, errors.New(`"api_key" is missing or not a string`)
	}
	exact = len(fields) == 2 && bytes.HasPrefix(line, []byte(authPrefix)) &&
		bytes.Equal(line[len(authPrefix):], append(append([]byte(nil), raw...), '}'))
	return key, exact, nil
}

// authReply is the reply line of a -quic-reply mode, line feed included.
func authReply(mode string) []byte {
	pad := func(n int) string {
		const head, tail = `{"status":"ok","pad":"`, `"}`
		return head + strings.Repeat("x", n-len(head)-len(tail)) + tail
	}
	var line string
	switch mode {
	case "no-marker":
		line = `{"status":"denied"}`
	case "long4096":
		line = pad(4096)
	case "long4097":
		line = pad(4097)
	case "not-utf8":
		line = `{"status":"ok","note":"` + "\xff\xfe\xc0" + `"}`
	case "bare-ok":
		line = `{status:ok}`
	default:
		line = `{"status":"ok"}`
	}
	return []byte(line + "\n")
}

// authenticate takes the client's control stream and auth line and answers it; true when the
// feed may start.
func (s *quicSession) authenticate() bool {
	ctx, cancel := context.WithTimeout(s.ctx, quicAuthTimeout)
	defer cancel()
	ctrl, err := s.conn.AcceptStream(ctx)
	if err != nil {
		logf("quic no control stream: %v remote=%s", err, s.remote)
		s.conn.CloseWithError(0, "no auth")
		return false
	}
	ctrl.SetReadDeadline(time.Now().Add(quicAuthTimeout))
	in := bufio.NewReader(ctrl)
	line, err := readLine(in, maxAuthLine)
	if err != nil {
		logf("quic auth line read failed: %v remote=%s", err, s.remote)
		s.conn.CloseWithError(0, "no auth")
		return false
	}
	ctrl.SetReadDeadline(time.Time{})
	key, exact, perr := parseAuthLine(line)
	want := s.srv.cfg.apiKey
	ok := perr == nil && (!want.set || subtle.ConstantTimeCompare([]byte(key), []byte(want.value)) == 1)
	form := "exact"
	if perr != nil {
		form = "invalid: " + perr.Error()
	} else if !exact {
		form = "other"
	}
	logf("quic auth key_ok=%t bytes=%d form=%s remote=%s", ok, len(line)+1, form, s.remote)
	go drainControl(in, s.remote)
	if !ok {
		reply := `{"status":"error","message":"invalid api key"}` + "\n"
		if perr != nil {
			reply = `{"status":"error","message":"invalid auth line"}` + "\n"
		}
		ctrl.Write([]byte(reply))
		logf("quic auth reply sent status=error remote=%s", s.remote)
		select {
		case <-s.ctx.Done():
		case <-time.After(quicCloseWait):
			logf("quic client did not close after the refused key remote=%s", s.remote)
			s.conn.CloseWithError(0, "auth refused")
		}
		return false
	}
	reply := authReply(s.srv.cfg.quicReply)
	if _, err := ctrl.Write(reply); err != nil {
		logf("quic auth reply failed: %v remote=%s", err, s.remote)
		return false
	}
	logf("quic auth reply sent mode=%s bytes=%d remote=%s", s.srv.cfg.quicReply, len(reply), s.remote)
	return true
}

// drainControl reports anything the client sends after its auth line: it should send nothing more.
func drainControl(in *bufio.Reader, remote string) {
	n, err := io.Copy(io.Discard, in)
	if n > 0 {
		logf("quic client sent %d more bytes on the control stream remote=%s", n, remote)
	}
	if err == nil {
		logf("quic client finished its control stream remote=%s", remote)
	}
}

func lengthPrefixed(payload []byte, announced int) []byte {
	b := make([]byte, 4, 4+len(payload))
	binary.BigEndian.PutUint32(b, uint32(announced))
	return append(b, payload...)
}

func (s *quicSession) count() error {
	s.sent++
	if n := s.srv.cfg.closeAfter; n > 0 && s.sent >= n {
		return errCloseAfter
	}
	return nil
}

// close closes the connection with code 0 and -close-reason.
func (s *quicSession) close() {
	s.conn.CloseWithError(0, s.srv.cfg.closeReason)
	logf("quic close sent code=0x0 reason=%q after %d messages remote=%s", s.srv.cfg.closeReason, s.sent, s.remote)
}

// sendRaw writes data on a new unidirectional stream, ends it and counts it. Opening waits for
// the client's stream credit, which paces the feed.
func (s *quicSession) sendRaw(data []byte) error {
	_, err := s.sendStream(data)
	return err
}

// sendStream is sendRaw that gives the stream's ID.
func (s *quicSession) sendStream(data []byte) (int64, error) {
	st, err := s.conn.OpenUniStreamSync(s.ctx)
	if err != nil {
		return 0, err
	}
	if err := s.finish(st, data); err != nil {
		return 0, err
	}
	return int64(st.StreamID()), s.count()
}

// finish writes data on an open stream and ends it. A client that stops the stream once it
// has read its message is expected.
func (s *quicSession) finish(st quicSendStream, data []byte) error {
	start := time.Now()
	st.SetWriteDeadline(start.Add(quicWriteTimeout))
	_, werr := st.Write(data)
	if werr == nil && s.sent == 0 { // a connection's first message is its snapshot
		logf("quic snapshot sent bytes=%d in %.6fs remote=%s", len(data)-4, time.Since(start).Seconds(), s.remote)
	}
	var stopped *quicStreamError
	switch {
	case werr == nil, errors.As(werr, &stopped):
	case s.ctx.Err() != nil:
		return werr
	default:
		logf("quic stream write failed: %v remote=%s", werr, s.remote)
		st.CancelWrite(0)
	}
	st.Close()
	return nil
}

func (s *quicSession) send(msg []byte) error { return s.sendRaw(lengthPrefixed(msg, len(msg))) }

// sendShared writes messages of the shared stream, each framed once for every connection.
func (s *quicSession) sendShared(msgs []*feedMsg) error {
	for _, m := range msgs {
		if err := s.sendRaw(m.quicFrame()); err != nil {
			return err
		}
	}
	return nil
}

func (s *quicSession) skipped(n int) {
	logf("quic feed skipped %d messages: the connection was over %v behind remote=%s", n, s.srv.hub.maxBehind, s.remote)
}

// fault performs the configured fault; a ZZAFTER update follows unless the fault silences or
// closes the connection, or is a message that nothing may follow.
func (s *quicSession) fault() error {
	var err error
	switch s.srv.cfg.quicFault {
	case "":
		return nil
	case "short3":
		err = s.sendRaw([]byte{0, 0, 0})
	case "reset":
		err = s.sendReset()
	case "reset-flood":
		err = s.sendResetFlood()
	case "len2000000":
		err = s.send(paddedProbe(2000000))
	case "len2000001":
		err = s.send(paddedProbe(2000001))
	case "len0":
		err = s.send(nil)
	case "control-chars":
		err = s.send(controlCharsUpdate())
	case "silent":
		return s.silence()
	case "shuffle":
		err = s.sendShuffled()
	case "close-burst":
		return s.sendCloseBurst()
	case "reset-empty":
		err = s.sendResetEmpty()
	case "big-burst":
		err = s.sendBigBurst()
	case "empty-stream":
		err = s.sendEmptyStream()
	case "far-ahead":
		err = s.sendFarAhead()
	case "big-update":
		// Nothing follows the message: a client must not need a later arrival to apply it.
		if err = s.sendBigUpdate(); err == nil {
			logf("quic fault big-update done remote=%s", s.remote)
		}
		return err
	}
	if err != nil {
		return err
	}
	logf("quic fault %s done remote=%s", s.srv.cfg.quicFault, s.remote)
	return s.send(probeUpdate(afterSym))
}

// sendReset opens a stream, writes the length of a ZZFAULT update and resets the stream before
// its payload.
func (s *quicSession) sendReset() error {
	st, err := s.conn.OpenUniStreamSync(s.ctx)
	if err != nil {
		return err
	}
	payload := probeUpdate(faultSym)
	st.Write(lengthPrefixed(nil, len(payload)))
	time.Sleep(resetPause)
	st.CancelWrite(0)
	logf("quic stream reset sent remote=%s", s.remote)
	return s.count()
}

// sendResetFlood plays rounds of: a ZZFAULT update whose stream stops half way, so the client
// waits on it; every further stream the client allows, each with up to 60 KiB of a message that
// is never finished, all reset once written; then the rest of the update. Rounds go on until
// 80 MB have gone through reset streams. A client that loses the connection window of those
// bytes stops the server on flow control, and the ZZAFTER update never comes.
func (s *quicSession) sendResetFlood() error {
	payload := probeUpdate(faultSym)
	slowMsg := lengthPrefixed(payload, len(payload))
	half := 4 + len(payload)/2
	unfinished := lengthPrefixed(bytes.Repeat([]byte(" "), floodStreamBytes-4), 2*floodStreamBytes)
	total, rounds := 0, 0
	for total < floodTotalBytes && rounds < floodMaxRounds {
		slow, err := s.conn.OpenUniStreamSync(s.ctx)
		if err != nil {
			return err
		}
		slow.SetWriteDeadline(time.Now().Add(quicWriteTimeout))
		if _, err := slow.Write(slowMsg[:half]); err != nil {
			return err
		}
		var flood []quicSendStream
		for {
			st, err := s.conn.OpenUniStream()
			var limit net.Error
			if errors.As(err, &limit) && limit.Temporary() {
				break // no more credit from the client
			}
			if err != nil {
				return err
			}
			flood = append(flood, st)
		}
		// Each stream gets as much of its unfinished message as the client's windows let through
		// within the pause, all at once; the written bytes then reach the client before the resets.
		written := make([]int, len(flood))
		var wg sync.WaitGroup
		deadline := time.Now().Add(resetPause)
		for k, st := range flood {
			wg.Add(1)
			go func(k int, st quicSendStream) {
				defer wg.Done()
				st.SetWriteDeadline(deadline)
				written[k], _ = st.Write(unfinished)
			}(k, st)
		}
		wg.Wait()
		if len(flood) > 0 && sum(written) == 0 {
			// Not a byte went out: wait for a window a while longer before calling it lost.
			flood[0].SetWriteDeadline(time.Now().Add(floodBlockedWait))
			written[0], _ = flood[0].Write(unfinished)
			if written[0] == 0 {
				for _, st := range flood {
					st.CancelWrite(0)
				}
				logf("quic reset-flood blocked in round %d: no window for %v remote=%s", rounds+1,
					floodBlockedWait, s.remote)
				return errFloodBlocked
			}
		}
		time.Sleep(resetPause)
		for k, st := range flood {
			st.CancelWrite(0)
			total += written[k]
		}
		rounds++
		if _, err := slow.Write(slowMsg[half:]); err != nil {
			return err
		}
		slow.Close()
		logf("quic reset-flood round %d: %d streams reset remote=%s", rounds, len(flood), s.remote)
	}
	logf("quic reset-flood sent %d bytes on reset streams in %d rounds remote=%s", total, rounds, s.remote)
	return s.count()
}

// silence mutes the peer's address until the connection has timed out, then lets it speak again.
func (s *quicSession) silence() error {
	addr := s.conn.RemoteAddr()
	time.Sleep(deliveryPause)
	s.srv.setMuted(addr, true)
	logf("quic silent: muted remote=%s", s.remote)
	<-s.ctx.Done()
	s.srv.setMuted(addr, false)
	logf("quic silent: unmuted remote=%s", s.remote)
	return errSilenced
}
