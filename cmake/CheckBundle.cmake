# The packagers' bundle checker, build/<preset>/bin/check-bundle, which links the
# launcher's own configuration reader and path code so that it reads a bundle as the launcher does.
# zlib (part of macOS, Debian's zlib1g-dev) reads the JARs for --notarization; the launcher never
# links it.
find_package(ZLIB REQUIRED)
add_executable(check-bundle
  share/native/checkbundle/CmsSignature.h
  share/native/checkbundle/CodeDirectory.h
  share/native/checkbundle/CodeDirectory.cpp
  share/native/checkbundle/CodeSeal.h
  share/native/checkbundle/CodeSeal.cpp
  share/native/checkbundle/Digest.h
  share/native/checkbundle/SignatureCheck.h
  share/native/checkbundle/SignatureCheck.cpp
  share/native/checkbundle/XmlPlist.h
  share/native/checkbundle/XmlPlist.cpp
  share/native/checkbundle/BundleChecker.h
  share/native/checkbundle/BundleChecker.cpp
  share/native/checkbundle/CfgQuery.h
  share/native/checkbundle/CfgQuery.cpp
  share/native/checkbundle/ClassPathCheck.h
  share/native/checkbundle/ClassPathCheck.cpp
  share/native/checkbundle/ConfigCheck.h
  share/native/checkbundle/ConfigCheck.cpp
  share/native/checkbundle/Findings.h
  share/native/checkbundle/Findings.cpp
  share/native/checkbundle/FolderWalk.h
  share/native/checkbundle/FolderWalk.cpp
  share/native/checkbundle/InfoPlist.h
  share/native/checkbundle/InfoPlist.cpp
  share/native/checkbundle/JarManifest.h
  share/native/checkbundle/JarManifest.cpp
  share/native/checkbundle/LayoutCheck.h
  share/native/checkbundle/LayoutCheck.cpp
  share/native/checkbundle/ByteSource.h
  share/native/checkbundle/ByteSource.cpp
  share/native/checkbundle/MachOFile.h
  share/native/checkbundle/MachOFile.cpp
  share/native/checkbundle/NotarizationCheck.h
  share/native/checkbundle/NotarizationCheck.cpp
  share/native/checkbundle/RegularFile.h
  share/native/checkbundle/RegularFile.cpp
  share/native/checkbundle/RuntimeCheck.h
  share/native/checkbundle/RuntimeCheck.cpp
  share/native/checkbundle/Suggestion.h
  share/native/checkbundle/Suggestion.cpp
  share/native/checkbundle/ZipArchive.h
  share/native/checkbundle/ZipArchive.cpp
  share/native/checkbundle/main.cpp)
target_include_directories(check-bundle PRIVATE share/native/checkbundle)
target_link_libraries(check-bundle PRIVATE tw_applauncher ZLIB::ZLIB)

# Signatures are verified with OpenSSL's libcrypto (digests, CMS, X.509). A Mac build uses it
# where the packager's package manager has it; without it, the digests come from the system's
# CommonCrypto and the CMS signature and its chain are reported as not verified by that build.
if(APPLE)
  find_package(OpenSSL 3 COMPONENTS Crypto)
else()
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
endif()
if(OpenSSL_FOUND)
  target_sources(check-bundle PRIVATE
    share/native/checkbundle/CmsSignature.cpp
    share/native/checkbundle/Digest.cpp)
  target_link_libraries(check-bundle PRIVATE OpenSSL::Crypto)
else()
  target_sources(check-bundle PRIVATE
    macosx/native/checkbundle/MacCmsSignature.cpp
    macosx/native/checkbundle/MacDigest.cpp)
endif()
