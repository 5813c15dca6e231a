# Debian packages through CPack (cpack -G DEB in the build folder):
#   libtovu-fdt1     runtime: the shared library libtovu_fdt.so.1
#   libtovu-fdt-dev  development: headers, static library, the .so link,
#                    CMake package and pkg-config files
#   tovu-fdt         the command-line tool and its manual page, when the
#                    tool is built
#   python3-tovu-fdt the Python package tovu_fdt, when it is built
#                    (TOVU_PYTHON)
# Each package carries the licence as its copyright file and a Debian
# changelog, as Debian policy asks of every package with a doc folder.
# The project has no mail host of its own; packagers put theirs here.
set(TOVU_DEB_MAINTAINER "tovu_fdt developers <maintainers@tovu-fdt.invalid>" CACHE STRING
  "Maintainer field and changelog signature of the Debian packages")

set(CPACK_PACKAGE_NAME tovu-fdt)
set(CPACK_PACKAGE_VENDOR "tovu_fdt developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below starts with its own synopsis; an empty
# common summary keeps CPack from putting another line before it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB)
# Packages install under /usr; configure with -DCMAKE_INSTALL_PREFIX=/usr so
# that GNUInstallDirs picks Debian's multiarch library folder.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(TARGET tovu-fdt)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
if(TARGET _tovu_fdt)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOVU_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_STRIP_FILES ON)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()

# First line: the synopsis; an empty line separates paragraphs.
set(_tovu_about
"tovu_fdt validates flattened devicetree blobs (DTB), answers queries on
them, writes in place, builds blobs front to back, edits them with
resizing and applies overlays. It never allocates, keeps no state and
reads and writes only inside the buffers it is given.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtovu-fdt1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The dynamic linker's cache is refreshed through dpkg's ldconfig trigger.
file(WRITE ${PROJECT_BINARY_DIR}/debian-control/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-control/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "flattened devicetree blob library - shared library\n${_tovu_about}\n\nThis package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtovu-fdt-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libtovu-fdt1 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "flattened devicetree blob library - development files\n${_tovu_about}\n\nThis package holds the C and C++ headers, the static library and the\nCMake and pkg-config files.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tovu-fdt)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "flattened devicetree blob library - command-line tool\n${_tovu_about}\n\nThis package holds the command-line tool tovu-fdt.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tovu-fdt)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The extension is built for Debian 12's Python 3.11 (its ABI tag is in the
# file name); the library is linked in statically.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11), python3 (<< 3.12)")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
  "flattened devicetree blob library - Python 3 package\n${_tovu_about}\n\nThis package holds the Python 3 package tovu_fdt: zero-copy reading,\nediting, building, overlays and a devicetree source compiler.")

# Per-package copyright file and changelog (changelog.gz: these are native
# packages, without a Debian revision; gzip -n: no time stamp).
string(TIMESTAMP _tovu_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(_comp runtime dev tools python)
  string(TOUPPER ${_comp} _up)
  set(_pkg ${CPACK_DEBIAN_${_up}_PACKAGE_NAME})
  set(_dir ${PROJECT_BINARY_DIR}/debian-doc/${_pkg})
  file(MAKE_DIRECTORY ${_dir})
  file(WRITE ${_dir}/changelog
"${_pkg} (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${TOVU_DEB_MAINTAINER}  ${_tovu_date}
")
  execute_process(COMMAND gzip -9nf ${_dir}/changelog)
  install(FILES ${_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_pkg} COMPONENT ${_comp} EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE RENAME copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_pkg} COMPONENT ${_comp} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
