#!/usr/bin/env bash
# The Debian package: only the programs and what is installed with them are built (in build/, as
# the native step configures it), then the package is checked: lintian, the menu entry, AppStream
# data, the hardening of every program, the systemd unit, an install and purge with the maintainer
# scripts, and the installed window's first run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/configure-native.sh
jobs=${VEXILO_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
cmake --build build --target programs -j"$jobs"

# The Debian package of that build: no lintian error, a valid menu entry and AppStream data.
rm -f build/vexilo_*.deb
(cd build && cpack -G DEB)
deb=$(echo build/vexilo_*.deb)
lintian --fail-on error "$deb"
# shlibdeps names what the relay's status endpoint links: Qt HTTP Server and libpng.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6httpserver6 libpng16-16; do
    grep -q "$library" <<<"$depends" || { echo "the package does not depend on $library: $depends" >&2; exit 1; }
done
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

# Debian's hardened build on every program (Debian 12's C start-up files carry no control-flow
# marking, so no program here can have it), none of lintian's hardening tags, no RUNPATH.
hardening-check --nocfprotection --quiet "$unpacked"/usr/bin/*
if lintian -I "$deb" | grep -E 'hardening-|binary-has-unneeded-section|custom-library-search-path'; then
    echo "lintian finds the build unhardened" >&2; exit 1
fi
if readelf -d "$unpacked"/usr/bin/* | grep -E 'RUNPATH|RPATH'; then
    echo "an installed program carries a library search path" >&2; exit 1
fi

# The package installed and purged with its maintainer scripts, in a root of its own (the
# scripts see DPKG_ROOT and leave the running system alone): an instance the administrator
# enabled is disabled on removal, and nothing of the package is left.
root=$(mktemp -d)
trap 'rm -rf "$unpacked" "$unpacked-home" "$root" "$root.log"' EXIT
mkdir -p "$root"/var/lib/dpkg/info "$root"/var/lib/dpkg/updates "$root"/var/lib/dpkg/triggers \
    "$root"/etc/systemd/system/multi-user.target.wants
touch "$root"/var/lib/dpkg/status
wants="$root"/etc/systemd/system/multi-user.target.wants
ln -s /lib/systemd/system/vexilo-relay@.service "$wants"/vexilo-relay@panel.service
ln -s /lib/systemd/system/other.service "$wants"/other.service
in_root=(dpkg --root="$root" --force-script-chrootless --force-depends --force-not-root)
# Its dependencies are the running system's, not the root's: dpkg's complaints go to a log.
"${in_root[@]}" -i "$deb" >"$root.log" 2>&1 || { cat "$root.log" >&2; exit 1; }
test -s "$root"/usr/share/doc/vexilo/examples/relay-panel.conf
test -L "$wants"/vexilo-relay@panel.service

# The unit as installed: systemd-analyze finds nothing to say about it (with the system's own
# units beside it) and rates its exposure 2.0 at most.
cp -rn /usr/lib/systemd/system/. "$root"/usr/lib/systemd/system/
verified=$(systemd-analyze verify --man=no --root="$root" vexilo-relay@panel.service 2>&1)
[ -z "$verified" ] || { echo "$verified" >&2; exit 1; }
systemd-analyze security --offline=true --root="$root" --threshold=20 vexilo-relay@panel.service \
    | tail -n 1

"${in_root[@]}" --purge vexilo >"$root.log" 2>&1 || { cat "$root.log" >&2; exit 1; }
test ! -L "$wants"/vexilo-relay@panel.service
test -L "$wants"/other.service
test ! -e "$root"/usr/bin/vexilo-relay

# The scripts' other side, where systemd runs: in a mount namespace of their own, with /run and
# the unit links on scratch file systems, so the machine's own stay untouched, and systemctl and
# deb-systemd-invoke writing down what they are asked.
control="$root/control"
dpkg-deb -e "$deb" "$control"
mkdir "$control/bin"
for tool in systemctl deb-systemd-invoke; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$control" >"$control/bin/$tool"
    chmod +x "$control/bin/$tool"
done
cat >"$control/run.sh" <<'SCRIPTS'
set -e
cd "$1"
mount -t tmpfs tmpfs /run
mkdir -p /run/systemd/system
mount -t tmpfs tmpfs /etc/systemd/system
mkdir /etc/systemd/system/multi-user.target.wants
ln -s /lib/systemd/system/vexilo-relay@.service \
    /etc/systemd/system/multi-user.target.wants/vexilo-relay@panel.service
export PATH="$1/bin:$PATH"
unset DPKG_ROOT
for step in "postinst configure" "postinst configure 1.1.0" "prerm upgrade 1.3.0" \
    "prerm remove" "postrm remove"; do
    echo "$step:" >>calls
    sh $step
done
test ! -L /etc/systemd/system/multi-user.target.wants/vexilo-relay@panel.service
SCRIPTS
if unshare -rm true 2>/dev/null; then
    unshare -rm sh "$control/run.sh" "$control"
    diff -u - "$control/calls" <<'CALLS'
postinst configure:
systemctl --system daemon-reload
postinst configure 1.1.0:
systemctl --system daemon-reload
deb-systemd-invoke try-restart vexilo-relay@*.service
prerm upgrade 1.3.0:
prerm remove:
deb-systemd-invoke stop vexilo-relay@*.service
postrm remove:
systemctl --system daemon-reload
CALLS
else
    echo "maintainer scripts under systemd not checked: no mount namespace here"
fi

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
