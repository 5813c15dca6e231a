# Fails unless a documentation page shows an example file as it is: either
# verbatim (its leading comment lines aside) or through a literalinclude
# of that very file, so that what the page shows is what the packaging
# test builds.
#   cmake -DPAGE=docs/consuming.md -DEXAMPLE=examples/using/find_package/CMakeLists.txt -P readme_shows.cmake
get_filename_component(page_dir ${PAGE} DIRECTORY)
file(RELATIVE_PATH included ${page_dir} ${EXAMPLE})
file(READ ${PAGE} page)
file(READ ${EXAMPLE} example)
string(REGEX REPLACE "^(#[^\n]*\n)+" "" example "${example}")
string(FIND "${page}" "${example}" at)
string(FIND "${page}" "```{literalinclude} ${included}\n" at_include)
if(at EQUAL -1 AND at_include EQUAL -1)
  message(FATAL_ERROR "${PAGE} does not show ${EXAMPLE} as it is")
endif()
