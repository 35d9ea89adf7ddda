// The CMS, X.509 and RFC 3161 checks through OpenSSL's libcrypto; nothing of the cryptography is
// done here, only the choice of what to check and against what.
#include "CmsSignature.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>

#include "XmlPlist.h"

namespace checkbundle {

// Decides whether a detached CMS signature over given bytes holds, and reports the first failure
// as text. CmsSignature::verify decodes the message, lets verifySigner tie it to the content and
// to one certificate, picks the root to trust, and has verifyTimestamp fix the moment at which
// verifyChain judges the signer's certificate. The token passes through the same verifySigner and
// verifyChain, with its own content and usage. These helpers return an empty string for success
// and a reason otherwise. The signer and certificate pointers they hand around are borrowed from
// the message and the certificate stacks, which must outlive them.
const std::string_view CmsSignature::kAppleRootSha256(
    "\xb0\xb1\x73\x0e\xcb\xc7\xff\x45\x05\x14\x2c\x49\xf1\x29\x5e\x6e"
    "\xda\x6b\xca\xed\x7e\x2c\x68\xc5\xbe\x91\xb5\xa1\x10\x01\xf0\x24",
    32);

namespace {

// The pointer type picks the matching free function, so one unique_ptr alias serves these
// libcrypto types. Only what the caller owns may go in, such as the result of a new, d2i or get1
// call; a get0 result belongs to its parent and would be freed twice. A stack must own a reference
// to each certificate in it.
struct Free {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(TS_TST_INFO* p) const { TS_TST_INFO_free(p); }
    void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// Apple's certificate extensions, critical ones among them (the Developer ID marker), are all
// under this arc; other critical extensions OpenSSL does not know stay an error.
constexpr std::string_view kAppleExtensionArc = "1.2.840.113635.100.6.";
constexpr const char* kDeveloperIdApplication = "1.2.840.113635.100.6.1.13";
// The signed attributes that list the hashes of every code directory: DER, then a property list.
constexpr const char* kCodeDirectoryHashes = "1.2.840.113635.100.9.2";
constexpr const char* kCodeDirectoryHashList = "1.2.840.113635.100.9.1";
constexpr const char* kTimeStampToken = "1.2.840.113549.1.9.16.2.14";
// Far above a real signature's few certificates.
constexpr size_t kMaxDer = 1u << 20;

Owned<ASN1_OBJECT> oid(const char* text) { return Owned<ASN1_OBJECT>(OBJ_txt2obj(text, 1)); }

// OBJ_obj2txt returns the length it needed even when that exceeds the buffer, so a text of 128
// characters or more comes back empty instead of cut short. onlyAppleCritical then finds no
// matching prefix and refuses the extension.
std::string oidText(const ASN1_OBJECT* object) {
    char text[128];
    const int length = OBJ_obj2txt(text, sizeof(text), object, 1);
    return length > 0 && static_cast<size_t>(length) < sizeof(text) ? std::string(text)
                                                                    : std::string();
}

std::string bytes(const ASN1_STRING* s) {
    return s == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                      static_cast<size_t>(ASN1_STRING_length(s)));
}

// Takes the first entry of that kind in the subject, as UTF-8. An absent entry and one that cannot
// be converted both give an empty string.
std::string nameEntry(X509* cert, int nid) {
    const X509_NAME* name = X509_get_subject_name(cert);
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) {
        return std::string();
    }
    unsigned char* utf8 = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (length < 0) {
        return std::string();
    }
    std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return out;
}

// Returns the raw digest bytes, not hex, to compare directly with kAppleRootSha256; the empty
// string of a failure cannot equal it.
std::string sha256Of(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), md, &length) != 1) {
        return std::string();
    }
    return std::string(reinterpret_cast<char*>(md), length);
}

// Whether every critical extension of `cert` that OpenSSL does not handle is one of Apple's.
bool onlyAppleCritical(X509* cert) {
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        X509_EXTENSION* extension = X509_get_ext(cert, i);
        if (X509_EXTENSION_get_critical(extension) && !X509_supported_extension(extension) &&
            oidText(X509_EXTENSION_get_object(extension)).rfind(kAppleExtensionArc, 0) != 0) {
            return false;
        }
    }
    return true;
}

// X509_verify_cert passes ok as 0 for a problem, and returning 1 lets it go on. Only the
// unhandled-extension error is forgiven, and only when onlyAppleCritical accepts the whole
// certificate, since the error does not say which extension caused it. The stored error is reset
// so that a forgiven problem is not left behind as the result.
int acceptAppleExtensions(int ok, X509_STORE_CTX* context) {
    if (!ok && X509_STORE_CTX_get_error(context) == X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION &&
        onlyAppleCritical(X509_STORE_CTX_get_current_cert(context))) {
        X509_STORE_CTX_set_error(context, X509_V_OK);
        return 1;
    }
    return ok;
}

std::string timeText(int64_t t) {
    const time_t seconds = static_cast<time_t>(t);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// Verifies that `leaf` chains to `anchor` through `pool`, at time `at`, with the extended key
// usage `usage` where the leaf restricts its usage; the reason when it does not.
// `when` says what time `at` is, for the findings.
std::string verifyChain(X509* leaf, STACK_OF(X509) * pool, X509* anchor, bool partial, int64_t at,
                        const std::string& when, uint32_t usage) {
    Owned<X509_STORE> store(X509_STORE_new());
    Owned<X509_STORE_CTX> context(X509_STORE_CTX_new());
    // The anchor is the only certificate put in the store; those in `pool` merely help to build
    // the path and gain no trust from it.
    if (!store || !context || X509_STORE_add_cert(store.get(), anchor) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), leaf, pool) != 1) {
        return "libcrypto cannot set up a certificate check";
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(at));
    if (partial) {
        // Lets the chain end at an anchor that is not self-signed, such as an intermediate;
        // without the flag OpenSSL insists on a self-signed root.
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    }
    X509_STORE_CTX_set_verify_cb(context.get(), acceptAppleExtensions);
    if (X509_verify_cert(context.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(context.get());
        std::string why = X509_verify_cert_error_string(error);
        if (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID) {
            why += " " + when;
        }
        X509* where = X509_STORE_CTX_get_current_cert(context.get());
        const std::string name =
            where == nullptr ? std::string() : nameEntry(where, NID_commonName);
        return name.empty() ? why : why + " (" + name + ")";
    }
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    if (chain == nullptr || X509_cmp(sk_X509_value(chain, sk_X509_num(chain) - 1), anchor) != 0) {
        return "the chain does not end in the trusted root";
    }
    // A leaf without the extended key usage extension is unrestricted and passes; one that has it
    // must include the requested bit.
    if ((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) &&
        !(X509_get_extended_key_usage(leaf) & usage)) {
        return "the certificate " + nameEntry(leaf, NID_commonName) +
               " is not for this use (extended key usage)";
    }
    return std::string();
}

// The one signer of a SignedData message, its certificate found in `pool`, and the message
// digest of `content` checked: the reason when something does not hold.
std::string verifySigner(CMS_ContentInfo* cms, std::string_view content, STACK_OF(X509) * pool,
                         CMS_SignerInfo** signer, X509** cert) {
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
        return "not a CMS SignedData message";
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) {
        return "not exactly one signer";
    }
    *signer = sk_CMS_SignerInfo_value(signers, 0);
    *cert = nullptr;
    // CMS_SignerInfo_cert_cmp returns 0 for the certificate that the signer info identifies. The
    // pointer handed out is borrowed from `pool`.
    for (int i = 0; i < sk_X509_num(pool) && *cert == nullptr; ++i) {
        if (CMS_SignerInfo_cert_cmp(*signer, sk_X509_value(pool, i)) == 0) {
            *cert = sk_X509_value(pool, i);
        }
    }
    if (*cert == nullptr) {
        return "the signer's certificate is not in the message";
    }
    // Supplies the public key that CMS_SignerInfo_verify needs further down; without it that call
    // fails.
    CMS_SignerInfo_set1_signer_cert(*signer, *cert);
    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(*signer, nullptr, nullptr, &digestAlgorithm, nullptr);
    const ASN1_OBJECT* digestOid = nullptr;
    X509_ALGOR_get0(&digestOid, nullptr, nullptr, digestAlgorithm);
    const EVP_MD* md = EVP_get_digestbyobj(digestOid);
    // Position -3 asks for an attribute that occurs once and has a single value, so a duplicate
    // messageDigest gives null just as a missing one does.
    const ASN1_OCTET_STRING* stated =
        static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
            *signer, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    if (md == nullptr || stated == nullptr) {
        return "no message digest among the signed attributes";
    }
    unsigned char computed[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The signature covers the signed attributes, not the content directly. This comparison ties
    // the content to the attributes, and CMS_SignerInfo_verify ties the attributes to the key;
    // without either step the content would not be covered.
    if (EVP_Digest(content.data(), content.size(), computed, &length, md, nullptr) != 1 ||
        bytes(stated) != std::string(reinterpret_cast<char*>(computed), length)) {
        return "its message digest is not the hash of what it signs";
    }
    if (CMS_SignerInfo_verify(*signer) != 1) {
        return "its signature does not verify with the signer's key";
    }
    return std::string();
}

// The hashes that the signed attributes list for every code directory.
std::vector<std::string> listedHashes(CMS_SignerInfo* signer) {
    std::vector<std::string> out;
    const Owned<ASN1_OBJECT> full = oid(kCodeDirectoryHashes);
    const int at = CMS_signed_get_attr_by_OBJ(signer, full.get(), -1);
    // When this attribute is present its result is final, even if none of its values could be
    // read; the property list is consulted only when it is absent.
    if (at >= 0) {
        X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, at);
        for (int i = 0; i < X509_ATTRIBUTE_count(attribute); ++i) {
            // SEQUENCE { OBJECT IDENTIFIER hashAlgorithm, OCTET STRING hash }
            const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, i);
            if (value == nullptr || value->type != V_ASN1_SEQUENCE) {
                continue;
            }
            // The stored bytes of a SEQUENCE value include its own tag and length, so the outer
            // header is read first. ASN1_get_object moves p past a header, sets length to the size
            // of the body, and signals an error with 0x80, also when the body would run past the
            // limit given. A SHA-256 entry has 45 bytes of body: 11 for the identifier with its
            // header, then 34 for the hash with its header.
            const unsigned char* p = value->value.sequence->data;
            long length = 0;
            int tag = 0, cls = 0;
            const long total = value->value.sequence->length;
            if (ASN1_get_object(&p, &length, &tag, &cls, total) & 0x80 || tag != V_ASN1_SEQUENCE) {
                continue;
            }
            const unsigned char* end = p + length;
            if (ASN1_get_object(&p, &length, &tag, &cls, end - p) & 0x80 || tag != V_ASN1_OBJECT) {
                continue;
            }
            // The identifier is stepped over without being compared, so hashes of different
            // algorithms land in the same list. The test against `end` catches a sequence that
            // stops after its identifier.
            p += length;
            if (p >= end || ASN1_get_object(&p, &length, &tag, &cls, end - p) & 0x80 ||
                tag != V_ASN1_OCTET_STRING) {
                continue;
            }
            out.emplace_back(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
        }
        return out;
    }
    const Owned<ASN1_OBJECT> listed = oid(kCodeDirectoryHashList);
    const ASN1_OCTET_STRING* plist = static_cast<const ASN1_OCTET_STRING*>(
        CMS_signed_get0_data_by_OBJ(signer, listed.get(), -3, V_ASN1_OCTET_STRING));
    PlistValue root;
    std::string error;
    if (plist != nullptr && XmlPlist::parse(bytes(plist), root, error)) {
        const PlistValue* hashes = root.find("cdhashes");
        if (hashes != nullptr) {
            for (const PlistValue& hash : hashes->elements) {
                if (hash.type == PlistValue::Data) {
                    out.push_back(hash.text);
                }
            }
        }
    }
    return out;
}

// Checks the RFC 3161 token over `signature` (the main signer's signature value): its message
// imprint, its own signature, its signer's chain at its time. Sets `when` from it.
std::string verifyTimestamp(std::string_view tokenDer, const std::string& signature,
                            STACK_OF(X509) * pool, X509* anchor, bool partial, int64_t& when) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenDer.data());
    Owned<CMS_ContentInfo> token(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(tokenDer.size())));
    if (!token) {
        return "the timestamp cannot be read";
    }
    if (OBJ_obj2nid(CMS_get0_eContentType(token.get())) != NID_id_smime_ct_TSTInfo) {
        return "the timestamp holds no TSTInfo";
    }
    ASN1_OCTET_STRING** content = CMS_get0_content(token.get());
    if (content == nullptr || *content == nullptr) {
        return "the timestamp holds no TSTInfo";
    }
    const std::string tstDer = bytes(*content);
    Owned<STACK_OF(X509)> tokenCerts(CMS_get1_certs(token.get()));
    // Joins the certificates of the outer message and of the token, so that the token's signer and
    // its issuers may come from either. Each gets an extra reference because `all` releases one
    // per certificate when it is destroyed.
    Owned<STACK_OF(X509)> all(sk_X509_new_null());
    for (STACK_OF(X509) * from : {pool, tokenCerts.get()}) {
        for (int i = 0; from != nullptr && i < sk_X509_num(from); ++i) {
            X509* cert = sk_X509_value(from, i);
            X509_up_ref(cert);
            sk_X509_push(all.get(), cert);
        }
    }
    CMS_SignerInfo* signer = nullptr;
    X509* cert = nullptr;
    const std::string problem = verifySigner(token.get(), tstDer, all.get(), &signer, &cert);
    if (!problem.empty()) {
        return "the timestamp: " + problem;
    }
    const unsigned char* q = reinterpret_cast<const unsigned char*>(tstDer.data());
    Owned<TS_TST_INFO> info(d2i_TS_TST_INFO(nullptr, &q, static_cast<long>(tstDer.size())));
    if (!info) {
        return "the timestamp's TSTInfo cannot be read";
    }
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
    const EVP_MD* md = EVP_get_digestbyobj(algorithm);
    unsigned char computed[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Ties the token to this one signature: the imprint must be the hash of the main signer's
    // signature value. Without this test a genuine token made for something else could lend its
    // time.
    if (md == nullptr ||
        EVP_Digest(signature.data(), signature.size(), computed, &length, md, nullptr) != 1 ||
        bytes(TS_MSG_IMPRINT_get_msg(imprint)) !=
            std::string(reinterpret_cast<char*>(computed), length)) {
        return "the timestamp is not over this signature (its message imprint differs)";
    }
    std::tm parts{};
    if (ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &parts) != 1) {
        return "the timestamp's time cannot be read";
    }
    // Written before the chain is judged, because the chain is judged at this very time; the value
    // counts only if the method returns an empty string. timegm reads the parts as UTC.
    when = static_cast<int64_t>(timegm(&parts));
    const std::string chain = verifyChain(cert, all.get(), anchor, partial, when,
                                          "at its own time, " + timeText(when), XKU_TIMESTAMP);
    return chain.empty() ? std::string() : "the timestamp's certificate: " + chain;
}

}  // namespace

bool CmsSignature::available() { return true; }

CmsVerdict CmsSignature::verify(std::string_view der, std::string_view content,
                                const std::string& trustRoot, int64_t now) {
    CmsVerdict verdict;
    if (der.size() > kMaxDer) {
        verdict.problem = "the CMS signature is larger than any real one";
        return verdict;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    Owned<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms) {
        verdict.problem = "the CMS signature cannot be read";
        return verdict;
    }
    ASN1_OCTET_STRING** own = CMS_get0_content(cms.get());
    // Only a detached signature is accepted, so `content` is the one thing the message digest can
    // be about.
    if (own != nullptr && *own != nullptr) {
        verdict.problem = "the CMS signature carries content of its own, not the code directory";
        return verdict;
    }
    Owned<STACK_OF(X509)> pool(CMS_get1_certs(cms.get()));
    // An empty stack stands in for null, so verifySigner reports the missing certificate and the
    // loops need no null test.
    if (!pool) {
        pool.reset(sk_X509_new_null());
    }
    CMS_SignerInfo* signer = nullptr;
    X509* leaf = nullptr;
    const std::string problem = verifySigner(cms.get(), content, pool.get(), &signer, &leaf);
    if (!problem.empty()) {
        verdict.problem = "the CMS signature: " + problem;
        return verdict;
    }
    // These fields are filled before the chain is judged, so they can be set together with a
    // `problem` and are established only when that stays empty. "Developer ID Application:
    // Example" gives the kind "Developer ID Application"; a name without a colon is taken whole.
    verdict.signer = nameEntry(leaf, NID_commonName);
    verdict.kind = verdict.signer.substr(0, verdict.signer.find(':'));
    verdict.teamId = nameEntry(leaf, NID_organizationalUnitName);
    const Owned<ASN1_OBJECT> marker = oid(kDeveloperIdApplication);
    verdict.developerId = X509_get_ext_by_OBJ(leaf, marker.get(), -1) >= 0;
    verdict.codeDirectoryHashes = listedHashes(signer);

    Owned<X509> anchor;
    // Without a root from the user, the root must be among the message's own certificates. Being
    // there gives it no trust; the fingerprint match does. The raised reference lets `anchor` and
    // `pool` each release their own.
    if (!trustRoot.empty()) {
        const unsigned char* r = reinterpret_cast<const unsigned char*>(trustRoot.data());
        anchor.reset(d2i_X509(nullptr, &r, static_cast<long>(trustRoot.size())));
    } else {
        for (int i = 0; i < sk_X509_num(pool.get()) && !anchor; ++i) {
            X509* cert = sk_X509_value(pool.get(), i);
            if (sha256Of(cert) == kAppleRootSha256) {
                X509_up_ref(cert);
                anchor.reset(cert);
            }
        }
        if (!anchor) {
            verdict.problem = "signed by " + verdict.signer +
                              ", a certificate whose chain does not lead to Apple Root CA";
            return verdict;
        }
    }
    if (!anchor) {
        verdict.problem = "the trusted root certificate cannot be read";
        return verdict;
    }

    // A verified token replaces `now`. A certificate that expired a year ago still passes if its
    // token is two years old and it was valid then; without a token it fails. A token that is
    // present but does not verify ends the check instead of falling back to `now`.
    int64_t at = now;
    const Owned<ASN1_OBJECT> tokenOid = oid(kTimeStampToken);
    const int tokenAt = CMS_unsigned_get_attr_by_OBJ(signer, tokenOid.get(), -1);
    if (tokenAt >= 0) {
        const ASN1_TYPE* value =
            X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer, tokenAt), 0);
        if (value == nullptr || value->type != V_ASN1_SEQUENCE) {
            verdict.problem = "the timestamp cannot be read";
            return verdict;
        }
        // The token's signer must lead to the same anchor as the code signer, and a partial chain
        // is allowed only when the user named that anchor.
        const std::string problem2 = verifyTimestamp(
            bytes(value->value.sequence), bytes(CMS_SignerInfo_get0_signature(signer)), pool.get(),
            anchor.get(), !trustRoot.empty(), at);
        if (!problem2.empty()) {
            verdict.problem = problem2;
            return verdict;
        }
        verdict.timestamped = true;
        verdict.timestamp = at;
    }
    const std::string chain =
        verifyChain(leaf, pool.get(), anchor.get(), !trustRoot.empty(), at,
                    verdict.timestamped ? "at the secure timestamp's time, " + timeText(at)
                                        : std::string("now, there being no secure timestamp"),
                    XKU_CODE_SIGN);
    if (!chain.empty()) {
        verdict.problem = "the signing certificate: " + chain;
    }
    return verdict;
}

bool CmsSignature::loadCertificate(const std::string& path, std::string& der, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) {
        char buffer[4096];
        // A short last read fails yet leaves its bytes in gcount. A file of 5000 bytes gives 4096,
        // then a failed read with 904, then one with 0 that ends the loop.
        while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
            text.append(buffer, static_cast<size_t>(in.gcount()));
            if (text.size() > kMaxDer) {
                error = "larger than any certificate: " + path;
                return false;
            }
        }
    }
    // The end-of-file flag tells a complete read from a file that did not open or broke off
    // midway. An empty file passes here and is refused below as no certificate.
    if (!in.eof()) {
        error = "cannot read " + path;
        return false;
    }
    Owned<BIO> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    Owned<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(text.size())));
    }
    unsigned char* out = nullptr;
    // Encoding the parsed certificate again gives callers DER whichever form the file had. With a
    // null `out`, i2d_X509 allocates the buffer itself, hence the free after the copy.
    const int length = cert ? i2d_X509(cert.get(), &out) : -1;
    if (length <= 0) {
        error = "not a certificate (PEM or DER): " + path;
        return false;
    }
    der.assign(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
    return true;
}

}  // namespace checkbundle
