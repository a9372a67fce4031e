#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The monitor's service in the Debian package: the unit passes systemd's own
# check (systemd-analyze verify, on the package's files), the example
# configuration is a conffile the monitor accepts, and the maintainer scripts
# make the user in dialout and never enable the service.
# Usage: check_service.sh BUILD_DIR VERSION
set -euo pipefail

build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if ! "$@"; then
        echo "FAIL: $what" >&2
        fail=1
    fi
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    exit 1
}
deb=$(ls "$work"/tq2296e_"$version"_*.deb)
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
unit=$root/lib/systemd/system/tq2296e-monitor.service

# systemd's check of the unit, every setting as packaged but the program's
# path, which points into the unpacked package (the machine running the test
# has the package's files there, not in /usr/bin). The man page is the
# package's affair, not the unit's (--man=no). Any complaint fails.
mkdir "$work/units"
sed "s|^ExecStart=/usr/bin/tq2296e-cli |ExecStart=$root/usr/bin/tq2296e-cli |" "$unit" \
    >"$work/units/tq2296e-monitor.service"
check "the unit starts /usr/bin/tq2296e-cli, which the package has" \
    bash -c "grep -q '^ExecStart=/usr/bin/tq2296e-cli ' '$unit' && test -x '$root/usr/bin/tq2296e-cli'"
verify=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no \
    "$work/units/tq2296e-monitor.service" 2>&1) || {
    echo "FAIL: systemd-analyze verify: $verify" >&2
    fail=1
}
check "systemd-analyze verify says nothing (said: $verify)" test -z "$verify"

for line in 'ExecStart=/usr/bin/tq2296e-cli monitor --config /etc/tq2296e/monitor.conf' \
    'User=_tq2296e' 'SupplementaryGroups=dialout' 'Restart=on-failure' 'StateDirectory=tq2296e' \
    'ProtectSystem=strict' 'ProtectHome=yes' 'NoNewPrivileges=yes'; do
    check "the unit has $line" grep -qxF "$line" "$unit"
done
# A serial port must stay reachable.
for setting in PrivateDevices DevicePolicy DeviceAllow; do
    check "the unit has no $setting" bash -c "! grep -q '^$setting=' '$unit'"
done

check "monitor.conf is a conffile" grep -qxF /etc/tq2296e/monitor.conf "$work/control/conffiles"
for script in postinst prerm postrm; do
    check "$script is there and executable" test -x "$work/control/$script"
    check "$script is sound sh" sh -n "$work/control/$script"
done
check "postinst puts the user in dialout" grep -q 'adduser --quiet _tq2296e dialout' "$work/control/postinst"
check "no script enables or starts the service" \
    bash -c "! grep -hE 'systemctl (enable|start)|deb-systemd-helper enable' '$work'/control/p*"
depends=$(dpkg-deb -f "$deb" Depends)
check "Depends names adduser and libmosquitto1 ($depends)" \
    bash -c "grep -q 'adduser' <<<'$depends' && grep -q 'libmosquitto1' <<<'$depends'"

# The example, every line commented, is read by the monitor as a file
# without sensors: it names that, and nothing else is wrong with it.
out=$("$root/usr/bin/tq2296e-cli" monitor --config "$root/etc/tq2296e/monitor.conf" 2>&1) && rc=0 || rc=$?
check "the example is refused only for want of sensors (exit $rc: $out)" \
    bash -c "[[ $rc -eq 2 && '$out' == *'no [sensor NAME] to watch'* ]]"
# With its sections uncommented it is a working file.
sed -e 's/^#\(\[\|[a-z-]* = \)/\1/' "$root/etc/tq2296e/monitor.conf" \
    -e "s|^port = .*|port = $work/nothing|" -e "s|^prometheus = .*|prometheus = $work/t.prom|" \
    -e "s|^csv-dir = .*|csv-dir = $work/csv|" -e "s|^mqtt.*||" >"$work/full.conf"
timeout --preserve-status -s TERM 3 "$root/usr/bin/tq2296e-cli" monitor --config "$work/full.conf" 2>"$work/full.err" && rc=0 || rc=$?
check "the uncommented example runs until stopped (exit $rc: $(cat "$work/full.err"))" test "$rc" -eq 0
check "and writes the textfile" grep -q 'tq2296e_up{name="office"' "$work/t.prom"

exit "$fail"
