/*
 * Makes one GnuTLS client session per connection attempt and reports what its handshake agreed on
 * or refused. The constructor checks the server name first, then takes the trusted roots from a
 * store shared by the whole process, then sets up the session; a step that fails throws and leaves
 * no session behind. The store holds one set of roots at a time under a mutex, and reference
 * counting lets a session outlive a switch to other roots.
 */
#include "quic_tls.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "quic_error.hpp"
#include "url_parts.hpp"

namespace tickdeck {
namespace {

void check(int rc, const char* step) {
    if (rc < 0) throw QuicError(std::string(step) + ": " + gnutls_strerror(rc));
}

}  // namespace

bool is_valid_dns_name(std::string_view name) {
    // One dot goes, no more: "host.." still ends in an empty label and is refused below, and "."
    // alone becomes empty.
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    bool all_digits = true;
    std::size_t start = 0;
    while (true) {
        auto end = std::min(name.find('.', start), name.size());
        auto label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        all_digits = true;
        for (char c : label) {
            bool digit = c >= '0' && c <= '9';
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!digit && !letter && c != '-' && c != '_') return false;
            all_digits = all_digits && digit;
        }
        if (end == name.size()) break;
        start = end + 1;
    }
    return !all_digits;
}

// An error code from one source is left out of the sum instead of lowering it, so the roots of the
// others still count; 0 means that nothing was loaded.
int load_trust_roots(gnutls_certificate_credentials_t credentials, const TrustRoots& roots) {
    int loaded = 0;
    // Each call returns the number of certificates it loaded, or a negative error.
    if (!roots.file.empty()) {
        int n = gnutls_certificate_set_x509_trust_file(credentials, roots.file.c_str(),
                                                       GNUTLS_X509_FMT_PEM);
        if (n > 0) loaded += n;
    }
    for (const auto& dir : roots.dirs()) {
        int n =
            gnutls_certificate_set_x509_trust_dir(credentials, dir.c_str(), GNUTLS_X509_FMT_PEM);
        if (n > 0) loaded += n;
    }
    return loaded;
}

namespace {

// The credentials of the roots last asked for. Never destroyed: a feed attempt may still be
// running on a worker thread while the process exits.
struct SharedCredentials {
    std::mutex mutex;
    TrustRoots roots;
    std::shared_ptr<gnutls_certificate_credentials_st> credentials;
};

SharedCredentials& shared_credentials() {
    static auto* shared = new SharedCredentials;
    return *shared;
}

}  // namespace

std::shared_ptr<gnutls_certificate_credentials_st> trusted_credentials(const TrustRoots& roots) {
    auto& shared = shared_credentials();
    // Held while the roots are read too, so sessions made at the same time wait for one load and
    // share it.
    std::lock_guard lock(shared.mutex);
    // Before the first load `roots` is merely default-made and could equal the roots asked for,
    // hence the null test.
    if (shared.credentials && shared.roots == roots) return shared.credentials;
    gnutls_certificate_credentials_t raw = nullptr;
    check(gnutls_certificate_allocate_credentials(&raw), "gnutls_certificate_allocate_credentials");
    std::shared_ptr<gnutls_certificate_credentials_st> credentials(
        raw, gnutls_certificate_free_credentials);
    if (load_trust_roots(raw, roots) <= 0)
        throw QuicError("no trusted root certificate could be loaded");
    // Reached only after a load that gave something: a failed one leaves the earlier pair in
    // place.
    shared.roots = roots;
    shared.credentials = credentials;  // sessions still using the previous ones keep them
    return credentials;
}

QuicTlsSession::QuicTlsSession(const std::string& server_name, const TrustRoots& roots)
    : server_name_(server_name) {
    if (!is_ip_literal(server_name_) && !is_valid_dns_name(server_name_))
        throw QuicError("invalid server name '" + server_name_ + "'");
    credentials_ = trusted_credentials(roots);
    // The destructor does not run when the constructor throws, so the session is freed here;
    // `credentials_` is a finished member and releases itself.
    try {
        check(gnutls_init(&session_, GNUTLS_CLIENT), "gnutls_init");

        // Must live until the message below is built, since `error_at` points into it.
        std::string priority(quic_tls_priority);
        const char* error_at = nullptr;
        int rc = gnutls_priority_set_direct(session_, priority.c_str(), &error_at);
        if (rc < 0) {
            throw QuicError(std::string("gnutls_priority_set_direct: ") + gnutls_strerror(rc) +
                            " at '" + (error_at ? error_at : "") + "'");
        }
        check(gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_.get()),
              "gnutls_credentials_set");

        gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(quic_alpn.data())),
                            static_cast<unsigned>(quic_alpn.size())};
        check(gnutls_alpn_set_protocols(session_, &alpn, 1, GNUTLS_ALPN_MANDATORY),
              "gnutls_alpn_set_protocols");

        if (!is_ip_literal(server_name_)) {
            check(gnutls_server_name_set(session_, GNUTLS_NAME_DNS, server_name_.data(),
                                         server_name_.size()),
                  "gnutls_server_name_set");
        }
        // Verifies the chain and the name during the handshake, which fails otherwise.
        gnutls_session_set_verify_cert(session_, server_name_.c_str(), 0);
    } catch (...) {
        if (session_) gnutls_deinit(session_);
        throw;
    }
}

// The session goes before the credentials it uses.
QuicTlsSession::~QuicTlsSession() {
    gnutls_deinit(session_);
}

std::string QuicTlsSession::selected_alpn() const {
    gnutls_datum_t selected{};
    // `selected` points into the session's memory, so the name is copied out below.
    if (gnutls_alpn_get_selected_protocol(session_, &selected) != 0 || !selected.data) return {};
    return std::string(reinterpret_cast<const char*>(selected.data), selected.size);
}

std::string QuicTlsSession::verification_failure() const {
    unsigned status = gnutls_session_get_verify_cert_status(session_);
    if (status == 0) return {};
    gnutls_datum_t text{};
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) < 0)
        return "certificate verification failed";
    // GnuTLS leaves this text to the caller to free, so it is copied first.
    std::string out(reinterpret_cast<const char*>(text.data), text.size);
    gnutls_free(text.data);
    return out;
}

}  // namespace tickdeck
