package main

import (
	"sync"
	"time"
)

// How far a connection may fall behind the shared stream. A connection whose oldest queued
// message is older than feedMaxBehind when the next tick's messages come (or whose queue would
// hold more than feedMaxQueued bytes) drops what it has queued and goes on with the newest:
// every row is the symbol's whole state, so what it misses only leaves some rows older until
// they next move. The others never wait for it.
const (
	feedMaxBehind = time.Second
	feedMaxQueued = 16 << 20
)

// feedMsg is one message of the shared stream, made and encoded once: every connection sends
// the same bytes.
type feedMsg struct {
	data []byte

	quicOnce sync.Once
	quic     []byte // data behind its length, built once for every QUIC connection
}

func newFeedMsg(data []byte) *feedMsg { return &feedMsg{data: data} }

// quicFrame is the message with its 4-byte length, as it goes on a QUIC stream.
func (m *feedMsg) quicFrame() []byte {
	m.quicOnce.Do(func() { m.quic = lengthPrefixed(m.data, len(m.data)) })
	return m.quic
}

// feedBatch is what one tick of the shared stream made: the updates due, or a marker row, a
// ping or an after-hours list.
type feedBatch struct {
	msgs  []*feedMsg
	bytes int
	made  time.Time
}

// feedHub makes the regular stream once for all the connections that stream: one goroutine
// moves the market on the -rate timer and makes the marker rows, pings and after-hours lists
// on theirs, encodes each message once and queues each tick's messages on every connection.
// It runs while at least one connection streams.
type feedHub struct {
	m  *Market
	st streamSettings
	// The bounds of a connection's queue: feedMaxBehind and feedMaxQueued, unless a test sets others.
	maxBehind time.Duration
	maxQueued int

	mu   sync.Mutex
	subs map[*feedSub]struct{}
	stop chan struct{} // closed to stop the running generator; nil while none runs
}

func newFeedHub(m *Market, st streamSettings) *feedHub {
	return &feedHub{m: m, st: st, maxBehind: feedMaxBehind, maxQueued: feedMaxQueued, subs: map[*feedSub]struct{}{}}
}

// feedSub is one connection's queue of the shared stream.
type feedSub struct {
	hub   *feedHub
	ready chan struct{} // holds a token while the queue is not empty

	mu      sync.Mutex
	queue   []*feedBatch
	bytes   int
	skipped int // messages dropped since the connection last asked
}

// join registers a connection and gives its snapshot and after-hours list, taken at the same
// moment: the connection's queue holds every message made after them, and none made before.
func (h *feedHub) join() (sub *feedSub, snapshot, afterHours []byte) {
	h.mu.Lock()
	defer h.mu.Unlock()
	sub = &feedSub{hub: h, ready: make(chan struct{}, 1)}
	snapshot, afterHours = h.m.SnapshotMessage(), h.m.currentAfterHoursMessage()
	h.subs[sub] = struct{}{}
	if h.stop == nil {
		h.stop = make(chan struct{})
		go h.run(h.stop)
	}
	return sub, snapshot, afterHours
}

// leave unregisters a connection; the generator stops with the last one.
func (h *feedHub) leave(sub *feedSub) {
	h.mu.Lock()
	defer h.mu.Unlock()
	delete(h.subs, sub)
	if len(h.subs) == 0 && h.stop != nil {
		close(h.stop)
		h.stop = nil
	}
}

// run is the generator: it makes each tick's messages and queues them on every connection.
func (h *feedHub) run(stop chan struct{}) {
	st := h.st
	var updatePeriod time.Duration
	if st.rate > 0 {
		updatePeriod = time.Duration(float64(time.Second) / st.rate)
		if updatePeriod <= 0 {
			updatePeriod = 1
		}
		if st.pace > 0 {
			updatePeriod = st.pace
		}
	}
	// The rate counts from here, before the first tick.
	start, updatesMade := time.Now(), 0
	updates, stopUpdates := ticker(updatePeriod)
	defer stopUpdates()
	ahs, stopAh := ticker(st.ahEvery)
	defer stopAh()
	pings, stopPings := ticker(st.pingEvery)
	defer stopPings()
	markers, stopMarkers := ticker(st.markerEvery)
	defer stopMarkers()
	for {
		var produce func() [][]byte
		select {
		case <-stop:
			return
		case now := <-updates:
			produce = func() [][]byte {
				// A late tick (the ticker drops the ticks it could not deliver) is made up for
				// at once, so the rate holds on a busy machine.
				due := int(st.rate*now.Sub(start).Seconds()) - updatesMade
				var msgs [][]byte
				for ; due > 0; due-- {
					msg := h.m.UpdateMessage(st.batch)
					if msg == nil {
						break
					}
					msgs = append(msgs, msg)
					updatesMade++
				}
				return msgs
			}
		case <-ahs:
			produce = func() [][]byte { return [][]byte{h.m.AfterHoursMessage()} }
		case <-pings:
			produce = func() [][]byte { return [][]byte{PingMessage()} }
		case <-markers:
			produce = func() [][]byte { return [][]byte{markerUpdate(time.Now())} }
		}
		if !h.tick(stop, produce) {
			return
		}
	}
}

// tick makes one batch and queues it on every connection, all under the hub's lock, so that a
// connection joining meanwhile gets either the batch or a snapshot taken after it. False when
// the generator has been stopped.
func (h *feedHub) tick(stop chan struct{}, produce func() [][]byte) bool {
	h.mu.Lock()
	defer h.mu.Unlock()
	select {
	case <-stop:
		return false
	default:
	}
	data := produce()
	if len(data) == 0 {
		return true
	}
	b := &feedBatch{msgs: make([]*feedMsg, len(data)), made: time.Now()}
	for i, d := range data {
		b.msgs[i] = newFeedMsg(d)
		b.bytes += len(d)
	}
	for sub := range h.subs {
		sub.push(b)
	}
	return true
}

// push queues a batch; a connection too far behind drops its queue first (see feedMaxBehind).
func (s *feedSub) push(b *feedBatch) {
	s.mu.Lock()
	defer s.mu.Unlock()
	if len(s.queue) > 0 && (b.made.Sub(s.queue[0].made) > s.hub.maxBehind || s.bytes+b.bytes > s.hub.maxQueued) {
		for i, q := range s.queue {
			s.skipped += len(q.msgs)
			s.queue[i] = nil
		}
		s.queue, s.bytes = s.queue[:0], 0
	}
	s.queue = append(s.queue, b)
	s.bytes += b.bytes
	select {
	case s.ready <- struct{}{}:
	default:
	}
}

// next takes the oldest queued batch (nil when the queue is empty) and the number of messages
// dropped since the last call.
func (s *feedSub) next() (*feedBatch, int) {
	s.mu.Lock()
	defer s.mu.Unlock()
	skipped := s.skipped
	s.skipped = 0
	if len(s.queue) == 0 {
		return nil, skipped
	}
	b := s.queue[0]
	s.queue[0] = nil
	s.queue = s.queue[1:]
	s.bytes -= b.bytes
	if len(s.queue) > 0 {
		select {
		case s.ready <- struct{}{}:
		default:
		}
	}
	return b, skipped
}
