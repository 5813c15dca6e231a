# Fails unless README.md shows an example file verbatim (its leading
# comment lines aside), so that what the README shows is what the
# packaging test builds.
#   cmake -DREADME=README.md -DEXAMPLE=examples/using/find_package/CMakeLists.txt -P readme_shows.cmake
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
string(REGEX REPLACE "^(#[^\n]*\n)+" "" example "${example}")
string(FIND "${readme}" "${example}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} does not show ${EXAMPLE} as it is")
endif()
