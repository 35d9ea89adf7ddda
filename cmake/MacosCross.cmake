# The macOS builds made on Linux: the launcher and check-bundle compiled and linked for macOS 11.0
# on arm64 and x86_64, each slice a build of its own with cmake/MacosCrossToolchain.cmake, merged by
# llvm-lipo into build/<preset>/bin/applauncher and bin/check-bundle, and read by a test together
# with this build's own (host) check-bundle. The macos-cross preset is the check build (with debug
# information); macos-release builds the launcher to ship: stripped, naming no build directory. The
# failure notice links our own stub of CoreFoundation; Cocoa, which a Mac build links although it
# calls none of it, is not linked here, and the launcher keeps the linker's ad hoc signature until
# make-bundle signs it.
set(TW_CROSS_CACHE ${CMAKE_BINARY_DIR}/toolchain CACHE PATH
    "Where the cross toolchain is installed (cmake/macos-cross-install.sh)")
# Its one line on what is missing goes to the terminal as it is.
execute_process(
  COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/macos-cross-install.sh ${TW_CROSS_CACHE}
  RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "No cross toolchain: cmake/macos-cross-install.sh failed")
endif()
include(${TW_CROSS_CACHE}/tools.cmake)

# macOS ships zlib, which check-bundle reads JARs with, but the toolchain carries neither its header
# nor its link stub: the header comes from this machine (zlib.h is the same on every platform),
# copied into the build, and the link stub is our own.
set(TW_CROSS_ZLIB ${CMAKE_BINARY_DIR}/zlib)
find_path(TW_HOST_ZLIB_INCLUDE zlib.h REQUIRED)
foreach(header zlib.h zconf.h)
  configure_file(${TW_HOST_ZLIB_INCLUDE}/${header} ${TW_CROSS_ZLIB}/include/${header} COPYONLY)
endforeach()

include(ExternalProject)
set(slices)
foreach(arch arm64 x86_64)
  ExternalProject_Add(applauncher-${arch}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${arch}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/MacosCrossToolchain.cmake
      -DTW_CROSS_ARCH=${arch}
      -DTW_CROSS_TOOLS=${TW_CROSS_CACHE}/tools.cmake
      -DTW_MACOS_CROSS=ON
      -DZLIB_INCLUDE_DIR=${TW_CROSS_ZLIB}/include
      -DZLIB_LIBRARY=${CMAKE_SOURCE_DIR}/cmake/macos-cross/libz.tbd
      -DBUILD_TESTING=OFF
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    # check-bundle too, which packagers run on their Macs. Both slices build at once: four jobs
    # each.
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target applauncher check-bundle
                  --parallel 4
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/${arch}/bin/applauncher
                     ${CMAKE_BINARY_DIR}/${arch}/bin/check-bundle
    INSTALL_COMMAND "")
endforeach()

# bin/ holds the Mac programs; the check-bundle of this machine, which the test runs, goes beside.
set_target_properties(check-bundle PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host)
# ld64.lld does not yet drop local symbols (-x), which name the launcher's own functions: in a
# release build llvm-strip does, and writes the linker's ad hoc signature anew.
find_program(TW_CROSS_STRIP NAMES llvm-strip llvm-strip-19 llvm-strip-18 llvm-strip-17
                                  llvm-strip-16 llvm-strip-15 llvm-strip-14 REQUIRED)
set(universal)
foreach(program applauncher check-bundle)
  set(slices)
  set(strip)
  foreach(arch arm64 x86_64)
    set(linked ${CMAKE_BINARY_DIR}/${arch}/bin/${program})
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
      list(APPEND strip COMMAND ${TW_CROSS_STRIP} -x -S ${linked} -o ${linked}.stripped)
      list(APPEND slices ${linked}.stripped)
    else()
      list(APPEND slices ${linked})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/bin/${program}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin
    ${strip}
    COMMAND ${TW_CROSS_LIPO} -create ${slices} -output ${CMAKE_BINARY_DIR}/bin/${program}
    DEPENDS applauncher-arm64 applauncher-x86_64
            ${CMAKE_BINARY_DIR}/arm64/bin/${program} ${CMAKE_BINARY_DIR}/x86_64/bin/${program}
    COMMENT "Merging the arm64 and x86_64 ${program} into one universal file"
    VERBATIM)
  list(APPEND universal ${CMAKE_BINARY_DIR}/bin/${program})
endforeach()
add_custom_target(applauncher ALL DEPENDS ${universal})

if(BUILD_TESTING)
  enable_testing()
  add_test(NAME macos_cross
    COMMAND bash ${CMAKE_SOURCE_DIR}/test/cross/macos_cross_test.sh
            ${CMAKE_BINARY_DIR}/bin/applauncher $<TARGET_FILE:check-bundle>
            ${TW_CROSS_LIPO} ${TW_CROSS_NM} ${TW_CROSS_OBJDUMP}
            ${CMAKE_BINARY_DIR}/bin/check-bundle $<IF:$<CONFIG:Release>,release,check>
            ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${TW_CROSS_CACHE})
  # The built-in signer of make-bundle on a bundle around this launcher, read back by openssl
  # and by this build's check-bundle.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(TW_FIXTURES ${CMAKE_SOURCE_DIR}/test/fixtures)
  add_test(NAME macos_signing
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/test/cross/signing_test.py
            --source ${CMAKE_SOURCE_DIR} --launcher ${CMAKE_BINARY_DIR}/bin/applauncher
            --checker $<TARGET_FILE:check-bundle> --cross-cc ${TW_CROSS_CC}
            --lipo ${TW_CROSS_LIPO} --fixtures ${TW_FIXTURES})
endif()

# Not compiled, listed so that a missing one fails configure too.
add_custom_target(macos_cross_inputs SOURCES
  ${CMAKE_SOURCE_DIR}/cmake/MacosCrossToolchain.cmake
  ${CMAKE_SOURCE_DIR}/cmake/macos-cross-install.sh
  ${CMAKE_SOURCE_DIR}/cmake/macos-cross-ld.sh
  ${CMAKE_SOURCE_DIR}/cmake/macos-cross/libz.tbd
  ${CMAKE_SOURCE_DIR}/cmake/macos-cross/CoreFoundation.tbd
  ${CMAKE_SOURCE_DIR}/test/cross/macos_cross_test.sh
  ${CMAKE_SOURCE_DIR}/test/cross/signing_test.py)
