// A self-signed test CA certificate, made with GnuTLS, for the QUIC client tests.
#pragma once

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <stdexcept>
#include <string>

namespace tickdeck::testing {

// A self-signed CA certificate in PEM, made with GnuTLS.
inline std::string make_ca_pem(const std::string& common_name) {
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_crt_t crt = nullptr;
    gnutls_x509_privkey_init(&key);
    gnutls_x509_crt_init(&crt);
    if (gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                     GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0) < 0)
        throw std::runtime_error("key generation failed");
    // The serial is the same on every call, so two certificates made here are told apart by their
    // key and by the name the caller gives.
    unsigned char serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::string dn = "CN=" + common_name;
    gnutls_x509_crt_set_version(crt, 3);
    gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
    // Starting a minute in the past keeps the certificate valid for a check whose clock runs
    // slightly behind.
    gnutls_x509_crt_set_activation_time(crt, std::time(nullptr) - 60);
    gnutls_x509_crt_set_expiration_time(crt, std::time(nullptr) + 3600);
    gnutls_x509_crt_set_dn(crt, dn.c_str(), nullptr);
    gnutls_x509_crt_set_key(crt, key);
    gnutls_x509_crt_set_basic_constraints(crt, 1, -1);
    gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_KEY_CERT_SIGN);
    // Passing crt as its own issuer makes it self-signed. The signature covers the fields set
    // above, so this has to come after them.
    if (gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0) < 0)
        throw std::runtime_error("signing failed");
    gnutls_datum_t pem{};
    gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &pem);
    // GnuTLS allocated the PEM buffer, so it is copied by its size and then released with
    // gnutls_free.
    std::string out(reinterpret_cast<const char*>(pem.data), pem.size);
    gnutls_free(pem.data);
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
    return out;
}

}  // namespace tickdeck::testing
