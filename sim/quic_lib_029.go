//go:build !quicgo050

// The QUIC library as Debian 12: quic-go 0.29, imported as github.com/lucas-clemente/quic-go.
// Its twin quic_lib_050.go serves the other release; scripts/build-sim picks one by the import path
// installed. Everything else names the library through these.
package main

import (
	"crypto/tls"
	"net"
	"time"

	quic "github.com/lucas-clemente/quic-go"
)

type (
	quicConn        = quic.Connection
	quicListener    = quic.Listener
	quicSendStream  = quic.SendStream
	quicStreamError = quic.StreamError
	quicAppError    = quic.ApplicationError
	quicIdleError   = quic.IdleTimeoutError
)

// quicListen serves QUIC version 1 alone on pc.
func quicListen(pc net.PacketConn, tlsConf *tls.Config, idle time.Duration) (quicListener, error) {
	return quic.Listen(pc, tlsConf, &quic.Config{Versions: []quic.VersionNumber{quic.Version1}, MaxIdleTimeout: idle})
}
