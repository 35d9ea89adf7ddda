# The launcher executable, build/<preset>/bin/applauncher.
add_executable(applauncher ${PROJECT_SOURCE_DIR}/macosx/native/applauncher/main.cpp)
target_link_libraries(applauncher PRIVATE tw_applauncher)

# main and the interface functions must be in the dynamic symbol table: the runtime's launcher
# library looks main up by name to enter it again, and finds the interface functions the same way.
# Nothing else is exported, which keeps the dynamic linker's work at startup small.
if(APPLE)
  target_link_options(applauncher PRIVATE
    "LINKER:-exported_symbols_list,${CMAKE_SOURCE_DIR}/cmake/applauncher.exp")
  set_property(TARGET applauncher APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/applauncher.exp)
else()
  target_link_options(applauncher PRIVATE
    "LINKER:--dynamic-list=${CMAKE_SOURCE_DIR}/cmake/applauncher.dynlist")
  set_property(TARGET applauncher APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/applauncher.dynlist)
endif()

if(TW_STATIC_CXX_RUNTIME AND NOT APPLE AND NOT TW_SANITIZE)
  # On Linux most of a C++ program's start is the dynamic loader binding the shared C++ runtime;
  # linked in, only what the launcher uses is there and the loader has little left to do. Nothing
  # C++ crosses into the runtime's launcher library, so the JVM is not affected. (macOS keeps the
  # platform's own C++ library.)
  target_link_options(applauncher PRIVATE -static-libstdc++ -static-libgcc)
endif()

# A smaller image means fewer pages for the loader to map and relocate at every start.
if(APPLE)
  target_link_options(applauncher PRIVATE "LINKER:-dead_strip")
else()
  target_link_options(applauncher PRIVATE "LINKER:--gc-sections")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" TW_HAVE_PACKED_RELOCS)
  if(TW_HAVE_PACKED_RELOCS)
    # Position-independent code needs thousands of relative relocations; packed, the loader
    # applies them in a fraction of the time.
    target_link_options(applauncher PRIVATE "LINKER:-z,pack-relative-relocs")
  endif()
endif()

if(APPLE AND TW_MACOS_CROSS)
  # The check build made on Linux (cmake/MacosCross.cmake): no Cocoa there and no codesign; the
  # linker's ad hoc signature stays.
elseif(APPLE)
  # Linked although the launcher calls none of its functions: the framework is loaded with the
  # executable, before the runtime and the application start in the process.
  target_link_libraries(applauncher PRIVATE "-framework Cocoa")
  # Signed ad hoc with entitlements that let the JVM inside the process generate code and load
  # libraries not signed by Apple.
  add_custom_command(TARGET applauncher POST_BUILD
    COMMAND codesign --force --sign -
            --entitlements ${CMAKE_SOURCE_DIR}/macosx/native/applauncher/entitlements.plist
            $<TARGET_FILE:applauncher>
    VERBATIM)
endif()
