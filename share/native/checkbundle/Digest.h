// The hashes of code signatures (SHA-1, SHA-256 and SHA-384), computed by the platform's
// cryptographic library, fed in pieces so that a large file is hashed as it is read.
#ifndef SHARE_NATIVE_CHECKBUNDLE_DIGEST_H_
#define SHARE_NATIVE_CHECKBUNDLE_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace checkbundle {

class Digest {
  public:
    // The hash types of a code directory, by their number there.
    enum Kind : uint8_t { Sha1 = 1, Sha256 = 2, Sha256Truncated = 3, Sha384 = 4 };

    // Whether `type` is one of the kinds above.
    static bool known(uint8_t type) { return type >= Sha1 && type <= Sha384; }
    // The bytes a code directory stores: 20, 32, 20 or 48.
    static size_t size(Kind kind);
    // "SHA-1", "SHA-256", "SHA-256/20", "SHA-384".
    static const char* name(Kind kind);

    explicit Digest(Kind kind);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(std::string_view bytes);
    // The hash of everything fed so far, `size(kind)` bytes; the object is then spent.
    std::string finish();

    static std::string of(Kind kind, std::string_view bytes) {
        Digest digest(kind);
        digest.update(bytes);
        return digest.finish();
    }

  private:
    struct State;
    Kind kind;
    std::unique_ptr<State> state;
};

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_DIGEST_H_
