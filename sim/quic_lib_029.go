//go:build !quicgo050

// The QUIC library as Debian 12 packages it: quic-go 0.29, imported as
// github.com/lucas-clemente/quic-go.
// Its twin quic_lib_050.go serves the other release; scripts/build-sim picks one by the import path
// installed. Everything else names the library through these.
package main

import (
	"context"
	"crypto/tls"
	"net"
	"time"

	quic "github.com/lucas-clemente/quic-go"
	"github.com/lucas-clemente/quic-go/logging"
)

type (
	quicConn        = quic.Connection
	quicListener    = quic.Listener
	quicSendStream  = quic.SendStream
	quicStreamError = quic.StreamError
	quicAppError    = quic.ApplicationError
	quicIdleError   = quic.IdleTimeoutError
	// The frames of a sent packet, as the library reports them.
	quicSentFrame  = logging.Frame
	quicSentStream = logging.StreamFrame
)

// quicListen serves QUIC version 1 alone on pc. onEnd is told of every packet that ends a
// stream (a STREAM frame with FIN), as the connection hands it to the socket.
func quicListen(pc net.PacketConn, tlsConf *tls.Config, idle time.Duration, onEnd func(conn uint64, stream int64)) (quicListener, error) {
	return quic.Listen(pc, tlsConf, &quic.Config{Versions: []quic.VersionNumber{quic.Version1}, MaxIdleTimeout: idle,
		Tracer: endTracers{onEnd: onEnd}})
}

// quicConnID names a connection as onEnd names it.
func quicConnID(c quicConn) uint64 {
	id, _ := c.Context().Value(quic.ConnectionTracingKey).(uint64)
	return id
}

// endTracers gives each connection a tracer that reports the ends of its streams.
type endTracers struct {
	logging.NullTracer
	onEnd func(conn uint64, stream int64)
}

func (t endTracers) TracerForConnection(ctx context.Context, _ logging.Perspective, _ logging.ConnectionID) logging.ConnectionTracer {
	id, _ := ctx.Value(quic.ConnectionTracingKey).(uint64)
	return endTracer{conn: id, onEnd: t.onEnd}
}

type endTracer struct {
	logging.NullConnectionTracer
	conn  uint64
	onEnd func(conn uint64, stream int64)
}

func (t endTracer) SentPacket(_ *logging.ExtendedHeader, _ logging.ByteCount, _ *logging.AckFrame, frames []logging.Frame) {
	reportEnds(t.conn, frames, t.onEnd)
}
