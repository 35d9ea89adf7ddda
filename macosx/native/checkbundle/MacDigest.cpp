// The digests through the system's CommonCrypto (part of libSystem), for a Mac build without
// libcrypto. Its functions are declared here: each takes its context as an opaque block, which
// is allocated here larger than any of them needs.
#include "Digest.h"

#include <cstdint>

extern "C" {
int CC_SHA1_Init(void* context);
int CC_SHA1_Update(void* context, const void* data, uint32_t length);
int CC_SHA1_Final(unsigned char* out, void* context);
int CC_SHA256_Init(void* context);
int CC_SHA256_Update(void* context, const void* data, uint32_t length);
int CC_SHA256_Final(unsigned char* out, void* context);
int CC_SHA384_Init(void* context);
int CC_SHA384_Update(void* context, const void* data, uint32_t length);
int CC_SHA384_Final(unsigned char* out, void* context);
}

namespace checkbundle {

struct Digest::State {
    alignas(16) unsigned char context[512];
};

size_t Digest::size(Kind kind) {
    return kind == Sha1 || kind == Sha256Truncated ? 20 : kind == Sha384 ? 48 : 32;
}

const char* Digest::name(Kind kind) {
    return kind == Sha1              ? "SHA-1"
           : kind == Sha256Truncated ? "SHA-256/20"
           : kind == Sha384          ? "SHA-384"
                                     : "SHA-256";
}

Digest::Digest(Kind kind) : kind(kind), state(new State) {
    if (kind == Sha1) {
        CC_SHA1_Init(state->context);
    } else if (kind == Sha384) {
        CC_SHA384_Init(state->context);
    } else {
        CC_SHA256_Init(state->context);
    }
}

Digest::~Digest() = default;

void Digest::update(std::string_view bytes) {
    // The length is 32 bits wide: large pieces go in several calls.
    while (!bytes.empty()) {
        const uint32_t length = bytes.size() > (1u << 30) ? 1u << 30 : uint32_t(bytes.size());
        if (kind == Sha1) {
            CC_SHA1_Update(state->context, bytes.data(), length);
        } else if (kind == Sha384) {
            CC_SHA384_Update(state->context, bytes.data(), length);
        } else {
            CC_SHA256_Update(state->context, bytes.data(), length);
        }
        bytes.remove_prefix(length);
    }
}

std::string Digest::finish() {
    unsigned char out[64];
    if (kind == Sha1) {
        CC_SHA1_Final(out, state->context);
    } else if (kind == Sha384) {
        CC_SHA384_Final(out, state->context);
    } else {
        CC_SHA256_Final(out, state->context);
    }
    return std::string(reinterpret_cast<const char*>(out), size(kind));
}

}  // namespace checkbundle
