# The configuration users run, built one way for everyone who needs it: scripts/run, scripts/install, .ci/run
# and the HTTP benchmark source this file, so what CI checks is what a user starts.

# VARNEL_RELEASE_BUILD_DIR (an absolute path) puts it elsewhere, as the tests of the installed app do: the keys,
# build numbers and addresses they build with then never reach the folder a real release is built in.
release_build_dir=${VARNEL_RELEASE_BUILD_DIR:-build-release}
# More CMake settings for the release configuration (scripts/install takes them after "--"), for example
# -DVARNEL_UPDATE_PUBLIC_KEY=… and -DVARNEL_BUILD_NUMBER=…; CMake keeps them in the build folder's cache.
release_cmake_args=()

# Configures and builds the app folder's programs (and, given more targets, those too) in $release_build_dir.
build_release() {
  cmake -S . -B "$release_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_TESTS=OFF \
    "${release_cmake_args[@]}"
  cmake --build "$release_build_dir" --target app "$@"
}

# The build folder, absolute.
release_build_path() {
  case "$release_build_dir" in
    /*) echo "$release_build_dir" ;;
    *) echo "$(pwd)/$release_build_dir" ;;
  esac
}

# The app folder staged in the build folder, absolute.
release_app() {
  echo "$(release_build_path)/Varnel"
}

# Lays out the built app folder in $(release_app), made afresh so that nothing of an earlier build stays in
# it and a program still running from it keeps its own files.
stage_release() {
  local app
  app="$(release_app)"
  rm -rf "$app"
  cmake --install "$release_build_dir" --prefix "$app" >/dev/null
}

# Points the server at the staged app folder's helper programs, unless the caller chose others.
export_app_helpers() {
  local helpers
  helpers="$(release_app)/libexec/varnel"
  export VARNEL_STT_BIN="${VARNEL_STT_BIN:-$helpers/varnel-stt}"
  export VARNEL_TITLE_BIN="${VARNEL_TITLE_BIN:-$helpers/varnel-title}"
  export VARNEL_CLEAN_BIN="${VARNEL_CLEAN_BIN:-$helpers/varnel-clean}"
}
