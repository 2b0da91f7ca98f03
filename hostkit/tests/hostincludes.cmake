# Refuses an include a host may not make: every #include "..." of the C++
# files below DIR must name the library's header velk2.h, a header of the
# host kit ("hostkit/...") or a file of DIR's own folder tree.
#   cmake -DDIR=<folder> -P hostincludes.cmake
file(GLOB_RECURSE files ${DIR}/*.h ${DIR}/*.cpp)
set(refused "")
foreach(file ${files})
  get_filename_component(folder ${file} DIRECTORY)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    if(header STREQUAL "velk2.h" OR header MATCHES "^hostkit/" OR EXISTS ${folder}/${header})
      continue()
    endif()
    list(APPEND refused "${file}: ${header}")
  endforeach()
endforeach()
if(refused)
  list(JOIN refused "\n  " text)
  message(FATAL_ERROR "includes outside velk2.h and the host kit:\n  ${text}")
endif()
message(STATUS "${DIR}: includes of velk2.h, the host kit and its own files only")
