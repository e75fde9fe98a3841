// The TLS side of one QUIC connection attempt: a GnuTLS client session, made anew for every
// attempt so that nothing (no ticket, no token) carries over, and the trusted roots it
// verifies against, read once for the process.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gnutls/gnutls.h>

#include "trust_store.hpp"

namespace tickdeck {

// The one application protocol offered.
inline constexpr std::string_view quic_alpn = "vantrel-scanner";

// TLS 1.3 only with the library's default ciphers and groups; the signature schemes
// offered in this order: RSA PKCS#1 SHA-256/384/512, ECDSA P-256/P-384/P-521, RSA-PSS
// (RSAE) SHA-256/384/512, Ed25519, Ed448; no middlebox compatibility mode (RFC 9001 8.4).
inline constexpr std::string_view quic_tls_priority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-SIGN-ALL:"
    "+SIGN-RSA-SHA256:+SIGN-RSA-SHA384:+SIGN-RSA-SHA512:"
    "+SIGN-ECDSA-SECP256R1-SHA256:+SIGN-ECDSA-SECP384R1-SHA384:+SIGN-ECDSA-SECP521R1-SHA512:"
    "+SIGN-RSA-PSS-RSAE-SHA256:+SIGN-RSA-PSS-RSAE-SHA384:+SIGN-RSA-PSS-RSAE-SHA512:"
    "+SIGN-EdDSA-Ed25519:+SIGN-EdDSA-Ed448:"
    "%DISABLE_TLS13_COMPAT_MODE";

// A GnuTLS client session and its certificate credentials. The session offers only
// quic_alpn (mandatory), sends the server name as SNI only when it is a host name (never
// an IP address, RFC 6066), and verifies the chain against `roots` and the certificate
// against the server name (an IP address is matched against the IP entries). No client
// certificate. The caller adds the QUIC transport (ngtcp2_crypto_gnutls).
class QuicTlsSession {
public:
    // Throws std::runtime_error naming the step that failed: a server name that is neither
    // an IP address nor a valid DNS name, no trusted root certificate in `roots`, a GnuTLS call.
    QuicTlsSession(const std::string& server_name, const TrustRoots& roots);
    ~QuicTlsSession();
    QuicTlsSession(const QuicTlsSession&) = delete;
    QuicTlsSession& operator=(const QuicTlsSession&) = delete;

    gnutls_session_t native() const { return session_; }

    // The protocol the server selected, empty when it selected none.
    std::string selected_alpn() const;

    // Why the server's certificate was refused, empty when it was not (or not yet checked).
    std::string verification_failure() const;

private:
    std::string server_name_;  // GnuTLS keeps a pointer to it for the session's life
    std::shared_ptr<gnutls_certificate_credentials_st> credentials_;
    gnutls_session_t session_ = nullptr;
};

// Whether `name` can be sent and matched as a DNS host name: at most 253 characters (one
// trailing dot allowed), labels of 1 to 63 letters, digits, hyphens or underscores that
// neither start nor end with a hyphen, and a last label that is not all digits.
bool is_valid_dns_name(std::string_view name);

// GnuTLS certificate credentials holding the trusted roots of `roots`, read once and shared
// by every session of the process: loaded at the first call and kept while later calls ask
// for the same roots; a call for other roots loads those and keeps them instead. Throws
// std::runtime_error when no root certificate can be loaded (nothing is kept then).
std::shared_ptr<gnutls_certificate_credentials_st> trusted_credentials(const TrustRoots& roots);

// Loads the trusted roots into `credentials`: the bundle file, then every directory.
// Returns the number of certificates loaded; a missing file or directory adds none.
int load_trust_roots(gnutls_certificate_credentials_t credentials, const TrustRoots& roots);

}  // namespace tickdeck
