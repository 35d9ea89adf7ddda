# The launcher executable, build/<preset>/bin/applauncher.
add_executable(applauncher ${TW_MAIN_SOURCE})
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

if(APPLE)
  # The JVM inside the process generates code and loads libraries not signed by Apple.
  target_link_libraries(applauncher PRIVATE "-framework Cocoa")
  add_custom_command(TARGET applauncher POST_BUILD
    COMMAND codesign --force --sign -
            --entitlements ${CMAKE_SOURCE_DIR}/macosx/native/applauncher/entitlements.plist
            $<TARGET_FILE:applauncher>
    VERBATIM)
endif()
