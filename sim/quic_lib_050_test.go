//go:build quicgo050

package main

import (
	"context"
	"crypto/tls"

	quic "github.com/quic-go/quic-go"
)

// The client side of the QUIC library, for the tests (see quic_lib_050.go).
type (
	quicConfig = quic.Config
	quicStream = quic.Stream
)

func quicDial(ctx context.Context, addr string, tlsConf *tls.Config, conf *quicConfig) (quicConn, error) {
	return quic.DialAddr(ctx, addr, tlsConf, conf)
}
