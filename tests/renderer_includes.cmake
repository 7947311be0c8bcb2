# Fails when a file under the renderer directory includes a Qt, X11, xcb or platform header: the
# renderer is plain C++ over pixel memory and must build and be tested without any of them.
# Run as: cmake -DRENDERER_DIR=<src/renderer> -P renderer_includes.cmake
include(${CMAKE_CURRENT_LIST_DIR}/included_headers.cmake)
if(NOT IS_DIRECTORY "${RENDERER_DIR}")
  message(FATAL_ERROR "RENDERER_DIR '${RENDERER_DIR}' is not a directory")
endif()

# Qt's class headers (QImage, QtGui/...), its lowercase ones (qimage.h), X11, xcb, and anything
# from the platform layer, whether named from src/ or relative to the renderer.
set(forbidden "^(Q[A-Za-z0-9_]*(/.*)?|q[a-z0-9_]+\\.h|X11/.*|xcb/.*|(.*/)?platform/.*)$")

file(GLOB_RECURSE sources LIST_DIRECTORIES false "${RENDERER_DIR}/*")
set(checked 0)
set(offences "")
foreach(source IN LISTS sources)
  if(NOT source MATCHES "\\.(h|hh|hpp|c|cc|cpp|cxx|inc)$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  included_headers("${source}" headers)
  foreach(header IN LISTS headers)
    if(header MATCHES "${forbidden}")
      file(RELATIVE_PATH name "${RENDERER_DIR}" "${source}")
      string(APPEND offences "\n  ${name}: #include ${header}")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no sources found under ${RENDERER_DIR}")
endif()
if(offences)
  message(FATAL_ERROR "the renderer must not include Qt, X11, xcb or platform headers:${offences}")
endif()
message(STATUS "${checked} renderer files include no Qt, X11, xcb or platform header")
