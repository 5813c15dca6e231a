# Install rules: headers, the static and the shared library, the static
# library of the devicetree source layer (tovu_fdt_compiler) when it is
# built, the tool and its manual page when the tool is built, README and
# LICENSE, the CMake package (TovuFdt) and the pkg-config files
# (tovu_fdt.pc, tovu_fdt_compiler.pc). Components name
# the Debian package each file goes into (cmake/Packaging.cmake): runtime,
# dev, tools.
include(CMakePackageConfigHelpers)

set(TOVU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TovuFdt)
set(TOVU_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/include/tovu_fdt.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
if(EXISTS ${PROJECT_SOURCE_DIR}/include/tovu_fdt.hpp)
  # The C++ interface: tovu_fdt.hpp and the folder of headers it includes.
  install(FILES ${PROJECT_SOURCE_DIR}/include/tovu_fdt.hpp
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tovu_fdt
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.hpp")
endif()

install(TARGETS tovu_fdt_shared EXPORT TovuFdtTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS tovu_fdt_static EXPORT TovuFdtTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
if(TARGET tovu_fdt_compiler)
  install(TARGETS tovu_fdt_compiler EXPORT TovuFdtTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endif()
if(TARGET tovu-fdt)
  install(TARGETS tovu-fdt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  get_target_property(_tovu_manpage tovu-fdt TOVU_MANPAGE)
  install(FILES ${_tovu_manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()

# README and LICENSE in the project's doc folder. (The Debian packages
# carry the licence as each package's copyright file instead:
# cmake/Packaging.cmake.)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)

# ---- CMake package: find_package(TovuFdt 1.0 CONFIG REQUIRED) ----------------
install(EXPORT TovuFdtTargets NAMESPACE TovuFdt:: DESTINATION ${TOVU_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TovuFdtConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TovuFdtConfig.cmake INSTALL_DESTINATION ${TOVU_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TovuFdtConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TovuFdtConfig.cmake ${PROJECT_BINARY_DIR}/TovuFdtConfigVersion.cmake
  DESTINATION ${TOVU_CMAKE_DIR} COMPONENT dev)

# ---- pkg-config: relocatable, the prefix found from the file's own place -------
file(RELATIVE_PATH TOVU_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${TOVU_PKGCONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TOVU_PC_TO_PREFIX "${TOVU_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tovu_fdt.pc.in ${PROJECT_BINARY_DIR}/tovu_fdt.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tovu_fdt.pc DESTINATION ${TOVU_PKGCONFIG_DIR} COMPONENT dev)
if(TARGET tovu_fdt_compiler)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tovu_fdt_compiler.pc.in ${PROJECT_BINARY_DIR}/tovu_fdt_compiler.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/tovu_fdt_compiler.pc DESTINATION ${TOVU_PKGCONFIG_DIR} COMPONENT dev)
endif()
