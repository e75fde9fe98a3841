package main

import (
	"fmt"
	"strings"
	"sync"
	"time"
)

// The faults about the order and the moment in which messages reach a client: streams written
// out of number order (shuffle), a close right after a burst (close-burst), and a large message
// that nothing follows (big-update).

const (
	// Streams a shuffle opens before it writes any: they must fit the client's stream credit.
	maxShuffleGroup = 50
	bigUpdateBytes  = 1500000
	// Once the packet that ends its last stream is out, the socket has sent everything a fault
	// wrote when no datagram has gone to the client for this long.
	sendQuiet = time.Millisecond
	// How long a fault waits for what it wrote to leave (a client may hold the window back).
	leaveLimit = 20 * time.Second
)

// streamEnds records, for the connections a fault watches, when the packet that ends each of
// their streams was sent, as the library reports it.
type streamEnds struct {
	mu    sync.Mutex
	conns map[uint64]map[int64]time.Time
}

func newStreamEnds() *streamEnds { return &streamEnds{conns: map[uint64]map[int64]time.Time{}} }

// onEnd is the library's report: a packet that ends a stream is being sent.
func (e *streamEnds) onEnd(conn uint64, stream int64) {
	e.mu.Lock()
	defer e.mu.Unlock()
	if ends, ok := e.conns[conn]; ok {
		if _, seen := ends[stream]; !seen {
			ends[stream] = time.Now()
		}
	}
}

func (e *streamEnds) watch(conn uint64, on bool) {
	e.mu.Lock()
	defer e.mu.Unlock()
	if on {
		e.conns[conn] = map[int64]time.Time{}
	} else {
		delete(e.conns, conn)
	}
}

// last is when the last of the streams' ends was sent; false while one of them has not been.
func (e *streamEnds) last(conn uint64, streams []int64) (time.Time, bool) {
	e.mu.Lock()
	defer e.mu.Unlock()
	var last time.Time
	for _, id := range streams {
		t, ok := e.conns[conn][id]
		if !ok {
			return time.Time{}, false
		}
		if t.After(last) {
			last = t
		}
	}
	return last, true
}

// reportEnds tells onEnd of the streams that a sent packet's frames end.
func reportEnds(conn uint64, frames []quicSentFrame, onEnd func(conn uint64, stream int64)) {
	for _, f := range frames {
		if sf, ok := f.(*quicSentStream); ok && sf.Fin {
			onEnd(conn, int64(sf.StreamID))
		}
	}
}

// watch starts or ends the record of what goes to the client while a fault writes: the ends of
// the connection's streams and the datagrams to its address (of which -loss drops its share).
func (s *quicSession) watch(on bool) {
	s.srv.ends.watch(quicConnID(s.conn), on)
	s.srv.watch(s.conn.RemoteAddr(), on)
}

// waitLeft waits until the packets that end the streams have been sent, then a datagram has
// gone to the client after the last of them and none for sendQuiet: what the fault wrote has
// left the server. It gives the time the last datagram left.
func (s *quicSession) waitLeft(streams []int64) time.Time {
	deadline := time.Now().Add(leaveLimit)
	for time.Now().Before(deadline) {
		if s.ctx.Err() != nil {
			break
		}
		if ended, ok := s.srv.ends.last(quicConnID(s.conn), streams); ok {
			sent := s.srv.sentTo(s.conn.RemoteAddr())
			if sent.last.After(ended) && time.Since(sent.last) >= sendQuiet {
				return sent.last
			}
		}
		time.Sleep(sendQuiet / 10)
	}
	logf("quic the ends of %d streams did not leave within %v remote=%s", len(streams), leaveLimit, s.remote)
	return time.Now()
}

// sendShuffled plays a sequence (see sequenceMessage) whose streams are written out of number
// order: for each group of -shuffle-group consecutive messages, all the group's streams are
// opened in number order, then written whole one after another in an order that the seed
// chooses and that is never their own. Each write comes -seq-gap after the one before.
func (s *quicSession) sendShuffled() error {
	cfg := s.srv.cfg
	n := cfg.seqCount
	plan := newSeqPlan(cfg.seed)
	s.watch(true)
	defer s.watch(false)
	for first := 1; first <= n; first += cfg.shuffleGroup {
		size := cfg.shuffleGroup
		if rest := n - first + 1; rest < size {
			size = rest
		}
		streams := make([]quicSendStream, size)
		for i := range streams {
			st, err := s.conn.OpenUniStreamSync(s.ctx)
			if err != nil {
				return err
			}
			streams[i] = st
		}
		var limit error
		written := make([]string, size)
		for w, i := range plan.order(size) {
			if first+w > 1 {
				time.Sleep(cfg.seqGap)
			}
			msg := sequenceMessage(first+i, n)
			if err := s.finish(streams[i], lengthPrefixed(msg, len(msg))); err != nil {
				return err
			}
			if err := s.count(); err != nil {
				limit = err
			}
			written[w] = fmt.Sprint(first + i)
		}
		logf("quic shuffle messages %d-%d on streams %d-%d written in the order %s remote=%s", first, first+size-1,
			streams[0].StreamID(), streams[size-1].StreamID(), strings.Join(written, ","), s.remote)
		if limit != nil {
			return limit
		}
	}
	return nil
}

// sendCloseBurst plays a sequence of -seq-count messages, -seq-gap apart except the last
// -burst-tail, which follow at once; then it closes the connection -close-delay after the last
// datagram that carried them left.
func (s *quicSession) sendCloseBurst() error {
	cfg := s.srv.cfg
	n := cfg.seqCount
	s.watch(true)
	defer s.watch(false)
	streams := make([]int64, 0, n)
	for k := 1; k <= n; k++ {
		if k > 1 && k <= n-cfg.burstTail {
			time.Sleep(cfg.seqGap)
		}
		msg := sequenceMessage(k, n)
		id, err := s.sendStream(lengthPrefixed(msg, len(msg)))
		if err != nil {
			return err
		}
		streams = append(streams, id)
	}
	left := s.waitLeft(streams)
	time.Sleep(time.Until(left.Add(cfg.closeDelay)))
	logf("quic close-burst sent %d messages, the last %d back to back; closing %v after the last datagram remote=%s",
		n, cfg.burstTail, time.Since(left).Round(time.Microsecond), s.remote)
	s.close()
	return errServerClosed
}

// sendBigUpdate writes one update of bigUpdateBytes on one stream and logs when its last
// datagram left.
func (s *quicSession) sendBigUpdate() error {
	s.watch(true)
	defer s.watch(false)
	msg, rows := bigUpdate(bigUpdateBytes)
	start := time.Now()
	id, err := s.sendStream(lengthPrefixed(msg, len(msg)))
	if err != nil {
		return err
	}
	left := s.waitLeft([]int64{id})
	logf("quic big-update sent bytes=%d rows=%d; its last datagram left %v after the first write remote=%s",
		len(msg), rows, left.Sub(start).Round(time.Millisecond), s.remote)
	return nil
}
