#!/usr/bin/env bash
# The app folder `cmake --install` makes from a build tree: every file in its place, the files that name the
# program naming the prefix installed to (also when DESTDIR stages them elsewhere), app.json's identity, and
# the desktop entry and metainfo passing the desktop's own validators. Exits 77 (skipped) when everything
# else held but a validator is not installed here.
#
#     install_layout_test.sh CMAKE BUILD_DIR VERSION BUILD_NUMBER
set -euo pipefail

cmake=$1 build=$2 version=$3 build_number=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

app_id=app.varnel.Varnel
files=(
  bin/varnel-desktop
  libexec/varnel/varnel-stt libexec/varnel/varnel-title libexec/varnel/varnel-clean
  share/varnel/app.json share/varnel/licences.json
  share/applications/$app_id.desktop
  share/icons/hicolor/scalable/apps/$app_id.svg
  share/metainfo/$app_id.metainfo.xml
  lib/systemd/user/varnel-agent.service lib/systemd/user/varnel-server.service
  share/man/man1/varnel-desktop.1
)
programs=(bin/varnel-desktop libexec/varnel/varnel-stt libexec/varnel/varnel-title libexec/varnel/varnel-clean)

# The files at `root` that name the program, as installed for `prefix`.
check_launchers() { # root prefix
  local root=$1 prefix=$2
  local agent=$root/lib/systemd/user/varnel-agent.service server=$root/lib/systemd/user/varnel-server.service
  grep -qxF "ExecStart=$prefix/bin/varnel-desktop --agent" "$agent" || fail "the agent unit doesn't start $prefix's agent"
  grep -qxF "ExecStart=$prefix/bin/varnel-desktop --server" "$server" || fail "the server unit doesn't start $prefix's server"
  local helper
  for helper in stt title clean; do
    local name=VARNEL_${helper^^}_BIN
    grep -qxF "Environment=$name=$prefix/libexec/varnel/varnel-$helper" "$server" ||
      fail "the server unit doesn't give $name as $prefix's helper"
  done
  local entry=$root/share/applications/$app_id.desktop
  grep -qxF "Exec=$prefix/bin/varnel-desktop" "$entry" || fail "the desktop entry doesn't start $prefix's program"
  grep -qxF "Icon=$app_id" "$entry" || fail "the desktop entry names another icon"
  grep -qxF "StartupWMClass=$app_id" "$entry" || fail "the desktop entry names another window class"
  if grep -rqF "$scratch/root" "$root/share" "$root/lib"; then fail "a file names the DESTDIR staging folder"; fi
}

install_to() { # what [cmake --install arguments…]
  local what=$1
  shift
  "$cmake" --install "$build" "$@" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; fail "cmake --install $what failed"; exit 1; }
}

# The whole folder once (stripped: the test build's programs are large with their debugging information).
app=$scratch/opt/varnel
install_to "of the whole folder" --prefix "$app" --strip
for file in "${files[@]}"; do
  [ -f "$app/$file" ] || fail "$file is missing"
done
for file in "${programs[@]}"; do
  [ -x "$app/$file" ] || fail "$file may not be run"
done
check_launchers "$app" "$app"
python3 - "$app/share/varnel/app.json" "$app_id" "$version" "$build_number" <<'PY' || fail "app.json is wrong"
import json, sys
path, app_id, version, build = sys.argv[1:]
with open(path) as f:
    info = json.load(f)
expected = {"id": app_id, "version": version, "build": build}
if info != expected:
    sys.exit(f"app.json holds {info}, not {expected}")
PY

# Staged under DESTDIR for the prefix it will be copied to: the files name that prefix, not the staging folder.
DESTDIR=$scratch/root install_to "with DESTDIR" --prefix /opt/varnel-packaged --component launchers
check_launchers "$scratch/root/opt/varnel-packaged" /opt/varnel-packaged

# A prefix with a space and a "%" in it: quoted in the desktop entry's Exec and the units as each wants.
odd="$scratch/my apps/100%"
install_to "to a folder with a space" --prefix "$odd" --component launchers
grep -qxF "Exec=\"$scratch/my apps/100%%/bin/varnel-desktop\"" "$odd/share/applications/$app_id.desktop" ||
  fail "the desktop entry's Exec doesn't quote a prefix with a space"
grep -qxF "ExecStart=\"$scratch/my apps/100%%/bin/varnel-desktop\" --server" "$odd/lib/systemd/user/varnel-server.service" ||
  fail "the server unit doesn't quote a prefix with a space"
grep -qxF "Environment=\"VARNEL_STT_BIN=$scratch/my apps/100%%/libexec/varnel/varnel-stt\"" \
  "$odd/lib/systemd/user/varnel-server.service" || fail "the server unit doesn't quote the helper's path"

skipped=()
entry=$app/share/applications/$app_id.desktop
metainfo=$app/share/metainfo/$app_id.metainfo.xml
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the desktop entry"
  desktop-file-validate "$odd/share/applications/$app_id.desktop" ||
    fail "desktop-file-validate refuses the desktop entry of a prefix with a space"
else
  skipped+=(desktop-file-validate)
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses the metainfo"
else
  skipped+=(appstreamcli)
fi

if [ "$failures" -gt 0 ]; then
  exit 1
fi
if [ ${#skipped[@]} -gt 0 ]; then
  echo "the layout holds; not validated, as these are not installed: ${skipped[*]}"
  exit 77
fi
echo "the layout holds and validates"
