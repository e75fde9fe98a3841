package main

import (
	"errors"
	"fmt"
	"net"
	"strconv"
	"sync"
	"syscall"
)

// A listen address whose host is "localhost" is served on both loopback addresses, 127.0.0.1
// and ::1, on one port: a client reaches the simulator whichever of the two its resolver gives
// first (a standard hosts file maps localhost to both). The ready line then shows
// "localhost:PORT".

// loopbackPortTries bounds the search for a port that is free on both loopback addresses.
const loopbackPortTries = 20

// localhostPort returns the port of a "localhost:PORT" listen address.
func localhostPort(addr string) (string, bool) {
	host, port, err := net.SplitHostPort(addr)
	return port, err == nil && host == "localhost"
}

// listenLoopbacks opens listen("127.0.0.1:P") and listen("[::1]:P") on one port P; with port
// "0", P is the port the first one gets, tried again where ::1 has it taken. ::1 is left out
// on a machine without an IPv6 loopback.
func listenLoopbacks[T interface{ Close() error }](port string, listen func(addr string) (T, error),
	portOf func(T) int) ([]T, error) {
	for try := 0; try < loopbackPortTries; try++ {
		v4, err := listen(net.JoinHostPort("127.0.0.1", port))
		if err != nil {
			return nil, err
		}
		p := strconv.Itoa(portOf(v4))
		v6, err := listen(net.JoinHostPort("::1", p))
		switch {
		case err == nil:
			return []T{v4, v6}, nil
		case errors.Is(err, syscall.EADDRNOTAVAIL) || errors.Is(err, syscall.EAFNOSUPPORT):
			return []T{v4}, nil
		case errors.Is(err, syscall.EADDRINUSE) && port == "0":
			v4.Close()
			continue
		default:
			v4.Close()
			return nil, err
		}
	}
	return nil, fmt.Errorf("no port free on both 127.0.0.1 and ::1 after %d tries", loopbackPortTries)
}

// localhostAddr is the address shown for listeners on both loopback addresses.
type localhostAddr struct {
	network string
	port    int
}

func (a localhostAddr) Network() string { return a.network }
func (a localhostAddr) String() string  { return net.JoinHostPort("localhost", strconv.Itoa(a.port)) }

// mergedListener accepts from several TCP listeners as one.
type mergedListener struct {
	lns    []net.Listener
	addr   net.Addr
	conns  chan net.Conn
	done   chan struct{}
	closed sync.Once
}

type acceptResult struct {
	conn net.Conn
	err  error
}

func mergeListeners(lns []net.Listener, addr net.Addr) *mergedListener {
	m := &mergedListener{lns: lns, addr: addr, conns: make(chan net.Conn), done: make(chan struct{})}
	for _, ln := range lns {
		go func(ln net.Listener) {
			for {
				c, err := ln.Accept()
				if err != nil {
					return
				}
				select {
				case m.conns <- c:
				case <-m.done:
					c.Close()
					return
				}
			}
		}(ln)
	}
	return m
}

func (m *mergedListener) Accept() (net.Conn, error) {
	select {
	case c := <-m.conns:
		return c, nil
	case <-m.done:
		return nil, net.ErrClosed
	}
}

func (m *mergedListener) Close() error {
	m.closed.Do(func() {
		close(m.done)
		for _, ln := range m.lns {
			ln.Close()
		}
	})
	return nil
}

func (m *mergedListener) Addr() net.Addr { return m.addr }

// listenTCP listens on addr, or on both loopback addresses for a "localhost:PORT" address.
func listenTCP(addr string) (net.Listener, error) {
	port, ok := localhostPort(addr)
	if !ok {
		return net.Listen("tcp", addr)
	}
	lns, err := listenLoopbacks(port, func(a string) (net.Listener, error) { return net.Listen("tcp", a) },
		func(l net.Listener) int { return l.Addr().(*net.TCPAddr).Port })
	if err != nil {
		return nil, err
	}
	return mergeListeners(lns, localhostAddr{"tcp", lns[0].Addr().(*net.TCPAddr).Port}), nil
}

// listenUDP opens the UDP sockets for addr: one, or one on each loopback address for a
// "localhost:PORT" address. The shown address names "localhost" in that case.
func listenUDP(addr string) ([]net.PacketConn, string, error) {
	port, ok := localhostPort(addr)
	if !ok {
		pc, err := net.ListenPacket("udp", addr)
		if err != nil {
			return nil, "", err
		}
		return []net.PacketConn{pc}, pc.LocalAddr().String(), nil
	}
	pcs, err := listenLoopbacks(port, func(a string) (net.PacketConn, error) { return net.ListenPacket("udp", a) },
		func(pc net.PacketConn) int { return pc.LocalAddr().(*net.UDPAddr).Port })
	if err != nil {
		return nil, "", err
	}
	return pcs, localhostAddr{"udp", pcs[0].LocalAddr().(*net.UDPAddr).Port}.String(), nil
}
