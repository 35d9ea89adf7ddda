# The packagers' bundle checker, build/<preset>/bin/check-bundle, which links the
# launcher's own configuration reader and path code so that it reads a bundle as the launcher does.
add_executable(check-bundle
  share/native/checkbundle/BundleChecker.h
  share/native/checkbundle/BundleChecker.cpp
  share/native/checkbundle/FolderWalk.h
  share/native/checkbundle/FolderWalk.cpp
  share/native/checkbundle/main.cpp)
target_include_directories(check-bundle PRIVATE share/native/checkbundle)
target_link_libraries(check-bundle PRIVATE tw_applauncher)
