# The compiler's warnings, on the project's own targets only: every target links
# fracticon_warnings (PRIVATE), so that the flags reach its sources and nothing else's, and
# headers of other libraries (Qt, GoogleTest, Highway, giflib) come in as system includes, which
# the compiler does not warn about. All the flags are valid for C too (the benchmarks' two C
# programs link the same target); a C++-only flag would go in a $<COMPILE_LANGUAGE:CXX> list.
add_library(fracticon_warnings INTERFACE)
target_compile_options(fracticon_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion
  $<$<BOOL:${FRACTICON_WERROR}>:-Werror>)

# fracticon_check_warnings(): fails the configuration naming each target below the project's
# source folder that compiles something without linking fracticon_warnings. Called once at the end
# of the top CMakeLists.txt, when every target exists.
function(fracticon_check_warnings)
  set(missing "")
  set(folders "${PROJECT_SOURCE_DIR}")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        get_target_property(links ${target} LINK_LIBRARIES)
        if(NOT "fracticon_warnings" IN_LIST links)
          list(APPEND missing ${target})
        endif()
      endif()
    endforeach()
  endwhile()
  if(missing)
    list(JOIN missing ", " names)
    message(FATAL_ERROR "These targets do not link fracticon_warnings, so they would build "
      "without the project's warnings: ${names}. Add `fracticon_warnings` to their "
      "target_link_libraries(... PRIVATE ...).")
  endif()
endfunction()
