# fracticon_wayland_protocols(TARGET XML...): for each Wayland protocol XML, the client header
# (NAME-client-protocol.h) and the interface tables (NAME-protocol.c) that wayland-scanner
# generates, built as the static library TARGET with the headers on its include path. The tables
# are private code (hidden symbols), so they clash with no copy of their own in a library such as
# Qt's. Needs PkgConfig::WAYLAND_CLIENT (src/platform/CMakeLists.txt).
enable_language(C)  # wayland-scanner writes C
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)  # Debian: libwayland-bin

function(fracticon_wayland_protocols target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(MAKE_DIRECTORY ${dir})
  set(sources "")
  foreach(xml IN LISTS ARGN)
    get_filename_component(name ${xml} NAME_WE)
    add_custom_command(OUTPUT ${dir}/${name}-client-protocol.h
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${dir}/${name}-client-protocol.h
      DEPENDS ${xml} VERBATIM)
    add_custom_command(OUTPUT ${dir}/${name}-protocol.c
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${dir}/${name}-protocol.c
      DEPENDS ${xml} VERBATIM)
    list(APPEND sources ${dir}/${name}-client-protocol.h ${dir}/${name}-protocol.c)
  endforeach()
  add_library(${target} STATIC ${sources})
  # Generated, not ours: included as a system header, so its inline functions do not warn.
  target_include_directories(${target} SYSTEM PUBLIC ${dir})
  target_link_libraries(${target} PUBLIC PkgConfig::WAYLAND_CLIENT PRIVATE fracticon_warnings)
endfunction()
