/*
 * Makes X.509 certificates in memory with OpenSSL: a self-signed authority when a TestCa is built,
 * then a fresh key and certificate for each host name, signed with the authority's key. Both kinds
 * take the same path: a new P-256 key, subject and dates, issuer, extensions, signature, then PEM
 * text. The signature covers everything set before it, so it has to come after every other change.
 * A step that fails throws, and the unique_ptr owners free what was made so far.
 */
#include "tests/support/relay/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <vector>

namespace varnel_test {
namespace {

// Makes a deleter type out of an OpenSSL free function. The call's result is dropped, so BIO_free,
// which returns an int, fits as well as the void ones.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test CA: ") + what);
    }
}

Key fresh_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "no key");
    return key;
}

// A certificate for `key` named `common_name`, valid from an hour ago for a day, without issuer or signature.
Certificate unsigned_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
    // X.509 versions count from zero: 2 means version 3, the one that may carry extensions. The
    // times are offsets in seconds from now; the hour in the past keeps the certificate valid for
    // a peer whose clock runs slightly behind.
    Certificate cert(X509_new());
    check(cert != nullptr && X509_set_version(cert.get(), 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400) != nullptr &&
              X509_set_pubkey(cert.get(), key) == 1,
          "no certificate");
    const auto* name = reinterpret_cast<const unsigned char*>(common_name.c_str());
    // The first -1 measures the text up to its NUL, the second appends the entry. OpenSSL limits a
    // CN to 64 characters, so a longer host name fails here.
    check(X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC, name, -1, -1,
                                     0) == 1,
          "no subject");
    return cert;
}

void add_extensions(X509* cert, X509* issuer, const std::vector<std::pair<int, std::string>>& extensions) {
    X509V3_CTX context;
    // The "hash" and "keyid" values are worked out from this context: "hash" from the subject's
    // public key, "keyid" from the issuer's key identifier. Both must be set before this runs.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
        // X509_add_ext stores a copy, so the extension made here is still ours to free.
        check(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1, "no extension");
    }
}

std::string pem_of(X509* cert) {
    const Bio bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "no PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO; the string copies them before the BIO is freed on return.
    return {data, static_cast<std::size_t>(size)};
}

std::string pem_of(EVP_PKEY* key) {
    const Bio bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr &&
              PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "no PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return {data, static_cast<std::size_t>(size)};
}

} // namespace

struct TestCa::Keys {
    Key key;
    Certificate certificate;
};

TestCa::TestCa() : keys_(std::make_unique<Keys>()) {
    keys_->key = fresh_key();
    keys_->certificate = unsigned_certificate(keys_->key.get(), "Varnel Test CA", serial_++);
    X509* cert = keys_->certificate.get();
    // Issuer and subject are the same name, which makes this a root.
    check(X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1, "no issuer");
    add_extensions(cert, cert,
                   {{NID_basic_constraints, "critical,CA:TRUE"},
                    {NID_key_usage, "critical,keyCertSign,cRLSign"},
                    {NID_subject_key_identifier, "hash"}});
    // X509_sign returns the signature's size, so success is any positive number, not 1.
    check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "not signed");
    certificate_ = pem_of(cert);
}

TestCa::~TestCa() = default;

TestCa::Issued TestCa::issue(const std::string& host) {
    const Key key = fresh_key();
    const Certificate cert = unsigned_certificate(key.get(), host, serial_++);
    X509* issuer = keys_->certificate.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) == 1, "no issuer");
    // The host goes in as a DNS name, so a client that checks an IP address would not match it.
    // The authority's key identifier, set in the constructor, is what "keyid" copies.
    add_extensions(cert.get(), issuer,
                   {{NID_basic_constraints, "critical,CA:FALSE"},
                    {NID_key_usage, "critical,digitalSignature"},
                    {NID_ext_key_usage, "serverAuth"},
                    {NID_subject_alt_name, "DNS:" + host},
                    {NID_authority_key_identifier, "keyid"}});
    check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "not signed");
    return {.certificate = pem_of(cert.get()), .key = pem_of(key.get())};
}

} // namespace varnel_test
