# Compile flags for the library proper: freestanding C++ with no
# exceptions, RTTI, thread-safe statics or C++ runtime headers, and
# warnings (conversions included) as errors unless TOVU_WERROR is off.
function(tovu_library_flags target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/include)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -nostdinc++>
    -fno-asynchronous-unwind-tables
    -fvisibility=hidden
    -Wall -Wextra ${TOVU_WERROR_FLAG} -Wconversion -Wshadow -Wcast-qual -Wundef)
endfunction()
