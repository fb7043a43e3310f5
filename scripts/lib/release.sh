# The configuration users run, built one way for everyone who needs it: scripts/run, .ci/run and the HTTP
# benchmark source this file, so what CI checks is what a user starts.

release_build_dir=build-release

# Configures and builds the Varnel.app bundle tree (and, given more targets, those too) in $release_build_dir.
build_release() {
  cmake -S . -B "$release_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_TESTS=OFF
  cmake --build "$release_build_dir" --target bundle "$@"
}

# The bundle's Contents folder, absolute.
release_contents() {
  echo "$(pwd)/$release_build_dir/Varnel.app/Contents"
}

# Points the server at the bundle's helper programs, unless the caller chose others.
export_bundle_helpers() {
  local contents
  contents="$(release_contents)"
  export VARNEL_STT_BIN="${VARNEL_STT_BIN:-$contents/Helpers/varnel-stt}"
  export VARNEL_TITLE_BIN="${VARNEL_TITLE_BIN:-$contents/Helpers/varnel-title}"
  export VARNEL_CLEAN_BIN="${VARNEL_CLEAN_BIN:-$contents/Helpers/varnel-clean}"
}
