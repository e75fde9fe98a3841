package main

import (
	"errors"
	"math/rand"
	"net"
	"sync"
	"syscall"
	"time"
)

// feedSocket is the QUIC server's UDP socket. For a muted peer address it drops every packet
// both ways, so that one connection goes silent (not even ACKs) while the others carry on. For a
// peer address that a fault watches while it writes, it keeps how many datagrams went to it and
// when the last one left, so that the fault can tell when what it wrote has left the server;
// with a loss rate it drops that share of them, chosen from the seed. The handshake, the
// authentication and the close are never lost, and what the library resends once the fault's
// writes are over goes through.
type feedSocket struct {
	net.PacketConn
	mu    sync.Mutex
	muted map[string]bool
	sent  map[string]sentRecord // of the watched addresses
	loss  float64
	dice  *rand.Rand
}

// sentRecord is what went to one peer address.
type sentRecord struct {
	datagrams uint64
	last      time.Time
}

func newFeedSocket(pc net.PacketConn, loss float64, seed int64) *feedSocket {
	return &feedSocket{PacketConn: pc, muted: map[string]bool{}, sent: map[string]sentRecord{}, loss: loss,
		dice: rand.New(rand.NewSource(seed))}
}

func (c *feedSocket) setMuted(addr net.Addr, on bool) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if on {
		c.muted[addr.String()] = true
	} else {
		delete(c.muted, addr.String())
	}
}

func (c *feedSocket) isMuted(addr net.Addr) bool {
	c.mu.Lock()
	defer c.mu.Unlock()
	return addr != nil && c.muted[addr.String()]
}

// watch starts or ends the record of what goes to addr.
func (c *feedSocket) watch(addr net.Addr, on bool) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if on {
		c.sent[addr.String()] = sentRecord{}
	} else {
		delete(c.sent, addr.String())
	}
}

// sentTo is the record of what went to a watched addr since its watch began.
func (c *feedSocket) sentTo(addr net.Addr) (sentRecord, bool) {
	c.mu.Lock()
	defer c.mu.Unlock()
	r, ok := c.sent[addr.String()]
	return r, ok
}

func (c *feedSocket) ReadFrom(p []byte) (int, net.Addr, error) {
	for {
		n, addr, err := c.PacketConn.ReadFrom(p)
		if err != nil || !c.isMuted(addr) {
			return n, addr, err
		}
	}
}

func (c *feedSocket) WriteTo(p []byte, addr net.Addr) (int, error) {
	key := addr.String()
	c.mu.Lock()
	_, watched := c.sent[key]
	drop := c.muted[key] || (watched && c.loss > 0 && c.dice.Float64() < c.loss)
	c.mu.Unlock()
	if drop {
		return len(p), nil
	}
	n, err := c.PacketConn.WriteTo(p, addr)
	c.mu.Lock()
	if r, ok := c.sent[key]; ok {
		c.sent[key] = sentRecord{r.datagrams + 1, time.Now()}
	}
	c.mu.Unlock()
	return n, err
}

// SetReadBuffer, SetWriteBuffer and SyscallConn let the QUIC library size the socket's buffers.
func (c *feedSocket) SetReadBuffer(n int) error {
	if u, ok := c.PacketConn.(*net.UDPConn); ok {
		return u.SetReadBuffer(n)
	}
	return errors.New("not a UDP socket")
}

func (c *feedSocket) SetWriteBuffer(n int) error {
	if u, ok := c.PacketConn.(*net.UDPConn); ok {
		return u.SetWriteBuffer(n)
	}
	return errors.New("not a UDP socket")
}

func (c *feedSocket) SyscallConn() (syscall.RawConn, error) {
	if u, ok := c.PacketConn.(*net.UDPConn); ok {
		return u.SyscallConn()
	}
	return nil, errors.New("not a UDP socket")
}
