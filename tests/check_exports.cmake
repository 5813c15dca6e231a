# Checks a shared library against its linker version script: the defined
# dynamic symbols are exactly the script's global names, each bound to the
# script's version node as the default version (name@@NODE), and the
# library's SONAME is the expected one.
#   cmake -DLIB=... -DREADELF=readelf -DSCRIPT=tovu_fdt.map -DSONAME=... -P check_exports.cmake
if(NOT READELF)
  set(READELF readelf)
endif()

# The version script: "NODE { global: a; b; ... local: *; };"
file(READ ${SCRIPT} script)
string(REGEX REPLACE "/\\*([^*]|\\*[^/])*\\*/" "" script "${script}")
if(NOT script MATCHES "([A-Za-z_][A-Za-z0-9_.]*)[ \t\n]*{[ \t\n]*global:([^}]*)local:")
  message(FATAL_ERROR "${SCRIPT}: no \"NODE { global: ... local: ...\" block")
endif()
set(node ${CMAKE_MATCH_1})
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" expected "${CMAKE_MATCH_2}")
list(LENGTH expected n_expected)

execute_process(COMMAND ${READELF} --dyn-syms -W ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} --dyn-syms failed on ${LIB}")
endif()
# Symbol lines: "Num: Value Size Type Bind Vis Ndx Name"; defined ones have
# a section index or ABS in place of UND.
string(REGEX MATCHALL "\n *[0-9]+: [0-9a-f]+ +[0-9]+ [A-Z_]+ +[A-Z_]+ +[A-Z_]+ +[A-Z0-9]+ [^\n]+" lines "${out}")
set(actual "")
set(unversioned "")
foreach(line ${lines})
  string(REGEX REPLACE "^\n *[0-9]+: [0-9a-f]+ +[0-9]+ ([A-Z_]+) +([A-Z_]+) +[A-Z_]+ +([A-Z0-9]+) (.+)$"
         "\\1;\\2;\\3;\\4" fields "${line}")
  list(GET fields 0 type)
  list(GET fields 1 bind)
  list(GET fields 2 ndx)
  list(GET fields 3 name)
  if(ndx STREQUAL "UND" OR bind STREQUAL "LOCAL")
    continue()
  endif()
  if(name STREQUAL "${node}" OR name STREQUAL "${node}@@${node}")
    continue()  # the version node's own definition
  endif()
  if(name MATCHES "^(.+)@@${node}$")
    list(APPEND actual ${CMAKE_MATCH_1})
  else()
    list(APPEND unversioned ${name})
  endif()
endforeach()
if(unversioned)
  message(FATAL_ERROR "exported without the version node ${node}: ${unversioned}")
endif()
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
if(extra OR missing)
  message(FATAL_ERROR "exports differ from ${SCRIPT}\n  not expected: ${extra}\n  missing: ${missing}")
endif()

execute_process(COMMAND ${READELF} -d -W ${LIB} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT dyn MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]+)\\]")
  message(FATAL_ERROR "${LIB} has no SONAME")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  message(FATAL_ERROR "${LIB}: SONAME ${CMAKE_MATCH_1}, expected ${SONAME}")
endif()
message(STATUS "all ${n_expected} exports carry ${node}; SONAME ${SONAME}")
