//go:build quicgo050

// The QUIC library as Debian 13 packages it: quic-go 0.50, imported as github.com/quic-go/quic-go.
// Its twin quic_lib_029.go serves the other release; scripts/build-sim picks one by the import path
// installed. Everything else names the library through these.
package main

import (
	"context"
	"crypto/tls"
	"net"
	"time"

	quic "github.com/quic-go/quic-go"
	"github.com/quic-go/quic-go/logging"
)

type (
	quicConn        = quic.Connection
	quicListener    = *quic.Listener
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
	tracer := func(ctx context.Context, _ logging.Perspective, _ quic.ConnectionID) *logging.ConnectionTracer {
		id := quicTracingID(ctx)
		return &logging.ConnectionTracer{
			SentShortHeaderPacket: func(_ *logging.ShortHeader, _ logging.ByteCount, _ logging.ECN, _ *logging.AckFrame, frames []logging.Frame) {
				reportEnds(id, frames, onEnd)
			},
		}
	}
	return quic.Listen(pc, tlsConf, &quic.Config{Versions: []quic.Version{quic.Version1}, MaxIdleTimeout: idle, Tracer: tracer})
}

// quicConnID names a connection as onEnd names it.
func quicConnID(c quicConn) uint64 { return quicTracingID(c.Context()) }

func quicTracingID(ctx context.Context) uint64 {
	id, _ := ctx.Value(quic.ConnectionTracingKey).(quic.ConnectionTracingID)
	return uint64(id)
}
