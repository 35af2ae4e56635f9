# Fails the build when a file includes a header of a layer its target may not include: the include
# folders alone cannot notice it when the header is in reach only because a header of a lower layer
# needs it (hostapp/ headers name refhost/ types, so users of hostapp/ have refhost/ in their path).
# Run by kvx_layer_includes (CMakeLists.txt) before the target compiles:
#   cmake -DROOT=<source folder> -DALLOWED=<folder,...> -DFILES=<file,...> -DSTAMP=<file> -P LayerCheck.cmake
# An include names one of our folders when its first part is a folder at the top of ROOT; it may
# name only ALLOWED folders (a folder covers its subfolders), and never by a relative "../" path.
string(REPLACE "," ";" allowed "${ALLOWED}")
string(REPLACE "," ";" files "${FILES}")
set(include_line "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
set(wrong "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "${include_line}")
  file(RELATIVE_PATH shown "${ROOT}" "${file}")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "${include_line}" line "${line}")
    set(path "${CMAKE_MATCH_1}")
    if(path MATCHES "\\.\\.")
      string(APPEND wrong "\n  ${shown}: ${path}: reaches out by a relative path")
      continue()
    endif()
    string(REGEX REPLACE "/.*" "" first "${path}")
    if(first STREQUAL path OR NOT IS_DIRECTORY "${ROOT}/${first}")
      continue()  # a library header, or one beside the including file
    endif()
    set(ok FALSE)
    foreach(folder IN LISTS allowed)
      string(LENGTH "${folder}/" length)
      string(SUBSTRING "${path}" 0 ${length} start)
      if(start STREQUAL "${folder}/")
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      string(APPEND wrong "\n  ${shown}: ${path}: outside the layers it may include (${ALLOWED})")
    endif()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "includes that reach across the layers:${wrong}")
endif()
file(TOUCH "${STAMP}")
