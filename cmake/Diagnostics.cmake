# Diagnostics: the packagers' bundle checker, build/<preset>/bin/check-bundle, which links the
# launcher's own configuration reader and path code so that it reads a bundle as the launcher does.
add_executable(check-bundle
  share/native/checkbundle/BundleChecker.cpp
  share/native/checkbundle/main.cpp)
target_include_directories(check-bundle PRIVATE share/native/checkbundle)
target_link_libraries(check-bundle PRIVATE tw_applauncher)

# The failure notice that a user without a terminal sees: one file per platform behind
# FailureNotice.h.
if(APPLE)
  target_sources(tw_common PRIVATE macosx/native/common/MacFailureNotice.cpp)
  target_link_libraries(tw_common PUBLIC "-framework CoreFoundation")
else()
  target_sources(tw_common PRIVATE linux/native/common/LinuxFailureNotice.cpp)
  # The common sources are gathered by folder; the macOS file builds on macOS only.
  set_source_files_properties(macosx/native/common/MacFailureNotice.cpp PROPERTIES
    HEADER_FILE_ONLY ON)
endif()
