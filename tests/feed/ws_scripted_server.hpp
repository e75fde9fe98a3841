// A WebSocket server played by hand on a loopback socket, for the reader's tests. It takes the
// client's opening handshake, then writes exactly the bytes it is given, in the writes it is
// given, and ends the connection as it is told. Over TLS its side runs on OpenSSL over memory
// buffers: each record holds what the test puts in it, and the test decides where the records
// fall in the writes. The certificate names 127.0.0.1, signed by a test root that the process
// trusts through SSL_CERT_FILE.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "quic_test_support.hpp"

namespace tickdeck::testing {

namespace ws_opcode {
inline constexpr std::uint8_t continuation = 0, text = 1, close = 8, ping = 9;
}

// One WebSocket frame as a server sends it: never masked, the shortest length encoding.
inline std::string ws_frame(std::uint8_t opcode, std::string_view payload, bool fin = true) {
    std::string frame(1, char((fin ? 0x80 : 0) | opcode));
    const std::uint64_t n = payload.size();
    if (n < 126) {
        frame += char(n);
    } else if (n < 65536) {
        frame += char(126);
        for (int shift = 8; shift >= 0; shift -= 8) frame += char(n >> shift & 0xff);
    } else {
        frame += char(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += char(n >> shift & 0xff);
    }
    frame += payload;
    return frame;
}

// A test root and a server certificate for 127.0.0.1 that it signed, made once per process; the
// root is written to a file that SSL_CERT_FILE names (and SSL_CERT_DIR is emptied), so the client
// trusts it and nothing else.
class TestPki {
public:
    static const TestPki& get() {
        static const TestPki pki;
        return pki;
    }
    X509* server_cert() const { return server_cert_.get(); }
    EVP_PKEY* server_key() const { return server_key_.get(); }

private:
    using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

    TestPki() {
        Key root_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
        if (!root_key || !server_key_) throw std::runtime_error("key generation failed");
        Cert root = make_cert(root_key.get(), "tickdeck test root", nullptr, root_key.get(),
                              {{NID_basic_constraints, "critical,CA:TRUE"},
                               {NID_key_usage, "critical,keyCertSign"},
                               {NID_subject_key_identifier, "hash"}});
        server_cert_ = make_cert(server_key_.get(), "127.0.0.1", root.get(), root_key.get(),
                                 {{NID_basic_constraints, "critical,CA:FALSE"},
                                  {NID_key_usage, "critical,digitalSignature"},
                                  {NID_ext_key_usage, "serverAuth"},
                                  {NID_subject_alt_name, "IP:127.0.0.1"},
                                  {NID_subject_key_identifier, "hash"},
                                  {NID_authority_key_identifier, "keyid:always"}});

        BIO* pem = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(pem, root.get());
        char* data = nullptr;
        const long size = BIO_get_mem_data(pem, &data);
        const auto file = dir_.path() / "root.pem";
        std::ofstream(file) << std::string_view(data, std::size_t(size));
        BIO_free(pem);
        ::setenv(X509_get_default_cert_file_env(), file.c_str(), 1);
        ::setenv(X509_get_default_cert_dir_env(), "", 1);
    }

    struct Extension {
        int nid;
        const char* value;
    };

    static Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer,
                          EVP_PKEY* issuer_key, std::initializer_list<Extension> extensions) {
        Cert cert(X509_new(), X509_free);
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), issuer == nullptr ? 1 : 2);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
        X509_set_pubkey(cert.get(), key);
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
        X509_set_issuer_name(cert.get(), issuer == nullptr ? name : X509_get_subject_name(issuer));
        for (const auto& e : extensions) {
            X509V3_CTX ctx;
            X509V3_set_ctx_nodb(&ctx);
            X509V3_set_ctx(&ctx, issuer == nullptr ? cert.get() : issuer, cert.get(), nullptr,
                           nullptr, 0);
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, e.nid, e.value);
            const bool added = ext != nullptr && X509_add_ext(cert.get(), ext, -1) == 1;
            X509_EXTENSION_free(ext);
            if (!added) throw std::runtime_error("cannot add a certificate extension");
        }
        if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0)
            throw std::runtime_error("signing failed");
        return cert;
    }

    TempDir dir_;
    Key server_key_{EVP_EC_gen("P-256"), EVP_PKEY_free};
    Cert server_cert_{nullptr, X509_free};
};

// One connection, served by the test's own thread: every wait for the client is bounded, and a
// client that has gone is not an error of the server (what it applied tells).
class ScriptedWsServer {
public:
    static constexpr auto patience = std::chrono::seconds(5);

    // Listens on 127.0.0.1, on a port the system chooses. Over TLS, the client started after
    // this trusts the server.
    explicit ScriptedWsServer(bool tls) : tls_(tls) {
        if (tls_) TestPki::get();
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on the loopback");
        port_ = ntohs(address.sin_port);
    }
    ~ScriptedWsServer() {
        if (ssl_ != nullptr) SSL_free(ssl_);  // frees its memory buffers too
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
        if (connection_ >= 0) ::close(connection_);
        ::close(listener_);
    }
    ScriptedWsServer(const ScriptedWsServer&) = delete;
    ScriptedWsServer& operator=(const ScriptedWsServer&) = delete;

    std::string url() const {
        return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + "/feed";
    }

    // Accepts the client's connection, completes the TLS handshake (at most TLS 1.2 when
    // `tls12`), reads the upgrade request and gives back the response that accepts it, to be
    // sent by the caller however it likes.
    std::string accept_upgrade(bool tls12) {
        wait_readable(listener_);
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection_ < 0) throw std::runtime_error("accept failed");
        const int one = 1;
        ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &one,
                     sizeof one);  // each write goes as it is
        if (tls_) handshake(tls12);

        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos) request += read_some();
        std::string lower = request;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        const std::string field = "\r\nsec-websocket-key:";
        const auto at = lower.find(field);
        if (at == std::string::npos)
            throw std::runtime_error("no Sec-WebSocket-Key in the request");
        const auto begin = request.find_first_not_of(' ', at + field.size());
        const std::string key = request.substr(begin, request.find("\r\n", begin) - begin);
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " +
               accept_key(key) + "\r\n\r\n";
    }

    // The bytes that carry `plain`: one TLS record holding it (at most 16 KiB), or the bytes
    // themselves.
    std::string seal(std::string_view plain) {
        if (!tls_) return std::string(plain);
        const int size = int(plain.size());
        if (plain.empty() || plain.size() > 16384 || SSL_write(ssl_, plain.data(), size) != size)
            throw std::runtime_error("cannot seal a record");
        return take_output();
    }
    // The TLS close_notify alert.
    std::string close_notify() {
        SSL_shutdown(ssl_);
        return take_output();
    }

    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the client has gone
            bytes.remove_prefix(std::size_t(n));
        }
    }
    // Ends the server's side of the stream (FIN); the client's may still send.
    void finish() { ::shutdown(connection_, SHUT_WR); }
    // Aborts the connection (RST). What the client's kernel has not yet taken would be thrown
    // away with the server's send queue: the reset waits until the client has it all, so every
    // byte written has reached the client.
    void reset() {
        const auto give_up = std::chrono::steady_clock::now() + patience;
        for (int queued = 1; ::ioctl(connection_, SIOCOUTQ, &queued) == 0 && queued > 0;) {
            if (std::chrono::steady_clock::now() > give_up) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const linger abort{1, 0};
        ::setsockopt(connection_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(std::exchange(connection_, -1));
    }

private:
    static void wait_readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        const int ms = int(std::chrono::milliseconds(patience).count());
        if (::poll(&p, 1, ms) != 1) throw std::runtime_error("the client did not come in time");
    }
    // What the client sent next: raw bytes, or over TLS the next plain bytes.
    std::string read_some() {
        char buffer[4096];
        if (!tls_) return std::string(buffer, read_socket(buffer, sizeof buffer));
        for (;;) {
            const int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n > 0) return std::string(buffer, std::size_t(n));
            if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ)
                throw std::runtime_error("TLS read failed");
            feed_tls();
        }
    }
    std::size_t read_socket(char* buffer, std::size_t size) {
        wait_readable(connection_);
        const ssize_t n = ::recv(connection_, buffer, size, 0);
        if (n <= 0) throw std::runtime_error("the client left during the handshake");
        return std::size_t(n);
    }
    void feed_tls() {
        char buffer[16384];
        BIO_write(SSL_get_rbio(ssl_), buffer, int(read_socket(buffer, sizeof buffer)));
    }
    std::string take_output() {
        BIO* out = SSL_get_wbio(ssl_);
        std::string bytes(std::size_t(BIO_ctrl_pending(out)), '\0');
        if (!bytes.empty()) BIO_read(out, bytes.data(), int(bytes.size()));
        return bytes;
    }

    void handshake(bool tls12) {
        const TestPki& pki = TestPki::get();
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, pki.server_cert()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx_, pki.server_key()) != 1)
            throw std::runtime_error("cannot make the server's TLS context");
        ssl_ = SSL_new(ctx_);
        if (tls12) SSL_set_max_proto_version(ssl_, TLS1_2_VERSION);
        SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_accept_state(ssl_);
        for (;;) {
            const int r = SSL_do_handshake(ssl_);
            write(take_output());
            if (r == 1) return;
            if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) {
                throw std::runtime_error(std::string("TLS handshake failed: ") +
                                         ERR_error_string(ERR_get_error(), nullptr));
            }
            feed_tls();
        }
    }

    static std::string accept_key(const std::string& key) {
        const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
        unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
        const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
        return std::string(reinterpret_cast<const char*>(encoded), std::size_t(n));
    }

    bool tls_;
    int listener_ = -1;
    int connection_ = -1;
    unsigned short port_ = 0;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

}  // namespace tickdeck::testing
