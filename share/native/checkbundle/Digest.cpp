// The digests through OpenSSL's libcrypto, on every system where it is linked.
#include "Digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace checkbundle {

struct Digest::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // This also runs when the constructor throws, since `state` is already built by then;
    // EVP_MD_CTX_free accepts the null of a failed allocation.
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {

const EVP_MD* algorithm(Digest::Kind kind) {
    switch (kind) {
        case Digest::Sha1:
            return EVP_sha1();
        case Digest::Sha384:
            return EVP_sha384();
        // Sha256 and Sha256Truncated both land here: the truncated kind is a full SHA-256 that
        // finish() cuts.
        default:
            return EVP_sha256();
    }
}

}  // namespace

size_t Digest::size(Kind kind) {
    switch (kind) {
        case Sha1:
        case Sha256Truncated:
            return 20;
        case Sha384:
            return 48;
        default:
            return 32;
    }
}

const char* Digest::name(Kind kind) {
    switch (kind) {
        case Sha1:
            return "SHA-1";
        case Sha256Truncated:
            return "SHA-256/20";
        case Sha384:
            return "SHA-384";
        default:
            return "SHA-256";
    }
}

Digest::Digest(Kind kind) : kind(kind), state(new State) {
    if (state->context == nullptr ||
        EVP_DigestInit_ex(state->context, algorithm(kind), nullptr) != 1) {
        throw std::runtime_error("libcrypto cannot start a digest");
    }
}

// Defined where State is complete: the header only declares it, and unique_ptr needs the whole
// type to delete it.
Digest::~Digest() = default;

void Digest::update(std::string_view bytes) {
    EVP_DigestUpdate(state->context, bytes.data(), bytes.size());
}

std::string Digest::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state->context, out, &length);
    // For Sha256Truncated libcrypto gives 32 bytes and size() 20, so the first 20 are kept; for
    // the other kinds both lengths agree.
    return std::string(reinterpret_cast<const char*>(out), std::min<size_t>(length, size(kind)));
}

}  // namespace checkbundle
