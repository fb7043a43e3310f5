# The heavy headers nearly every source of the server and of the tests includes, compiled once per target.
set(VARNEL_COMMON_PCH <string> <string_view> <optional> <vector> <memory> <chrono> <expected> <functional>
    <fmt/format.h> <nlohmann/json.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
    <boost/asio/use_awaitable.hpp> <boost/asio/steady_timer.hpp> <boost/asio/io_context.hpp>)
set(VARNEL_TEST_PCH ${VARNEL_COMMON_PCH} <gtest/gtest.h> <gmock/gmock.h>)

# Warnings are errors in our own code; third-party headers come in as system includes. A dropped result of a
# [[nodiscard]] call is named apart so that it stays an error even where -Werror is ever relaxed: the fallible
# calls are marked (scripts/check-nodiscard sees to it), and a caller that ignores one does not build.
function(varnel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Werror=unused-result)
  # g++ 12 at -O2 reports -Wmismatched-new-delete on the frames of Asio's coroutines: the frame is allocated
  # by Asio's own operator new and freed by its matching delete, which g++ 12 fails to pair after inlining
  # (fixed in g++ 13). It stays a warning there; the sanitizer build's alloc-dealloc check still catches a
  # real mismatch.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-error=mismatched-new-delete)
  endif()
endfunction()

# Test programs (and the server they start, in the sanitizer build) are linked without PIE: a sanitizer
# build of a large program spends most of its start-up relocating itself, and tests start programs often.
function(varnel_fast_start target)
  if(VARNEL_SANITIZE)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

# Which test sources start real programs (the server, the helpers): those are the integration tests.
function(varnel_integration_stems out)
  set(stems)
  foreach(source ${ARGN})
    file(READ ${source} text)
    string(REGEX MATCH "ServerProcess|FakeT3|server_fixture\\.hpp|speech_fixture\\.hpp|VARNEL_[A-Z]+_BIN" found
           "${text}")
    if(found)
      get_filename_component(stem ${source} NAME_WE)
      list(APPEND stems ${stem})
    endif()
  endforeach()
  set(${out} ${stems} PARENT_SCOPE)
endfunction()

# One test executable per library: every tests/*.cpp of that library. CTest gets one entry per source file
# (cmake/discover_tests.cmake), labelled "unit" or "integration". The stems given as SLOW are the entries
# that take minutes: CTest starts them first, so that on a machine of few cores they run beside the others
# instead of after them (a fresh build folder has no timings of its own for CTest to order by).
function(varnel_test_suite name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SLOW" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  varnel_warnings(${name})
  varnel_fast_start(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_property(GLOBAL APPEND PROPERTY VARNEL_TEST_SUITES ${name})
  varnel_integration_stems(integration ${ARG_SOURCES})
  string(REPLACE ";" "," integration "${integration}")
  string(REPLACE ";" "," slow "${ARG_SLOW}")
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${name}> -D TEST_TARGET=${name}
            -D OUT_FILE=${tests_file} "-D INTEGRATION_FILES=${integration}" "-D SLOW_FILES=${slow}" -D TEST_TIMEOUT=900
            -P ${PROJECT_SOURCE_DIR}/cmake/discover_tests.cmake
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [=[${tests_file}]=])\n  include([=[${tests_file}]=])\nelse()\n"
    "  add_test([=[${name}_NOT_BUILT]=] [=[${name}_NOT_BUILT]=])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# Whether a target links Qt, directly or through the libraries it links. Qt makes its users position
# independent, and g++ refuses a precompiled header made with other -fpie/-fpic settings.
function(varnel_links_qt out target)
  set(pending ${target})
  set(seen)
  set(found FALSE)
  while(pending AND NOT found)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    if(current MATCHES "^Qt6::")
      set(found TRUE)
      break()
    endif()
    get_target_property(type ${current} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own ${current} LINK_LIBRARIES)
      if(own)
        list(APPEND links ${own})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link ${links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      list(APPEND pending ${link})
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The test programs share two precompiled headers, compiled once each instead of once per program: one for
# those without Qt, one for those with Qt (position independent). g++ takes a precompiled header only where
# every macro it was made with is defined alike, so each is made by a target of its own that has no more than
# what every test program has: the common library's and GoogleTest's definitions. Called once every test
# program is declared.
function(varnel_share_test_pch)
  foreach(qt FALSE TRUE)
    add_library(varnel_test_pch_${qt} OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
    varnel_warnings(varnel_test_pch_${qt})
    target_link_libraries(varnel_test_pch_${qt} PRIVATE varnel_common GTest::gtest GTest::gmock)
    set_target_properties(varnel_test_pch_${qt} PROPERTIES POSITION_INDEPENDENT_CODE ${qt})
    target_precompile_headers(varnel_test_pch_${qt} PRIVATE ${VARNEL_TEST_PCH})
  endforeach()
  get_property(suites GLOBAL PROPERTY VARNEL_TEST_SUITES)
  foreach(suite ${suites})
    varnel_links_qt(qt ${suite})
    target_precompile_headers(${suite} REUSE_FROM varnel_test_pch_${qt})
  endforeach()
endfunction()

# Every .cpp under a library's folder except its tests/ and fuzz/ folders.
function(varnel_library_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER found EXCLUDE REGEX "/(tests|fuzz)/")
  set(${out} ${found} PARENT_SCOPE)
endfunction()
