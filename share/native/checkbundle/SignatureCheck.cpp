// Verifies signatures: pages and slots through CodeDirectory, the CMS signature through
// CmsSignature, a bundle's files against CodeSeal, nested code in turn.
#include "SignatureCheck.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>

#include "BundleChecker.h"
#include "CmsSignature.h"
#include "CodeDirectory.h"
#include "CodeSeal.h"
#include "Digest.h"
#include "InfoPlist.h"
#include "ZipArchive.h"
#include "tstrings.h"

namespace checkbundle {

namespace {

namespace fs = std::filesystem;

// Bounds the memory a badly damaged bundle can take up: past this many findings add() only counts
// further errors, so the totals stay right while the texts are dropped.
constexpr size_t kFindingLimit = 10000;
constexpr size_t kChunk = 1u << 20;  // bytes read and hashed at once
// The size comes from the file itself, so verifySlices compares it with this limit before it reads
// the signature into memory.
constexpr uint32_t kMaxSignatureBytes = 64u << 20;
constexpr uint64_t kMaxPlistBytes = 1u << 20;
// verifyPath starts at depth 0 and each nested bundle adds one, so code found in a bundle at depth
// 8 is reported instead of opened. This ends the recursion of verifyBundle whatever the folders
// hold.
constexpr size_t kMaxNesting = 8;
// A bit of the code directory's flags, tested with a mask because other bits may be set beside it.
constexpr uint32_t kFlagAdhoc = 0x2;
// JAR entries up to this size are inflated once into memory to be verified.
constexpr uint64_t kMaxEntryInMemory = 32u << 20;

// UTC rather than local time, so that the same signature gives the same text on every machine;
// time 0 gives "1970-01-01 00:00:00 UTC". With a four-digit year the text takes 23 characters,
// which the 32-byte buffer holds with its terminator.
std::string timeText(int64_t t) {
    const time_t seconds = static_cast<time_t>(t);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string sliceSuffix(uint32_t cpu) { return " (" + MachOFile::cpuName(cpu) + " slice)"; }

// Who signed, without the time: the slices of one universal file are time-stamped one after the
// other, a second or so apart, and are still one signer's.
std::string_view signerName(std::string_view signer) {
    // The marker must stay the wording verifySlices puts into the signer text. Without it find()
    // gives npos and the whole text is kept, so "X, time-stamped ..." becomes "X", but "X, no
    // secure timestamp" stays whole and counts as a different signer. The result points into the
    // argument, which must outlive it.
    return signer.substr(0, signer.find(", time-stamped "));
}

// A file's hash, read in pieces; false when it cannot be read.
bool hashFile(const std::string& path, Digest::Kind kind, std::string& out) {
    const FileBytes file(path);
    if (!file.isOpen()) {
        return false;
    }
    Digest digest(kind);
    std::string chunk;
    // A file of 2.5 MiB is hashed as pieces of 1, 1 and 0.5 MiB, so memory stays at one chunk for
    // a file of any size. An empty file skips the loop and gets the hash of no bytes. `out` is set
    // only after the last piece was read.
    for (uint64_t at = 0; at < file.size(); at += chunk.size()) {
        if (!file.read(at, static_cast<size_t>(std::min<uint64_t>(kChunk, file.size() - at)),
                       chunk)) {
            return false;
        }
        digest.update(chunk);
    }
    out = digest.finish();
    return true;
}

// symlink_status does not follow a link, so a link to a regular file is refused here. A path that
// does not exist gives false through the error code instead of an exception.
bool isOwnFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// What each special slot that holds a blob of the signature binds, for the findings.
const char* slotName(uint32_t slot) {
    // Null tells checkSlots that a number is not one of these blobs. Info.plist and the seal are
    // left out on purpose, since their slots hash files on disk and go through checkBoundFile.
    switch (slot) {
        case CodeDirectory::Requirements:
            return "the requirements";
        case CodeDirectory::Entitlements:
            return "the entitlements";
        case CodeDirectory::DerEntitlements:
            return "the DER entitlements";
        case 8:
            return "the launch constraints (self)";
        case 9:
            return "the launch constraints (parent)";
        case 10:
            return "the launch constraints (responsible)";
        case 11:
            return "the library constraints";
        default:
            return nullptr;
    }
}

// Feeds the code pages of a code directory, in order, and compares each page's hash.
class PageCheck {
  public:
    // Keeps a reference, so the code directory must outlive the check.
    explicit PageCheck(const CodeDirectory& cd) : cd(cd) {
        // A shift of 0 means that all the code is one page ending at codeLimit; a shift of 12
        // gives pages of 4096 bytes. The 1 is widened first so that the shift is done in 64 bits.
        pageSize = cd.pageShift == 0 ? cd.codeLimit : uint64_t(1) << cd.pageShift;
    }

    // `bytes` start at offset `at` of the slice.
    void feed(std::string_view bytes, uint64_t at) {
        // Calls must pass adjoining pieces in rising order from offset 0, because `page` and
        // `digest` carry over from one call to the next. Bytes from codeLimit on are ignored,
        // which lets directories with different limits be fed from the same reads.
        while (!bytes.empty() && at < cd.codeLimit) {
            // Made at the first byte of a page and dropped at its end, so a page split between two
            // calls goes on in the same digest.
            if (!digest) {
                digest = std::make_unique<Digest>(cd.hashType);
            }
            // The last page may be short: with pages of 4096 bytes and a codeLimit of 10000, the
            // pages end at 4096, 8192 and 10000, and the third hashes only 1808 bytes.
            const uint64_t pageEnd = std::min(cd.codeLimit, (page + 1) * pageSize);
            const size_t take = static_cast<size_t>(std::min<uint64_t>(bytes.size(), pageEnd - at));
            digest->update(bytes.substr(0, take));
            bytes.remove_prefix(take);
            at += take;
            if (at == pageEnd) {
                if (digest->finish() != cd.pageHash(static_cast<uint32_t>(page))) {
                    // Only the first wrong page is remembered by number; later ones are just
                    // counted, so a heavily changed file still gives a single problem.
                    if (wrong++ == 0) {
                        first = page;
                    }
                }
                digest.reset();
                ++page;
            }
        }
    }

    std::string problem() const {
        if (wrong == 0) {
            return std::string();
        }
        std::string text = "code page " + std::to_string(first) + " does not match its " +
                           Digest::name(cd.hashType) + " hash in the code directory";
        // With `first` at 7 and `wrong` at 3 the text names code page 7 and adds "nor do 2 more",
        // as the first is already named.
        if (wrong > 1) {
            text += ", nor do " + std::to_string(wrong - 1) + " more";
        }
        return text + ": the file was modified after signing";
    }

  private:
    const CodeDirectory& cd;
    uint64_t pageSize = 0;
    uint64_t page = 0;
    // Null between pages; otherwise it holds the hash so far of page number `page`.
    std::unique_ptr<Digest> digest;
    uint64_t wrong = 0;
    // Means something only when `wrong` is above 0, as page 0 can be the first wrong one too.
    uint64_t first = 0;
};

// Reads the code once and feeds each chunk to the checks of all code directories, rather than
// reading the file again for every directory. Problems are added only after the last chunk, one at
// most for each directory.
void checkPages(const ByteSource& bytes, const MachOSlice& slice, const CodeSignature& signature,
                std::vector<std::string>& problems) {
    std::vector<std::unique_ptr<PageCheck>> checks;
    uint64_t limit = 0;
    for (const CodeDirectory& cd : signature.directories()) {
        checks.push_back(std::make_unique<PageCheck>(cd));
        // The reads must reach the largest limit, as the directories need not cover the same
        // length; a check with a smaller one ignores the rest.
        limit = std::max(limit, cd.codeLimit);
    }
    std::string chunk;
    for (uint64_t at = 0; at < limit; at += chunk.size()) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk, limit - at));
        // Page offsets count from the start of the slice, so the slice's place in the file is
        // added for the read only. When a read fails, mismatches found so far are not listed,
        // since the pages were not all seen.
        if (!bytes.read(slice.offset + at, length, chunk)) {
            problems.push_back("the code pages cannot be read");
            return;
        }
        for (auto& check : checks) {
            check->feed(chunk, at);
        }
    }
    for (auto& check : checks) {
        const std::string problem = check->problem();
        if (!problem.empty()) {
            problems.push_back(problem);
        }
    }
}

// A file a special slot binds: Info.plist (1) or the seal (3).
void checkBoundFile(const CodeDirectory& cd, uint32_t slot, const std::string& path,
                    const char* what, std::vector<std::string>& problems) {
    // The hash and the file must come as a pair. No hash and no file is fine, a file without a
    // hash is unbound, and a hash without a file is a problem whose text depends on whether a
    // bundle was there to look in. Only when both exist are they compared, with the hash type of
    // this code directory.
    const std::string_view bound = cd.specialHash(slot);
    // A link in the file's place counts as absent, so its target is never hashed in its stead.
    const bool present = !path.empty() && isOwnFile(path);
    if (bound.empty()) {
        if (present) {
            problems.push_back(std::string(what) + " is not bound by the signature");
        }
        return;
    }
    if (path.empty()) {
        problems.push_back(std::string("the signature binds ") + what +
                           ", which a file outside a bundle does not have");
        return;
    }
    std::string hash;
    if (!present || !hashFile(path, cd.hashType, hash)) {
        problems.push_back(std::string(what) + ", which the signature binds, is missing");
    } else if (hash != bound) {
        problems.push_back(std::string(what) + " does not match its " + Digest::name(cd.hashType) +
                           " hash in the code directory: modified after signing");
    }
}

void checkSlots(const CodeSignature& signature, const BundleFiles& bundle,
                std::vector<std::string>& problems) {
    // Each directory carries its own slot hashes in its own hash type, so all of them are checked
    // in full. Two directories can then give the same text twice, which removeRepeats undoes
    // later.
    for (const CodeDirectory& cd : signature.directories()) {
        if (!bundle.unknown) {
            checkBoundFile(cd, CodeDirectory::InfoPlist, bundle.infoPlist, "Info.plist", problems);
            checkBoundFile(cd, CodeDirectory::ResourceDirectory, bundle.seal,
                           "the seal (_CodeSignature/CodeResources)", problems);
        }
        for (uint32_t slot = 1; slot <= cd.specialSlots; ++slot) {
            const std::string_view bound = cd.specialHash(slot);
            // Handled above against the files on disk, or deliberately left alone when the bundle
            // is unknown; the signature is not searched for a blob of either.
            if (slot == CodeDirectory::InfoPlist || slot == CodeDirectory::ResourceDirectory) {
                continue;
            }
            const char* what = slotName(slot);
            if (what == nullptr) {
                // A bound slot that this code has no rule for is reported rather than passed over,
                // so a valid verdict never hides an unchecked hash. An unused slot has an empty
                // hash and is skipped.
                if (!bound.empty()) {
                    problems.push_back("the signature binds special slot " + std::to_string(slot) +
                                       ", which this checker cannot check");
                }
                continue;
            }
            const std::string_view blob = signature.blob(slot);
            // As with the files, blob and hash must both be there or both be missing; one without
            // the other is a problem of its own, and only a pair is hashed and compared.
            if (bound.empty()) {
                if (!blob.empty()) {
                    problems.push_back(std::string(what) + " not bound by the code directory");
                }
            } else if (blob.empty()) {
                problems.push_back(std::string("the code directory binds ") + what +
                                   ", which the signature lacks");
            } else if (Digest::of(cd.hashType, blob) != bound) {
                problems.push_back(std::string(what) + " do not match their " +
                                   Digest::name(cd.hashType) + " hash in the code directory");
            }
        }
        // The loop above stops at specialSlots, so a blob with a higher number was not looked at.
        // With 5 special slots and a blob of type 9, the parent launch constraints would otherwise
        // go unmentioned. Types without a slot name are skipped.
        for (const uint32_t type : signature.blobTypes()) {
            const char* what = slotName(type);
            if (what != nullptr && type > cd.specialSlots) {
                problems.push_back(std::string(what) + " not bound by the code directory");
            }
        }
    }
}

// Keeps the first of each text and the order they were found in. The search comes before the move,
// so it still compares the full text.
void removeRepeats(std::vector<std::string>& texts) {
    std::vector<std::string> kept;
    for (std::string& text : texts) {
        if (std::find(kept.begin(), kept.end(), text) == kept.end()) {
            kept.push_back(std::move(text));
        }
    }
    texts = std::move(kept);
}

}  // namespace

// Gives one verdict for each slice, in the order of the file. A signature that cannot be read ends
// the work on its slice; otherwise pages, slots and signer are all checked and their problems
// gathered, so that one run shows as much as possible.
std::vector<SliceVerdict> SignatureCheck::verifySlices(const ByteSource& bytes,
                                                       const MachOFile& file,
                                                       const BundleFiles& bundle) const {
    std::vector<SliceVerdict> verdicts;
    for (const MachOSlice& slice : file.slices) {
        verdicts.emplace_back();
        SliceVerdict& verdict = verdicts.back();
        verdict.cpuType = slice.cpuType;
        if (!slice.signature) {
            verdict.problems.push_back("not signed");
            continue;
        }
        // Set before the signature is read: a damaged signature still counts as signed, which sets
        // it apart from a slice that has none.
        verdict.signedAtAll = true;
        std::string blob;
        std::string error;
        CodeSignature signature;
        // The order matters: a problem already noted with the slice comes first, then the size
        // limit, and only then the read. Whichever fails leaves its text in `error`, and the slice
        // ends with neither signer nor cdhashes.
        if (!slice.signatureProblem.empty()) {
            error = slice.signatureProblem;
        } else if (slice.signatureSize > kMaxSignatureBytes ||
                   !bytes.read(slice.offset + slice.signatureOffset, slice.signatureSize, blob)) {
            error = "a code signature outside the file";
        } else {
            signature.read(std::move(blob), slice.signatureOffset, error);
        }
        if (!error.empty()) {
            verdict.problems.push_back("code signature cannot be read: " + error);
            continue;
        }
        checkPages(bytes, slice, signature, verdict.problems);
        checkSlots(signature, bundle, verdict.problems);
        for (const CodeDirectory& cd : signature.directories()) {
            // Cut to 20 bytes whatever the hash type, the same length verifyBundle cuts a seal's
            // record to, so that the two can be compared directly.
            verdict.cdhashes.push_back(cd.hash().substr(0, 20));
        }
        // The first directory is the one the CMS signature is verified over, and its flags and
        // Team ID stand for the slice.
        const CodeDirectory& primary = signature.directories().front();
        if (signature.cms().empty()) {
            // A missing CMS signature is accepted only when the directory says so itself;
            // otherwise a signature that was cut out would look like an ad hoc one.
            if (primary.flags & kFlagAdhoc) {
                verdict.signer = "ad hoc";
            } else {
                verdict.problems.push_back("no CMS signature, yet not marked ad hoc");
            }
        } else if (!CmsSignature::available()) {
            // The hashes above were still checked, so this is no problem of the file; the signer
            // text carries the limit into the valid line.
            verdict.signer =
                "a certificate; the CMS signature and its chain are not verified by this build "
                "(no libcrypto)";
        } else {
            // Verified over the bytes of the primary directory. As that directory holds the page
            // and slot hashes checked above, the signature covers the code and the bound files
            // through them.
            const CmsVerdict cms =
                CmsSignature::verify(signature.cms(), primary.blob, options.trustRoot, options.now);
            if (!cms.problem.empty()) {
                // What the signature says of its signer means nothing when it does not hold.
                verdict.problems.push_back(cms.problem);
                removeRepeats(verdict.problems);
                // Skips the signer text and the checks that use the certificate, so `signer` stays
                // empty. Repeats are removed just before, as the end of the loop is not reached.
                continue;
            }
            // Both empty counts as equal, so a certificate without a Team ID goes with a directory
            // that names none.
            if (cms.teamId != primary.teamId) {
                verdict.problems.push_back("the code directory's Team ID " +
                                           (primary.teamId.empty() ? "(none)" : primary.teamId) +
                                           " differs from the certificate's " +
                                           (cms.teamId.empty() ? "(none)" : cms.teamId));
            }
            // Each code directory must be one the signed attributes list: the CMS signature
            // signs only the first.
            for (const CodeDirectory& cd : signature.directories()) {
                if (&cd == &primary) {
                    continue;
                }
                const std::string hash = cd.hash();
                const bool listed =
                    std::any_of(cms.codeDirectoryHashes.begin(), cms.codeDirectoryHashes.end(),
                                [&hash](const std::string& h) {
                                    // A listed hash may be shorter than the directory's full one:
                                    // a 20-byte entry matches when it equals the first 20 bytes of
                                    // a 32-byte hash. An empty entry would match every directory,
                                    // so it is ruled out first.
                                    return !h.empty() && hash.compare(0, h.size(), h) == 0;
                                });
                if (!listed) {
                    verdict.problems.push_back(std::string("the ") + Digest::name(cd.hashType) +
                                               " code directory is not one the CMS signature "
                                               "lists");
                }
            }
            // signerName cuts at ", time-stamped ", so that wording must change in both places
            // together.
            verdict.signer =
                cms.signer + (cms.timestamped ? ", time-stamped " + timeText(cms.timestamp)
                                              : ", no secure timestamp");
            // Apple's marker makes the kind, not the name: a self-made root may issue any name.
            if (options.developerIdOnly && !cms.developerId) {
                verdict.problems.push_back(
                    cms.kind == "Developer ID Application"
                        ? "signed with a certificate named Developer ID Application that lacks "
                          "Apple's Developer ID Application marker: notarization needs one that "
                          "has it"
                        : "signed with " + (cms.kind.empty() ? cms.signer : cms.kind) +
                              ", not a Developer ID Application certificate: notarization needs "
                              "one");
            }
        }
        removeRepeats(verdict.problems);
    }
    return verdicts;
}

void SignatureCheck::add(const std::string& file, std::string text) {
    // Counted even when the text is dropped, because verifyBundle compares this count before and
    // after its work to tell whether anything inside failed.
    ++errors;
    if (report.findings.size() < kFindingLimit) {
        report.findings.push_back({0, Finding::Error, std::move(text), file});
    } else {
        ++report.omittedErrors;
    }
}

std::vector<std::string> SignatureCheck::verifyMachO(const ByteSource& bytes,
                                                     const std::string& path,
                                                     const BundleFiles& bundle,
                                                     std::string* signer) {
    MachOFile file;
    std::string error;
    if (!file.read(bytes, error)) {
        add(path, "not a Mach-O file that can be read: " + error);
        return {};
    }
    const std::vector<SliceVerdict> verdicts = verifySlices(bytes, file, bundle);
    bool allValid = true;
    bool sameSigner = true;
    std::vector<std::string> cdhashes;
    for (const SliceVerdict& verdict : verdicts) {
        allValid = allValid && verdict.problems.empty();
        // Compared without the time stamps, and only with the first slice, which is enough to tell
        // whether all are alike.
        sameSigner =
            sameSigner && signerName(verdict.signer) == signerName(verdicts.front().signer);
        cdhashes.insert(cdhashes.end(), verdict.cdhashes.begin(), verdict.cdhashes.end());
        for (const std::string& problem : verdict.problems) {
            add(path, problem + sliceSuffix(verdict.cpuType));
        }
    }
    // With one signer for all slices, the caller gets the text or a single line is written. With
    // bad slices or different signers, each slice that holds gets its own line, and a caller's
    // `signer` stays empty, which tells verifyBundle not to write a line for the bundle.
    if (allValid && sameSigner && signer != nullptr) {
        *signer = verdicts.front().signer;
    } else if (allValid && sameSigner) {
        valid.push_back(path + ": valid: " + verdicts.front().signer);
    } else {
        for (const SliceVerdict& verdict : verdicts) {
            if (verdict.problems.empty()) {
                valid.push_back(path + ": valid: " + verdict.signer + sliceSuffix(verdict.cpuType));
            }
        }
    }
    // One bad slice empties the list. The caller reads that as already reported and does not go on
    // to compare hashes.
    return allValid ? cdhashes : std::vector<std::string>();
}

void SignatureCheck::verifyJar(const std::string& path, bool inBundle) {
    const FileBytes bytes(path);
    ZipArchive zip(bytes);
    std::string error;
    bool any = false;
    if (zip.open(error)) {
        std::string head;
        std::string content;
        for (const ZipArchive::Entry& entry : zip.entries()) {
            if (!entry.name.empty() && entry.name.back() == '/') {
                continue;
            }
            // Eight bytes are enough to tell a Mach-O file, so other entries are not inflated in
            // full. A failure here or below leaves the loop with `error` set, and the entries
            // after it are not looked at; findings made so far stay.
            if (!zip.extract(entry, 8, head, error)) {
                break;
            }
            if (!MachOFile::looksLikeMachO(head)) {
                continue;
            }
            any = true;
            const std::string name = path + "!/" + entry.name;
            if (entry.size <= kMaxEntryInMemory) {
                if (!zip.extract(entry, entry.size, content, error)) {
                    break;
                }
                // The empty BundleFiles says that the library stands outside any bundle, so a
                // signature that binds an Info.plist or a seal is reported.
                verifyMachO(MemoryBytes(content), name, BundleFiles());
                continue;
            }
            // Larger ones are read as they inflate, again from the start for each read that
            // goes back (the signature comes after the pages): memory for time.
            content.clear();
            content.shrink_to_fit();
            const ZipArchive::EntryBytes bytes(zip, entry);
            verifyMachO(bytes, name, BundleFiles());
            if (!bytes.finish(error)) {
                break;
            }
        }
    }
    // Takes both an archive that did not open and an entry that failed later. The warning is kept
    // for a JAR given on its own, where finding nothing to verify is likely a surprise.
    if (!error.empty()) {
        add(path, "not read as a ZIP archive: " + error);
    } else if (!any && !inBundle) {
        report.findings.push_back(
            {0, Finding::Warning, "no Mach-O file inside: nothing to verify", path});
    }
}

// Works from the outside in: find the folder layout, read the executable's name from Info.plist,
// verify that executable, which binds Info.plist and the seal, then hold the files on disk against
// the seal. Nested bundles come back here one level deeper. Failures before the seal is parsed end
// the work, as the later steps need what they give.
std::vector<std::string> SignatureCheck::verifyBundle(const std::string& path, size_t depth) {
    // Errors of nested code raise the same count, so an outer bundle is not called valid while
    // something inside it fails.
    const size_t errorsBefore = errors;
    // Where the bundle keeps its executable, Info.plist and seal: Contents/ (an app), the
    // current version (a framework), or its own folder (a shallow bundle).
    fs::path base = fs::path(path) / "Contents";
    fs::path plist = base / "Info.plist";
    std::string exeDir = "MacOS/";
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(base, ec))) {
        base = fs::path(path);
        exeDir.clear();
        plist = base / "Info.plist";
        const fs::path current = base / "Versions" / "Current";
        // In a framework, Current is a link to a version folder. With a target of "A" the base
        // becomes Versions/A and the plist Versions/A/Resources/Info.plist. An absolute target,
        // one with a slash or ".." is refused, as it would move the check to another folder.
        if (fs::is_symlink(fs::symlink_status(current, ec))) {
            const fs::path target = fs::read_symlink(current, ec);
            if (ec || target.is_absolute() || target.string().find('/') != std::string::npos ||
                target == "..") {
                add(path, "Versions/Current leads out of the framework's Versions folder");
                return {};
            }
            base = base / "Versions" / target;
            plist = base / "Resources" / "Info.plist";
        }
    }
    std::string xml;
    const FileBytes plistBytes(plist.string());
    if (!isOwnFile(plist) || !plistBytes.isOpen() || plistBytes.size() > kMaxPlistBytes ||
        !plistBytes.read(0, plistBytes.size(), xml)) {
        add(path, "no Info.plist that names the bundle's executable: " + plist.string());
        return {};
    }
    const InfoPlist::Value name = InfoPlist(xml).valueOf("CFBundleExecutable");
    // The name is joined to a path, so it must be a plain file name: a slash or a dot name would
    // point to something other than a file in the executable's folder.
    if (name.kind != InfoPlist::Value::String || name.text.empty() ||
        name.text.find('/') != std::string::npos || name.text == "." || name.text == "..") {
        add(plist.string(), "no CFBundleExecutable that names a file of the bundle");
        return {};
    }
    // Relative to `base`, such as "MacOS/Name" in an app and "Name" elsewhere, the form in which
    // the walk below meets it.
    const std::string exeRel = exeDir + name.text;
    const fs::path exe = base / exeRel;
    if (!isOwnFile(exe)) {
        add(exe.string(), "the bundle's executable is missing or not a file");
        return {};
    }
    const fs::path sealPath = base / "_CodeSignature" / "CodeResources";
    BundleFiles bound;
    bound.infoPlist = plist.string();
    bound.seal = sealPath.string();
    const FileBytes exeBytes(exe.string());
    // The bundle's line, not its executable's, says what signed it; slices signed differently
    // are named each on their own.
    std::string signer;
    // Done before the seal is read: the slot check in here compares the seal file with the hash
    // the signature binds.
    const std::vector<std::string> cdhashes = verifyMachO(exeBytes, exe.string(), bound, &signer);

    // The seal: every file under the base against the rules and the files it records.
    CodeSeal seal;
    std::string sealXml;
    std::string error;
    const FileBytes sealBytes(sealPath.string());
    if (!isOwnFile(sealPath) || !sealBytes.isOpen()) {
        add(path, "not sealed: no _CodeSignature/CodeResources");
        return {};
    }
    if (sealBytes.size() > CodeSeal::kMaxBytes || !sealBytes.read(0, sealBytes.size(), sealXml) ||
        !seal.read(sealXml, error)) {
        // `error` is empty when the size or the read failed before the parser ran, hence the
        // general text.
        add(sealPath.string(), error.empty() ? "the seal cannot be read" : error);
        return {};
    }
    // Frees the text before the walk, which may go several bundles deep. Nothing in `seal` may
    // point into it.
    sealXml.clear();
    sealXml.shrink_to_fit();

    // The seal covers only what is under Contents, so anything beside that folder has to be
    // reported separately.
    if (base == fs::path(path) / "Contents") {
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename() != "Contents") {
                add(it->path().string(), "unsealed content in the bundle's root folder");
            }
        }
    }
    struct Item {
        std::string rel;
        enum Kind { File, Link, Bundle } kind;
    };
    std::vector<Item> items;
    // The trailing slash makes the cut below leave a path without a leading one:
    // ".../Contents/Resources/x" gives "Resources/x", the form the seal uses as its key.
    const std::string baseText = base.string() + "/";
    for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = it->path().string().substr(baseText.size());
        std::error_code statError;
        // Does not follow links, so a link to a folder is checked as a link and not walked.
        const fs::file_status status = it->symlink_status(statError);
        // The seal cannot record its own hash; the executable's signature binds it instead. Only
        // the folder at the top is skipped, and one of the same name deeper down is walked like
        // any other.
        if (it.depth() == 0 && rel == "_CodeSignature") {
            it.disable_recursion_pending();
            continue;
        }
        // The executable is covered by its own signature, verified above, and not by the seal.
        if (rel == exeRel) {
            continue;
        }
        const CodeSeal::Rule* rule = seal.ruleFor(rel);
        if (fs::is_directory(status)) {
            if (rule != nullptr && rule->omit) {
                it.disable_recursion_pending();
            } else if (rule != nullptr && rule->nested &&
                       it->path().filename().string().find('.') != std::string::npos) {
                items.push_back({rel, Item::Bundle});
                it.disable_recursion_pending();
            }
            // Folders have no record of their own; what they hold is checked file by file.
            continue;
        }
        if (rule == nullptr || rule->omit) {
            continue;
        }
        if (!fs::is_symlink(status) && !fs::is_regular_file(status)) {
            // A pipe or device, which no seal records and reading could block on.
            add(it->path().string(), "neither a file, a folder nor a link: it cannot be sealed");
            continue;
        }
        items.push_back({rel, fs::is_symlink(status) ? Item::Link : Item::File});
    }
    // The walk follows the order of the file system, so sorting makes the report the same on each
    // run and machine.
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.rel < b.rel; });
    std::set<std::string> seen;
    for (const Item& item : items) {
        const std::string full = baseText + item.rel;
        // Noted before the checks, so that a file which fails one of them is not reported as
        // missing as well.
        seen.insert(item.rel);
        const auto sealed = seal.files.find(item.rel);
        if (sealed == seal.files.end()) {
            add(full, "added after the bundle was sealed");
            continue;
        }
        const CodeSeal::File& record = sealed->second;
        if (item.kind == Item::Link) {
            const fs::path target = fs::read_symlink(full, ec);
            if (!record.link) {
                add(full, "a link where the seal records a file");
            } else if (ec || target.string() != record.target) {
                add(full,
                    "a link whose target differs from the one sealed (" + record.target + ")");
            }
            continue;
        }
        if (record.link) {
            add(full, "not the link the seal records");
            continue;
        }
        // A record with a cdhash stands for nested code: its own signature must hold, and its code
        // directory must be the one recorded, since valid code could otherwise be exchanged for
        // other valid code.
        if (!record.cdhash.empty()) {
            std::vector<std::string> nested;
            if (depth >= kMaxNesting) {
                add(full, "nested code deeper than " + std::to_string(kMaxNesting) + " levels");
                continue;
            }
            if (item.kind == Item::Bundle) {
                nested = verifyBundle(full, depth + 1);
            } else {
                const FileBytes bytes(full);
                std::string head;
                // Asks for no more than the file has, so one shorter than 8 bytes is read whole
                // and then judged by its content.
                if (!bytes.isOpen() || !bytes.read(0, std::min<uint64_t>(8, bytes.size()), head) ||
                    !MachOFile::looksLikeMachO(head)) {
                    add(full, "not the nested code the seal records");
                    continue;
                }
                nested = verifyMachO(bytes, full, BundleFiles());
            }
            const std::string want = record.cdhash.substr(0, 20);
            // `nested` holds the hashes of every slice and directory while the seal records one,
            // so a single match is enough. An empty list means that errors were already reported,
            // and a second finding would only repeat them.
            if (!nested.empty() && std::find(nested.begin(), nested.end(), want) == nested.end()) {
                add(full,
                    "nested code whose code directory differs from the one the seal "
                    "records: it was signed again or changed after the bundle was sealed");
            }
            continue;
        }
        std::string hash;
        if (item.kind == Item::Bundle) {
            add(full, "nested code where the seal records a file");
        } else if (!hashFile(full, Digest::Sha256, hash)) {
            add(full, "cannot be read");
        } else if (hash != record.hash2) {
            add(full, "modified after the bundle was sealed");
        } else {
            // Native libraries inside the application's JARs are loaded from copies, which the
            // system verifies as it loads them: they must hold on their own.
            const FileBytes bytes(full);
            std::string head;
            // Reached only once the file matched the seal, so a changed JAR gets the one finding
            // above and is not opened.
            if (bytes.read(0, std::min<uint64_t>(8, bytes.size()), head) &&
                ZipArchive::looksLikeZip(head)) {
                verifyJar(full, true);
            }
        }
    }
    // The other direction of the comparison: the loop above goes from disk to seal, this one from
    // seal to disk. Entries marked optional may be absent.
    for (const auto& entry : seal.files) {
        if (seen.count(entry.first) == 0 && !entry.second.optional) {
            // A file the walk passed over because a rule now omits it is still missing here.
            add(baseText + entry.first, "missing: the seal records it");
        }
    }
    if (errors != errorsBefore) {
        return {};
    }
    // Empty when the slices have different signers; verifyMachO has then written a line for each.
    if (!signer.empty()) {
        valid.push_back(path + ": valid: " + signer);
    }
    return cdhashes;
}

std::string SignatureCheck::format() const {
    std::string out;
    for (const std::string& line : valid) {
        out += tstrings::escapeControls(line) + "\n";
    }
    return out + formatReport(report);
}

void SignatureCheck::verifyPath(const std::string& given) {
    std::string path = given;
    // Turns "Name.app/" into "Name.app", so that the paths in the report do not get a double
    // slash; "/" itself is kept.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    std::error_code ec;
    // Follows links, unlike the checks inside a bundle, so the path given may itself be a link to
    // what is to be verified.
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status)) {
        // Any folder is treated as a bundle, so one without an Info.plist ends as a finding and
        // not as NotABundle.
        verifyBundle(path, 0);
        return;
    }
    const FileBytes bytes(path);
    std::string head;
    if (!fs::is_regular_file(status) || !bytes.isOpen() ||
        !bytes.read(0, std::min<uint64_t>(8, bytes.size()), head)) {
        throw NotABundle("not a bundle, a Mach-O file or a JAR: " + path);
    }
    if (MachOFile::looksLikeMachO(head)) {
        // Judged as a file outside a bundle: an app's main executable whose signature binds
        // Info.plist or a seal is reported for that here, and verifies only through its bundle's
        // folder.
        verifyMachO(bytes, path, BundleFiles());
    } else if (ZipArchive::looksLikeZip(head)) {
        verifyJar(path, false);
    } else {
        throw NotABundle("not a bundle, a Mach-O file or a JAR: " + path);
    }
}

}  // namespace checkbundle
