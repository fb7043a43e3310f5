# The build's own identification: the version, the date it was released on (the app folder's AppStream
# metadata gives it) and the build number are set here; the source revision is the first eight digits of the
# checked-out commit, or "00000000" outside a git checkout. The revision is looked up at every build, and the
# header is rewritten only when it changes, so a new commit recompiles one file.
set(VARNEL_VERSION "0.1.0")
set(VARNEL_RELEASE_DATE "2026-12-19")
set(VARNEL_BUILD_NUMBER "1027" CACHE STRING "The build number, which orders releases of one version")

# Gives `target` the generated header "build_info_values.hpp".
function(varnel_build_info_header target)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(header ${folder}/build_info_values.hpp)
  add_custom_target(${target}_build_info
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${header}
            -DVERSION=${VARNEL_VERSION} -DBUILD_NUMBER=${VARNEL_BUILD_NUMBER}
            -P ${PROJECT_SOURCE_DIR}/cmake/write_build_info.cmake
    BYPRODUCTS ${header}
    COMMENT "Looking up the source revision"
    VERBATIM)
  add_dependencies(${target} ${target}_build_info)
  target_include_directories(${target} PRIVATE ${folder})
endfunction()
