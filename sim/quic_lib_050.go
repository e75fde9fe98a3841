//go:build quicgo050

// The QUIC library as Debian 13: quic-go 0.50, imported as github.com/quic-go/quic-go.
// Its twin quic_lib_029.go serves the other release; scripts/build-sim picks one by the import path
// installed. Everything else names the library through these.
package main

import (
	"crypto/tls"
	"net"
	"time"

	quic "github.com/quic-go/quic-go"
)

type (
	quicConn        = quic.Connection
	quicListener    = *quic.Listener
	quicSendStream  = quic.SendStream
	quicStreamError = quic.StreamError
	quicAppError    = quic.ApplicationError
	quicIdleError   = quic.IdleTimeoutError
)

// quicListen serves QUIC version 1 alone on pc.
func quicListen(pc net.PacketConn, tlsConf *tls.Config, idle time.Duration) (quicListener, error) {
	return quic.Listen(pc, tlsConf, &quic.Config{Versions: []quic.Version{quic.Version1}, MaxIdleTimeout: idle})
}
