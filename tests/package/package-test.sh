#!/usr/bin/env bash
# The Debian package, built with cpack from the build folder: its files and control data, lintian,
# systemd-analyze verify of its unit, and its binary unpacked with dpkg-deb -x and run from there
# (--version, --help, an unknown option, then InstalledPackageTests.cpp: it serves the console and a
# shard package from the unpacked files and stops on SIGTERM), and the same for the shard bridge program
# and its template unit (the bridge runs on the configuration of a package the unpacked appliance made).
# Usage: package-test.sh <build folder> <installed-package-tests binary>
set -euo pipefail
build=$(realpath "$1")
installedTests=$(realpath "$2")
package=corvith-login-appliance
bridge=corvith-shard-bridge
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== cpack"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
echo "$(basename "$deb")"

echo "== control data"
[[ $(dpkg-deb -f "$deb" Package) == "$package" ]] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libssl3 libsqlite3-0 libzip4 libsystemd0 libcrypt1 libboost-json1.81.0 adduser; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library"
done
dpkg-deb -f "$deb" Description | grep -qF "control channel; a client's login" || fail "Description lost its punctuation"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -O ./conffiles | grep -qx "/etc/default/$package" || fail "conffiles"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -O ./postinst | grep -q "adduser --quiet --system" || fail "postinst user"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -O ./postinst | grep -qF "install -d -m 0700 /etc/$bridge" ||
  fail "postinst bridge configuration folder"

echo "== contents"
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$work/contents"
expect() { grep -qxF -- "$1" "$work/contents" || { cat "$work/contents"; fail "missing: $1"; }; }
expect "-rwxr-xr-x root/root ./usr/bin/$package"
expect "-rwxr-xr-x root/root ./usr/bin/$bridge"
expect "-rw-r--r-- root/root ./lib/systemd/system/$package.service"
expect "-rw-r--r-- root/root ./lib/systemd/system/$bridge@.service"
expect "-rw------- root/root ./etc/default/$package"
for file in Web/Pages/login.html Web/Pages/setup.html Web/Pages/console.js Web/Protected/dashboard.html \
            Features/PackageGeneration/Templates/RunUO/FederationBridge.cs.template \
            Features/PackageGeneration/Templates/ModernUO/FederationBridge.cs.template \
            Features/PackageGeneration/Templates/SharedDotNet/FederationBridge.cs.template \
            Features/PackageGeneration/Templates/Bridge/corvith-shard-bridge.conf.template \
            Features/PackageGeneration/Templates/Bridge/README.md.template; do
  expect "-rw-r--r-- root/root ./usr/share/$package/$file"
done
for file in README.md docs/shard-operators.md docs/screenshots/dashboard.png copyright changelog.gz; do
  expect "-rw-r--r-- root/root ./usr/share/doc/$package/$file"
done
expect "-rw-r--r-- root/root ./usr/share/man/man8/$package.8.gz"
expect "-rw-r--r-- root/root ./usr/share/man/man8/$bridge.8.gz"
outside=$(awk '{print $3}' "$work/contents" |
  grep -vE '^\./(etc/(default/.*)?|lib/(systemd/(system/.*)?)?|usr/((bin|share)/.*)?)?$' || true)
[[ -z $outside ]] || fail "files outside /usr, /etc/default and /lib/systemd/system: $outside"

echo "== lintian"
# Left on purpose, each with its reason:
#   non-standard-file-perm: /etc/default/<package> is 0600, as it may hold the directory API key.
#   maintainer-script-calls-systemctl: the shard bridge's instances (<bridge>@*.service, one per shard the
#     operator set up) are restarted on upgrade and stopped on removal by pattern, which deb-systemd-invoke
#     cannot do.
allowed="non-standard-file-perm|maintainer-script-calls-systemctl"
lintian --tag-display-limit 0 --display-info "$deb" >"$work/lintian" 2>&1 || true
cat "$work/lintian"
! grep -q "^E: " "$work/lintian" || fail "lintian errors"
unexpected=$(grep "^[WE]: " "$work/lintian" | awk '{print $3}' | grep -vxE "$allowed" || true)
[[ -z $unexpected ]] || fail "unexpected lintian warnings: $unexpected"

echo "== unpack"
root="$work/root"
dpkg-deb -x "$deb" "$root"
binary="$root/usr/bin/$package"

echo "== systemd-analyze verify"
# No running systemd is needed: verify reads the unit under --root, which holds the unpacked package
# beside a copy of this machine's own units (the targets the unit orders itself after).
verifyRoot="$work/verify-root"
mkdir -p "$verifyRoot/lib/systemd" "$verifyRoot/usr"
cp -a /lib/systemd/system "$verifyRoot/lib/systemd/"
cp -a "$root/lib/systemd/system/." "$verifyRoot/lib/systemd/system/"
cp -a "$root/usr/." "$verifyRoot/usr/"
for unit in "$package.service" "$bridge@shard.service"; do
  verify=$(MANPATH="$root/usr/share/man" systemd-analyze verify --root="$verifyRoot" "$unit" 2>&1) ||
    { echo "$verify"; fail "systemd-analyze verify $unit"; }
  [[ -z $verify ]] || { echo "$verify"; fail "systemd-analyze verify $unit printed warnings"; }
  echo "$unit verified"
done

echo "== unpacked binary: --version, --help, an unknown option"
scratch="$work/cwd"
mkdir "$scratch"
(cd "$scratch" && "$binary" --version) | grep -qx "$package [0-9]*\.[0-9]*\.[0-9]*" || fail "--version"
(cd "$scratch" && "$binary" --help) | grep -qF -- "$package --add-shard <ShardId> \"<ShardName>\"" || fail "--help"
status=0
(cd "$scratch" && "$binary" --no-such-option) >"$work/unknown.out" 2>"$work/unknown.err" || status=$?
[[ $status -eq 2 ]] || fail "unknown option exit status $status"
grep -qF "Unknown option '--no-such-option'" "$work/unknown.err" || fail "unknown option message"
[[ -z $(ls -A "$scratch") ]] || fail "an option run left files: $(ls -A "$scratch")"

echo "== unpacked bridge: --version, --help, an unknown option, a configuration it cannot run"
bridgeBinary="$root/usr/bin/$bridge"
"$bridgeBinary" --version | grep -qx "$bridge [0-9]*\.[0-9]*\.[0-9]*" || fail "bridge --version"
"$bridgeBinary" --help | grep -qF -- "$bridge --config FILE --check" || fail "bridge --help"
status=0
"$bridgeBinary" --no-such-option 2>"$work/bridge-unknown.err" || status=$?
[[ $status -eq 2 ]] || fail "bridge unknown option exit status $status"
grep -qF "Unknown option '--no-such-option'" "$work/bridge-unknown.err" || fail "bridge unknown option message"
printf 'appliance = 127.0.0.1\n' >"$work/incomplete.conf"
status=0
"$bridgeBinary" --config "$work/incomplete.conf" --check 2>"$work/bridge-check.err" || status=$?
[[ $status -eq 78 ]] || fail "bridge configuration error exit status $status"
grep -qF "'shard-id' is required" "$work/bridge-check.err" || fail "bridge configuration error message"

echo "== unpacked binaries: console, shard packages and the bridge from the unpacked files, SIGTERM"
CORVITH_INSTALLED_ROOT="$root" "$installedTests" >"$work/installed.log" 2>&1 ||
  { cat "$work/installed.log"; fail "unpacked appliance and bridge"; }
grep -q "\[  PASSED  \] 2 tests" "$work/installed.log" || { cat "$work/installed.log"; fail "not every test ran"; }
echo "PASS"
