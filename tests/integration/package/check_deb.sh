#!/usr/bin/env bash
# Builds the .deb with CPack from the build tree $1, installs it with dpkg, checks the installed
# program, its manual page and its systemd units, scans a small web root with it, then removes the
# package and checks that the findings stay. Exits 77 (skipped) when not root or without dpkg.
set -euo pipefail
build=$1
fixtures=$2
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to install a package"; exit 77; }
command -v dpkg >/dev/null || { echo "skipped: no dpkg"; exit 77; }
if dpkg-query -W -f='${Status}' tevascan 2>/dev/null | grep -q "install ok installed"; then
    echo "skipped: a tevascan package is already installed on this machine"; exit 77
fi

work=$(mktemp -d)
cleanup() {
    dpkg --purge tevascan >/dev/null 2>&1 || true
    rm -rf /opt/tevascan "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$work/out/tevascan_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$work/out"; fail "no $deb"; }
# Outputs are read whole before they are searched: with pipefail, "grep -q" leaving early would
# fail the pipeline by the writer's SIGPIPE whenever the match comes before the end.
info=$(dpkg-deb --info "$deb")
grep -q "Depends:.*php-cli" <<<"$info" || fail "package does not depend on php-cli"

DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" || fail "dpkg -i"
[ "$(readlink -f "$(command -v tevascan)")" = /opt/tevascan/tevascan ] || fail "tevascan is not on the PATH"
[ "$(stat -c %a /opt/tevascan/pmx.conf)" = 600 ] || fail "pmx.conf is not mode 0600"
shown=$(tevascan -v) || fail "tevascan -v"
grep -q "$version" <<<"$shown" || fail "tevascan -v does not name $version"
manpath=$(man -w tevascan) || fail "man -w tevascan"
grep -q 'man8/tevascan.8' <<<"$manpath" || fail "man -w tevascan"
for unit in tevascan-monitor.service tevascan-scan.service tevascan-scan.timer tevacloud.service; do
    [ -f "/lib/systemd/system/$unit" ] || fail "$unit not installed"
done
# The service runs as its own unprivileged user with no capability, owning a private data directory.
getent passwd tevacloud >/dev/null || fail "the tevacloud user was not created"
[ "$(stat -c '%U %a' /var/lib/tevacloud)" = "tevacloud 700" ] || fail "/var/lib/tevacloud is not private to tevacloud"
for directive in 'User=tevacloud' 'CapabilityBoundingSet=$' 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX$' \
    'SystemCallFilter=@system-service' 'ProtectHome=yes'; do
    grep -q "^$directive" /lib/systemd/system/tevacloud.service || fail "tevacloud.service lacks $directive"
done
systemd-analyze verify /lib/systemd/system/tevascan-monitor.service \
    /lib/systemd/system/tevascan-scan.service /lib/systemd/system/tevascan-scan.timer \
    /lib/systemd/system/tevacloud.service 2>"$work/verify.log" || { cat "$work/verify.log"; fail "systemd-analyze verify"; }
if grep -qv -e '^$' -e 'Failed to .*bus' -e 'Unit .* not found' -e 'Cannot add dependency' "$work/verify.log"; then
    cat "$work/verify.log"; fail "systemd-analyze verify warned"
fi

# A small web root: one planted shell written here, one ordinary page.
root="$work/site"
mkdir -p "$root"
printf '<?php echo "hello"; ?>\n' >"$root/index.php"
printf '<?php @eval($_POST["cmd"]); ?>\n' >"$root/up.php"
set +e
tevascan -b "$root" a </dev/null >"$work/scan.log" 2>&1
status=$?
set -e
[ "$status" -eq 1 ] || { cat "$work/scan.log"; fail "scan of a root with a shell exited $status, not 1"; }
grep -q "up.php" "$work/scan.log" || { cat "$work/scan.log"; fail "the shell is not reported"; }
[ -s /opt/tevascan/log.s3 ] || fail "no findings database"

dpkg -r tevascan || fail "dpkg -r"
[ ! -e /usr/bin/tevascan ] || fail "tevascan still on the PATH after removal"
[ -s /opt/tevascan/log.s3 ] || fail "removing the package lost the findings"
[ -e /opt/tevascan/pmx.conf ] || fail "removing the package lost the settings"
dpkg --purge tevascan >/dev/null
[ -s /opt/tevascan/log.s3 ] || fail "purging the package lost the findings"
echo "package: built, installed, used and removed"
