# Script mode (cmake -P): writes OUTPUT with VERSION, BUILD_NUMBER and the revision of SOURCE_DIR's checkout.
find_package(Git QUIET)
set(revision "00000000")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND head MATCHES "^[0-9a-f]+$")
    string(SUBSTRING ${head} 0 8 revision)
  endif()
endif()
set(text "#pragma once\n// Written by cmake/write_build_info.cmake at build time.\n")
string(APPEND text "#define VARNEL_VERSION \"${VERSION}\"\n")
string(APPEND text "#define VARNEL_BUILD_NUMBER \"${BUILD_NUMBER}\"\n")
string(APPEND text "#define VARNEL_REVISION \"${revision}\"\n")
# Unchanged text leaves the file and its time alone.
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${text}" @ONLY)
