# The library's source files, listed once for every build that compiles
# them: the host libraries (CMakeLists.txt), the kernel module
# (module/CMakeLists.txt) and the hardening builds (fuzz/CMakeLists.txt).
# A new source file is one line in the right list.
get_filename_component(_tovu_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# Units built everywhere, the kernel module included.
set(TOVU_PORTABLE_SOURCES
  ${_tovu_root}/src/core/errors.cpp
  ${_tovu_root}/src/core/find_string.cpp
  ${_tovu_root}/src/core/header.cpp
  ${_tovu_root}/src/core/walker.cpp
  ${_tovu_root}/src/read/cell_counts.cpp
  ${_tovu_root}/src/read/check_full.cpp
  ${_tovu_root}/src/read/lookup.cpp
  ${_tovu_root}/src/read/phandles.cpp
  ${_tovu_root}/src/read/properties.cpp
  ${_tovu_root}/src/read/reservations.cpp
  ${_tovu_root}/src/read/searches.cpp
  ${_tovu_root}/src/read/string_lists.cpp
  ${_tovu_root}/src/read/strings.cpp
  ${_tovu_root}/src/read/tree_position.cpp
  ${_tovu_root}/src/inplace/nop.cpp
  ${_tovu_root}/src/inplace/setprop_inplace.cpp
  ${_tovu_root}/src/build/emit.cpp
  ${_tovu_root}/src/build/finish.cpp
  ${_tovu_root}/src/build/unfinished_blob.cpp
  ${_tovu_root}/src/edit/edit_frame.cpp
  ${_tovu_root}/src/edit/empty_tree.cpp
  ${_tovu_root}/src/edit/names.cpp
  ${_tovu_root}/src/edit/nodes.cpp
  ${_tovu_root}/src/edit/old_version.cpp
  ${_tovu_root}/src/edit/open_pack.cpp
  ${_tovu_root}/src/edit/properties.cpp
  ${_tovu_root}/src/edit/reservations.cpp
  ${_tovu_root}/src/overlay/apply.cpp
  ${_tovu_root}/src/overlay/external_fixups.cpp
  ${_tovu_root}/src/overlay/fragment_target.cpp
  ${_tovu_root}/src/overlay/local_fixups.cpp
  ${_tovu_root}/src/overlay/merge.cpp
  ${_tovu_root}/src/overlay/phandle_renumber.cpp
  ${_tovu_root}/src/overlay/symbols.cpp)

# The three number-writing in-place wrappers: the module's export unit
# keeps private copies of them, so only the host libraries build these.
set(TOVU_WRAPPER_SOURCES ${_tovu_root}/src/inplace/setprop_inplace_wrappers.cpp)

# Additions for hosted builders, left out of the kernel module: the
# sequential writer's property at a caller-remembered name offset.
set(TOVU_HOST_ONLY_SOURCES ${_tovu_root}/src/build/property_at_name.cpp)

# Host stand-ins for the kernel routines the library calls.
set(TOVU_HOST_PLATFORM_SOURCES ${_tovu_root}/src/host/host_platform.cpp)

# Everything the host libraries are built from.
set(TOVU_LIB_SOURCES ${TOVU_PORTABLE_SOURCES} ${TOVU_WRAPPER_SOURCES} ${TOVU_HOST_ONLY_SOURCES}
  ${TOVU_HOST_PLATFORM_SOURCES})

# The devicetree source layer (compiler/): the tree model, the lint and the
# compiler, hosted C++ for the tool, the fuzz targets and the benchmarks.
set(TOVU_COMPILER_SOURCES
  ${_tovu_root}/compiler/blob_view.cpp
  ${_tovu_root}/compiler/bookkeeping.cpp
  ${_tovu_root}/compiler/compile.cpp
  ${_tovu_root}/compiler/diagnostics.cpp
  ${_tovu_root}/compiler/emitter.cpp
  ${_tovu_root}/compiler/expression.cpp
  ${_tovu_root}/compiler/lexer.cpp
  ${_tovu_root}/compiler/lint.cpp
  ${_tovu_root}/compiler/names.cpp
  ${_tovu_root}/compiler/parser.cpp
  ${_tovu_root}/compiler/phandle_refs.cpp
  ${_tovu_root}/compiler/preprocessor.cpp
  ${_tovu_root}/compiler/resolve.cpp
  ${_tovu_root}/compiler/source_map.cpp
  ${_tovu_root}/compiler/source_tree.cpp
  ${_tovu_root}/compiler/tree_model.cpp
  ${_tovu_root}/compiler/unit_address.cpp
  ${_tovu_root}/compiler/warnings.cpp)
