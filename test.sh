#!/usr/bin/env bash
# Builds and runs every test twice: warnings as errors, then with ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh --with-tests
# VEXILO_JOBS caps the parallel jobs on a shared machine.
jobs=${VEXILO_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

# Every tracked C++ file is formatted as .clang-format says (Debian 12's clang-format 14).
echo "== format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

run_build() {
    local dir=$1; shift
    echo "== $dir"
    cmake -S . -B "$dir" -DVEXILO_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The Debian package of that build: no lintian error, a valid menu entry and AppStream data.
echo "== package"
rm -f build/vexilo_*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(echo build/vexilo_*.deb)
lintian --fail-on error "$deb"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked" "$unpacked-home"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop
# The README's list of what the package installs names every program, unit and manual page in it.
missing=()
while read -r path; do
    case $path in
    ./usr/share/man/man1/*) want="$(basename "$path" .1.gz)(1)" ;;
    *) want=${path#.} ;;
    esac
    grep -qF -- "$want" README.md || missing+=("$want")
done < <(dpkg-deb -c "$deb" | awk '{print $6}' | grep -E '^\./usr/(bin|lib/systemd/system|share/man/man1)/.')
[ ${#missing[@]} -eq 0 ] || { echo "README.md does not name: ${missing[*]}" >&2; exit 1; }
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml

# The unpacked package's program is an installed copy: stopped by SIGTERM once its handler is in
# place, it saves under the config home and writes nothing into the package's tree.
before=$(find "$unpacked" | sort)
XDG_CONFIG_HOME="$unpacked-home" "$unpacked"/usr/bin/vexilo &
program=$!
for _ in $(seq 100); do
    mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$program/status" 2>/dev/null || true)
    [ -n "$mask" ] && (( (16#$mask >> 14) & 1 )) && break
    sleep 0.1
done
kill -TERM "$program"
wait "$program"
test -s "$unpacked-home/vexilo/settings.ini"
test "$before" = "$(find "$unpacked" | sort)"
rm -rf "$unpacked-home"

# Windows: the cross-build, its zip, its tests under Wine and the zip end to end.
echo "== windows"
scripts/test-windows.sh

run_build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVEXILO_SANITIZE=ON -DVEXILO_BENCH=OFF
