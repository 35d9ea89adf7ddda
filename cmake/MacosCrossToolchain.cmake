# The toolchain of one slice of the macOS check build (cmake/MacosCross.cmake): Zig's clang with
# Apple's open C library headers and libc++ compiles for macOS 11.0 on TW_CROSS_ARCH (arm64 or
# x86_64), and ld64.lld links, since Zig's own linker refuses -exported_symbols_list. TW_CROSS_TOOLS
# is the description that cmake/macos-cross-install.sh wrote.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TW_CROSS_ARCH TW_CROSS_TOOLS)
include(${TW_CROSS_TOOLS})

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.1)  # macOS 11.0
set(CMAKE_SYSTEM_PROCESSOR ${TW_CROSS_ARCH})
set(CMAKE_C_COMPILER ${TW_CROSS_CC})
set(CMAKE_CXX_COMPILER ${TW_CROSS_CXX})
if(TW_CROSS_ARCH STREQUAL "arm64")
  set(triple aarch64-macos.11.0)
else()
  set(triple x86_64-macos.11.0)
endif()
set(CMAKE_C_FLAGS_INIT "-target ${triple}")
set(CMAKE_CXX_FLAGS_INIT "-target ${triple}")

# What ld64 on a Mac is given by its compiler driver: the processor, the oldest macOS, libSystem
# and the C++ runtime (Zig's libc++, linked in); and an ad hoc signature, which arm64 requires and
# which stands in for the codesign step of a Mac build on both slices.
set(link "${CMAKE_CURRENT_LIST_DIR}/macos-cross-ld.sh ${TW_CROSS_LD64_LLD}"
         "-arch ${TW_CROSS_ARCH} -platform_version macos 11.0 11.0 -adhoc_codesign"
         "<LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
list(JOIN TW_CROSS_RUNTIME_${TW_CROSS_ARCH} " " runtime)
string(JOIN " " CMAKE_CXX_LINK_EXECUTABLE ${link} ${runtime} ${TW_CROSS_LIBSYSTEM})
set(CMAKE_C_LINK_EXECUTABLE "${CMAKE_CXX_LINK_EXECUTABLE}")

# Nothing of the Linux machine is found as if it were the Mac's (GoogleTest, Google Benchmark).
set(CMAKE_FIND_ROOT_PATH ${CMAKE_CURRENT_BINARY_DIR}/no-mac-packages)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
