//go:build !quicgo050

package main

import (
	"context"
	"crypto/tls"

	quic "github.com/lucas-clemente/quic-go"
)

// The client side of the QUIC library, for the tests (see quic_lib_029.go).
type (
	quicConfig = quic.Config
	quicStream = quic.Stream
)

func quicDial(ctx context.Context, addr string, tlsConf *tls.Config, conf *quicConfig) (quicConn, error) {
	return quic.DialAddrContext(ctx, addr, tlsConf, conf)
}
