package main

import (
	"context"
	"errors"
	"fmt"
	"sync"
	"time"
)

// The faults of a server that keeps to the protocol but uses it against its client: streams
// reset before their first byte (reset-empty), many large messages at once (big-burst), a
// stream left empty while later ones carry the feed (empty-stream), and streams written from
// the last to the first (far-ahead).

const (
	lateSym       = "ZZLATE" // the row written on the stream that empty-stream held empty
	maxResetCount = 100000
	maxBurstCount = 1000
	minBurstBytes = 512 // holds the update of any big-burst message
	// Streams that far-ahead opens before it writes any: they must fit the client's stream credit.
	maxFarAhead = 90
	// How long reset-empty and far-ahead wait for the client to allow one more stream.
	creditWait = 10 * time.Second
)

// burstSym is the symbol of the kth message of a big-burst: ZZBIG001, ZZBIG002, ...
func burstSym(k int) string { return fmt.Sprintf("ZZBIG%03d", k) }

// openWithin opens the next stream, waiting at most creditWait for the client's stream credit;
// a fault that waited longer logs that it is blocked after the streams it opened so far.
func (s *quicSession) openWithin(fault string, opened int) (quicSendStream, error) {
	ctx, cancel := context.WithTimeout(s.ctx, creditWait)
	defer cancel()
	st, err := s.conn.OpenUniStreamSync(ctx)
	if err != nil && s.ctx.Err() == nil && errors.Is(err, context.DeadlineExceeded) {
		logf("quic %s blocked after %d streams remote=%s", fault, opened, s.remote)
		return nil, fmt.Errorf("no stream credit for %v after %d streams", creditWait, opened)
	}
	return st, err
}

// sendResetEmpty opens -reset-count streams one after another and resets each (code 0) before
// writing any byte. Opening a stream sends nothing, so a RESET_STREAM of final size 0 is all the
// client ever sees of each. A client that does not give the credit of those streams back stops
// it at its stream limit. Counts as one message.
func (s *quicSession) sendResetEmpty() error {
	n := s.srv.cfg.resetCount
	s.watch(true)
	defer s.watch(false)
	var first, last int64
	for i := 0; i < n; i++ {
		st, err := s.openWithin("reset-empty", i)
		if err != nil {
			return err
		}
		st.CancelWrite(0)
		if i == 0 {
			first = int64(st.StreamID())
		}
		last = int64(st.StreamID())
	}
	logf("quic reset-empty reset %d streams (%d-%d) before any byte remote=%s", n, first, last, s.remote)
	return s.count()
}

// sendBigBurst writes -burst-count updates of -burst-bytes at once: the streams are opened in
// number order, each written whole and ended by a goroutine of its own as soon as it is open.
// Message k sets the row ZZBIG<k> with last price k. The whole burst must be written within
// quicWriteTimeout; a client whose windows stall it stops the fault there.
func (s *quicSession) sendBigBurst() error {
	cfg := s.srv.cfg
	n, size := cfg.burstCount, cfg.burstBytes
	s.watch(true)
	defer s.watch(false)
	start := time.Now()
	deadline := start.Add(quicWriteTimeout)
	ctx, cancel := context.WithDeadline(s.ctx, deadline)
	defer cancel()
	var wg sync.WaitGroup
	errs := make([]error, n)
	var first, last int64
	opened := 0
	var openErr error
	for k := 1; k <= n; k++ {
		st, err := s.conn.OpenUniStreamSync(ctx)
		if err != nil {
			openErr = err
			break
		}
		if k == 1 {
			first = int64(st.StreamID())
		}
		last = int64(st.StreamID())
		opened++
		wg.Add(1)
		go func(k int, st quicSendStream) {
			defer wg.Done()
			msg := paddedPricedProbe(burstSym(k), k, size)
			st.SetWriteDeadline(deadline)
			if _, err := st.Write(lengthPrefixed(msg, len(msg))); err != nil {
				errs[k-1] = err
				st.CancelWrite(0)
				return
			}
			st.Close()
		}(k, st)
	}
	wg.Wait()
	written, failure := 0, openErr
	for _, err := range errs[:opened] {
		if err == nil {
			written++
		} else if failure == nil {
			failure = err
		}
	}
	if failure != nil {
		logf("quic big-burst stopped after %d of %d updates written: %v remote=%s", written, n, failure, s.remote)
		return failure
	}
	logf("quic big-burst sent %d updates of %d bytes on streams %d-%d in %v remote=%s", n, size, first, last,
		time.Since(start).Round(time.Millisecond), s.remote)
	var limit error
	for k := 1; k <= n; k++ {
		if err := s.count(); err != nil {
			limit = err
		}
	}
	return limit
}

// sendEmptyStream opens a stream and writes nothing on it; the client learns of it from the
// later streams, which QUIC opens in number order. Then a sequence (see sequenceMessage) goes
// on the streams after it, -seq-gap apart, as usual. -empty-hold later the held stream gets a
// whole ZZLATE update, which a client that gave the stream up must never apply: if it stopped
// the stream, the write fails, as it should.
func (s *quicSession) sendEmptyStream() error {
	cfg := s.srv.cfg
	n := cfg.seqCount
	s.watch(true)
	defer s.watch(false)
	held, err := s.conn.OpenUniStreamSync(s.ctx)
	if err != nil {
		return err
	}
	heldID := int64(held.StreamID())
	var first, last int64
	var limit error
	for k := 1; k <= n; k++ {
		if k > 1 {
			time.Sleep(cfg.seqGap)
		}
		msg := sequenceMessage(k, n)
		id, err := s.sendStream(lengthPrefixed(msg, len(msg)))
		if errors.Is(err, errCloseAfter) {
			limit = err
		} else if err != nil {
			return err
		}
		if k == 1 {
			first = id
		}
		last = id
	}
	logf("quic empty-stream sequence of %d sent on streams %d-%d; stream %d still empty remote=%s", n, first, last,
		heldID, s.remote)
	select {
	case <-s.ctx.Done():
		return s.ctx.Err()
	case <-time.After(cfg.emptyHold):
	}
	late := probeUpdate(lateSym)
	held.SetWriteDeadline(time.Now().Add(quicWriteTimeout))
	_, werr := held.Write(lengthPrefixed(late, len(late)))
	var stopped *quicStreamError
	switch {
	case werr == nil:
		held.Close()
		logf("quic empty-stream late %s update written on stream %d remote=%s", lateSym, heldID, s.remote)
	case errors.As(werr, &stopped):
		logf("quic empty-stream stream %d stopped by the client (code %#x) before its late update remote=%s",
			heldID, uint64(stopped.ErrorCode), s.remote)
	case s.ctx.Err() != nil:
		return werr
	default:
		logf("quic empty-stream late update on stream %d failed: %v remote=%s", heldID, werr, s.remote)
		held.CancelWrite(0)
		return werr
	}
	if err := s.count(); err != nil {
		limit = err
	}
	return limit
}

// sendFarAhead opens the streams of a sequence of -seq-count messages (at most maxFarAhead) in
// number order without writing, then writes each whole from the last stream to the first,
// -seq-gap apart: message k on the kth stream, so that applied in stream order the sequence
// comes out right although the last stream's data arrives long before the first's.
func (s *quicSession) sendFarAhead() error {
	cfg := s.srv.cfg
	n := cfg.seqCount
	if n > maxFarAhead {
		n = maxFarAhead
	}
	s.watch(true)
	defer s.watch(false)
	streams := make([]quicSendStream, n)
	for i := range streams {
		st, err := s.openWithin("far-ahead", i)
		if err != nil {
			return err
		}
		streams[i] = st
	}
	var limit error
	for k := n; k >= 1; k-- {
		if k < n {
			time.Sleep(cfg.seqGap)
		}
		msg := sequenceMessage(k, n)
		if err := s.finish(streams[k-1], lengthPrefixed(msg, len(msg))); err != nil {
			return err
		}
		if err := s.count(); err != nil {
			limit = err
		}
	}
	logf("quic far-ahead messages 1-%d on streams %d-%d written from the last to the first remote=%s", n,
		streams[0].StreamID(), streams[n-1].StreamID(), s.remote)
	return limit
}
