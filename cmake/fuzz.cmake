# Fuzz targets on libFuzzer, built with g++ in a build of their own (-DVARNEL_FUZZ=ON, see scripts/test).
#
# Clang 14, the only clang here, cannot compile our C++23 (libstdc++ 12 hides std::expected from it), so the
# code is compiled by g++ with -fsanitize-coverage=trace-pc,trace-cmp and linked with clang's libFuzzer
# runtime. That runtime refuses g++'s edge callback, so a copy with the callback made weak is used, and
# tests/fuzz/coverage.cpp supplies it, feeding libFuzzer a table of counters.
#
# A library declares its targets with varnel_fuzz_targets(): each fuzz/<name>.cpp (defining
# LLVMFuzzerTestOneInput) becomes the executable fuzz_<name> and a CTest test that runs it for
# VARNEL_FUZZ_SECONDS (or for the SECONDS given) from the seeds in fuzz/seeds/<name>/ (when that folder
# exists); a crash, a sanitizer report or a leak fails the test.

option(VARNEL_FUZZ "Build the fuzz targets (libFuzzer) instead of the tests" OFF)
set(VARNEL_FUZZ_SECONDS 10 CACHE STRING "How long each fuzz target runs under CTest")

if(VARNEL_FUZZ)
  if(VARNEL_TESTS)
    message(FATAL_ERROR "The fuzz build is a build of its own: configure it with -DVARNEL_TESTS=OFF")
  endif()
  file(GLOB libfuzzer_candidates /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
  list(SORT libfuzzer_candidates)
  list(POP_BACK libfuzzer_candidates libfuzzer_runtime)
  if(NOT libfuzzer_runtime)
    message(FATAL_ERROR "libFuzzer's runtime is missing: install libclang-rt-14-dev (scripts/setup)")
  endif()
  find_program(VARNEL_OBJCOPY objcopy REQUIRED)
  set(libfuzzer_for_gcc ${CMAKE_BINARY_DIR}/libfuzzer-for-gcc.a)
  execute_process(
    COMMAND ${VARNEL_OBJCOPY} --weaken-symbol=__sanitizer_cov_trace_pc ${libfuzzer_runtime} ${libfuzzer_for_gcc}
    COMMAND_ERROR_IS_FATAL ANY)
  add_library(varnel_libfuzzer STATIC IMPORTED GLOBAL)
  set_target_properties(varnel_libfuzzer PROPERTIES IMPORTED_LOCATION ${libfuzzer_for_gcc})

  # Everything built here is instrumented; the counters themselves are not (an attribute in coverage.cpp).
  add_compile_options(-fsanitize-coverage=trace-pc,trace-cmp)
  add_custom_target(fuzz)
endif()

function(varnel_fuzz_targets dir)
  cmake_parse_arguments(ARG "" "SECONDS" "LIBS" ${ARGN})
  if(NOT VARNEL_FUZZ)
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS ${VARNEL_FUZZ_SECONDS})
  endif()
  file(GLOB targets CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(source ${targets})
    get_filename_component(stem ${source} NAME_WE)
    set(name fuzz_${stem})
    add_executable(${name} ${source})
    varnel_warnings(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} varnel_fuzz_coverage varnel_libfuzzer)
    add_dependencies(fuzz ${name})
    # New inputs go to a corpus of the build's own; the seeds in the source tree are only read.
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus/${stem})
    file(MAKE_DIRECTORY ${corpus})
    set(seeds)
    if(IS_DIRECTORY ${dir}/seeds/${stem})
      set(seeds ${dir}/seeds/${stem})
    endif()
    add_test(NAME ${name}
             COMMAND ${name} -max_total_time=${ARG_SECONDS} -timeout=10 -rss_limit_mb=2048
                     -print_final_stats=1 ${corpus} ${seeds})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
