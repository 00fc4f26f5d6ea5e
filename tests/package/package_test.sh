#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree with cpack, checks its control fields
# and contents, runs lintian on it (errors, missing hardening, and warnings not listed in
# lintian-allowed, fail), unpacks it with dpkg -x into a temporary root, composes the software
# centre's catalog from that tree (appstreamcli compose, no error) and runs the unpacked programs
# there with no stand-in root in the environment: they must find the package's own.
#   package_test.sh BUILD_DIR VERSION SAMPLE_BUNDLE PRINT_RELEASES RELEASES_TABLE APP_ID HARDENING
# HARDENING: the dpkg-buildflags hardening features the build took ("+all", "+all,-fortify" for
# a build that does not optimise), empty for none.
set -euo pipefail

usage="usage: package_test.sh BUILD_DIR VERSION SAMPLE_BUNDLE PRINT_RELEASES RELEASES_TABLE APP_ID HARDENING"
build=${1:?$usage}
version=${2:?$usage}
sample=${3:?$usage}
print_releases=${4:?$usage}
releases_table=${5:?$usage}
app_id=${6:?$usage}
[ $# -eq 7 ] || { echo "$usage" >&2; exit 2; }
hardening=$7
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/package_test.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
unset QUILLRUN_SYSROOT TARVIK_SYSROOT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; echo "FAILED: cpack" >&2; exit 1; }
deb=$(find "$work/out" -maxdepth 1 -name '*.deb')
[ "$(wc -l <<<"$deb")" -eq 1 ] && [ -f "$deb" ] || { echo "FAILED: no single .deb: $deb" >&2; exit 1; }
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tarvik-tools ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), not $version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
# shlibdeps: the Qt, libplist and C++ libraries the programs link.
for library in libqt6widgets6 libplist libuuid1 libstdc++6 libc6; do
    field Depends | grep -q "$library" || fail "Depends lacks $library: $(field Depends)"
done
[ "$(field Description | wc -l)" -gt 3 ] || fail "no long description"

dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' >"$work/contents"
echo "contents:"
sed 's/^/  /' "$work/contents"
sysroot=/usr/lib/tarvik-tools/sysroot
developer=$sysroot/Applications/Xcode.app/Contents/Developer/Platforms/iPhoneSimulator.platform/Developer
manager_dir=/usr/libexec/tarvik-tools
icons=/usr/share/icons/hicolor
for path in /usr/bin/TarvikServerManager /usr/bin/quillrun $manager_dir/TarvikServerManager \
    $manager_dir/tarvikserver_launcher $manager_dir/tarvikserver_17.0_launcher \
    $manager_dir/tarvikserver_16.0_launcher $manager_dir/tarvikserver_15.0_launcher \
    /usr/share/applications/$app_id.desktop \
    $icons/22x22/apps/$app_id.png $icons/48x48/apps/$app_id.png $icons/64x64/apps/$app_id.png \
    $icons/128x128/apps/$app_id.png $icons/256x256/apps/$app_id.png \
    $icons/scalable/apps/$app_id.svg $icons/symbolic/apps/$app_id-symbolic.svg \
    /usr/share/man/man1/quillrun.1.gz /usr/share/man/man1/TarvikServerManager.1.gz \
    /usr/share/bash-completion/completions/quillrun \
    /usr/share/metainfo/$app_id.metainfo.xml \
    /usr/share/doc/tarvik-tools/copyright /usr/share/doc/tarvik-tools/changelog.gz \
    $sysroot/usr/lib/libobjc.so \
    $developer/Library/PrivateFrameworks/iPhoneSimulatorRemoteClient.framework/Versions/A/iPhoneSimulatorRemoteClient \
    $developer/SDKs/iPhoneSimulator6.1.sdk/SDKSettings.plist \
    $developer/SDKs/iPhoneSimulator7.0.sdk/SDKSettings.plist \
    $sysroot/Applications/TarvikServer-18.0.app/Contents/MacOS/tarvikserver \
    $sysroot/Applications/TarvikServer-17.0.app/Contents/MacOS/tarvikserver \
    $sysroot/Applications/TarvikServer-16.0.app/Contents/MacOS/tarvikserver \
    "$sysroot/Applications/TarvikServer 15.0.app/Contents/MacOS/tarvikserver"; do
    grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
# /usr/bin holds the commands users type, nothing else.
commands=$(grep '^/usr/bin/.' "$work/contents" | LC_ALL=C sort | tr '\n' ' ')
[ "$commands" = "/usr/bin/TarvikServerManager /usr/bin/quillrun " ] || fail "/usr/bin holds: $commands"

# lintian: every error fails, and so does a warning whose tag lintian-allowed does not list, and a
# binary built without the hardening the build took (lintian tells that at its information level).
lintian --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
echo "lintian:"
sed 's/^/  /' "$work/lintian.log"
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"
left_out='^$' # a pattern no tag matches
[[ "$hardening" == *-fortify* ]] && left_out=hardening-no-fortify-functions
if [ -z "$hardening" ]; then
    echo "hardening: the build took none, not checked"
elif grep '^[EWI]: [^ ]*: hardening-' "$work/lintian.log" | grep -qv -- "$left_out"; then
    fail "lintian finds binaries without hardening ($hardening)"
fi
allowed=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/lintian-allowed")
while read -r tag; do
    grep -qxF "$tag" <<<"$allowed" || fail "lintian warning not allowed: $tag"
done < <(sed -n 's/^W: [^ ]*: \([^ ]*\).*/\1/p' "$work/lintian.log" | sort -u)

root=$work/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin

# A software centre's catalog, composed from the unpacked tree: the component with its icons.
appstreamcli compose --no-net --origin=tarvik-tools --result-root="$work/catalog" \
    --hints-dir="$work/catalog/hints" "$root" >"$work/compose.log" 2>&1 ||
    fail "appstreamcli compose: $(cat "$work/compose.log")"
for size in 64x64 128x128; do
    [ -n "$(find "$work/catalog" -path "*/$size/$app_id.png")" ] ||
        fail "the composed catalog has no $size icon: $(cat "$work/compose.log")"
done

# quillrun finds the package's simulator: -v ends after the framework is bound ...
out=$(CFFIXED_USER_HOME="$work/home" "$bin/quillrun" -v 2>&1) && status=0 || status=$?
[ "$status" -eq 2 ] && grep -qxF "err=Invalid option for selected Xcode version" <<<"$out" ||
    fail "unpacked quillrun -v: status $status: $out"
# ... and the sample installs and is listed.
apps="$work/home/Library/Application Support/iPhone Simulator/7.0/Applications"
mkdir -p "$apps"
CFFIXED_USER_HOME="$work/home" "$bin/quillrun" -q -i "$sample" >"$work/install.log" 2>&1 ||
    fail "unpacked quillrun -q -i: $(cat "$work/install.log")"
out=$(CFFIXED_USER_HOME="$work/home" "$bin/quillrun" -q -l 2>&1) && status=0 || status=$?
[ "$status" -eq 0 ] && grep -qxF "Bundle ID: com.example.quillrun-sample" <<<"$out" ||
    fail "unpacked quillrun -q -l: status $status: $out"

# The manager's registry, beside the unpacked manager, offers every release of the table, in
# its order; an environment variable still wins.
cp "$print_releases" "$root$manager_dir/"
expected=$(sed -n 's/^TARVIKSERVER_RELEASE("\([^"]*\)".*/TarvikServer \1/p' "$releases_table")
[ -n "$expected" ] || fail "the release table $releases_table names no release"
out=$("$root$manager_dir/$(basename "$print_releases")")
[ "$out" = "$expected" ] || fail "releases beside the unpacked manager: $out"
out=$(TARVIK_SYSROOT="$work/empty" "$root$manager_dir/$(basename "$print_releases")")
[ -z "$out" ] || fail "releases with TARVIK_SYSROOT set to an empty folder: $out"

# An unpacked launcher runs the package's server of its release.
mkdir -p "$work/scratch"
env -i "$root$manager_dir/tarvikserver_17.0_launcher" -port=0 -autolaunchid=packagetest \
    "-scratchdir=\"$work/scratch\"" -nooption "Package Test" >"$work/server.log" 2>&1 &
pids+=($!)
info=$work/scratch/packagetest.autolaunch
for _ in $(seq 200); do
    [ -s "$info" ] && grep -q '^passkey=' "$info" && break
    sleep 0.1
done
if grep -q '^version=17\.0' "$info" 2>/dev/null; then
    server=$(sed -n 's/^pid=//p' "$info")
    exe=$(readlink "/proc/$server/exe")
    [ "$exe" = "$root$sysroot/Applications/TarvikServer-17.0.app/Contents/MacOS/tarvikserver" ] ||
        fail "the unpacked 17.0 launcher ran $exe"
    kill -USR2 "$server"
    wait "${pids[-1]}" || true
else
    fail "the unpacked 17.0 launcher's server: $(cat "$info" "$work/server.log" 2>&1)"
fi

# The unpacked manager, started by its command in /usr/bin, starts offscreen (where no tray is,
# which it says once its signal handling is in place), stays up for a moment and ends cleanly on
# SIGTERM. Its lock folder lies here.
HOME="$work/home" TMPDIR="$work" QT_QPA_PLATFORM=offscreen "$bin/TarvikServerManager" >"$work/manager.log" 2>&1 &
manager=$!
pids+=("$manager")
for _ in $(seq 300); do
    grep -q "no system tray is running" "$work/manager.log" && break
    kill -0 "$manager" 2>/dev/null || break
    sleep 0.1
done
sleep 1
if kill -0 "$manager" 2>/dev/null; then
    kill -TERM "$manager"
    wait "$manager" && status=0 || status=$?
    [ "$status" -eq 0 ] || fail "the unpacked manager ended with $status: $(cat "$work/manager.log")"
else
    fail "the unpacked manager did not stay up: $(cat "$work/manager.log")"
fi

[ "$failures" -eq 0 ] && echo passed
