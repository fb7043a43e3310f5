# Every build compiles through ccache when it is installed (scripts/setup installs it), with the cache in the
# user's own cache folder (~/.cache/ccache), outside the clone: a fresh clone on the same machine, CI's
# included, then mostly finds its objects there. A launcher given at configure time (CMAKE_CXX_COMPILER_LAUNCHER)
# other than ccache itself wins over this one; CCACHE_DISABLE=1 in the environment turns the cache off for one
# build.
#
# - Paths under the source folder are hashed relative to it and the build folder's path is left out, so that
#   clones in other folders share hits; the debug information then names the folder of the first build.
# - The precompiled headers need pch_defines and time_macros; without them ccache compiles every source that
#   uses one and caches nothing. g++ writes a different header file at every run, and ccache keys the sources
#   that use one on that file: they hit where the header itself came from the cache, as it does in a fresh
#   build folder once a clone has built it there (a rebuild over an existing header keys on that one).
find_program(VARNEL_CCACHE ccache)
if(VARNEL_CCACHE AND (NOT CMAKE_CXX_COMPILER_LAUNCHER OR CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/)ccache$"))
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros ${VARNEL_CCACHE})
endif()
