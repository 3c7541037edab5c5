# The package's sources for the CMake builds (tests/native, bench, fuzz),
# read from the one list there is: the object groups of src/Makevars.in,
# which R's build uses as they are. Include this file, then
#   quillmere_sources(<variable> <group>...)
# sets <variable> to the full paths of the .cpp files of the groups named
# (CODEC, NATIVE or R, as CODEC_OBJECTS and so on in Makevars.in).

set(QUILLMERE_SRC ${CMAKE_CURRENT_LIST_DIR}/../src)
get_filename_component(QUILLMERE_SRC ${QUILLMERE_SRC} ABSOLUTE)
# A new source or group is picked up at the next build.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUILLMERE_SRC}/Makevars.in)

function(quillmere_sources variable)
  file(READ ${QUILLMERE_SRC}/Makevars.in makevars)
  # A line continued by a backslash is one line to make.
  string(REGEX REPLACE "\\\\\n" " " makevars "${makevars}")
  set(sources "")
  foreach(group ${ARGN})
    if(NOT makevars MATCHES "(^|\n)${group}_OBJECTS = ([^\n]*)")
      message(FATAL_ERROR "src/Makevars.in has no ${group}_OBJECTS")
    endif()
    string(REGEX MATCHALL "[A-Za-z0-9_/]+\\.o" objects "${CMAKE_MATCH_2}")
    foreach(object ${objects})
      string(REGEX REPLACE "\\.o$" ".cpp" source "${object}")
      list(APPEND sources ${QUILLMERE_SRC}/${source})
    endforeach()
  endforeach()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()
