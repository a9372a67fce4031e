#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks what is in it.
# Usage: check_package.sh BUILD_DIR VERSION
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
debs=("$work"/tq2296e_"$version"_*.deb)
[[ -f "${debs[0]}" ]] || { echo "FAIL: no tq2296e_${version}_*.deb in $(ls "$work")" >&2; exit 1; }
deb=${debs[0]}

# The files, and nothing else.
expected=(
    ./usr/bin/tq2296e
    ./usr/bin/tq2296e-cli
    ./usr/bin/tq2296e-sim
    ./usr/share/applications/tq2296e.desktop
    ./etc/tq2296e/monitor.conf
    ./lib/systemd/system/tq2296e-monitor.service
)
for side in 16 24 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${side}x${side}/apps/tq2296e.png")
done
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [[ "$actual" != "$wanted" ]]; then
    echo "FAIL: the package's files differ from those expected:" >&2
    diff <(echo "$wanted") <(echo "$actual") >&2 || true
    fail=1
fi

field() { dpkg-deb -f "$deb" "$1"; }
check "Package is tq2296e" test "$(field Package)" = tq2296e
check "Version is $version" test "$(field Version)" = "$version"
check "Architecture is the machine's" test "$(field Architecture)" = "$(dpkg --print-architecture)"
depends=$(field Depends)
# The package names alone, one a line: "libc6 (>= 2.34), fonts-noto-cjk" gives libc6, fonts-noto-cjk.
names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for dep in fonts-noto-cjk libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libc6 libstdc++6; do
    check "Depends names $dep (Depends: $depends)" grep -qxF "$dep" <<<"$names"
done

dpkg-deb -x "$deb" "$work/root"
desktop="$work/root/usr/share/applications/tq2296e.desktop"
for line in 'Exec=tq2296e' 'Icon=tq2296e' 'Type=Application'; do
    check "desktop entry has $line" grep -qx "$line" "$desktop"
done
for key in 'Name' 'Name\[zh_CN\]' 'Comment' 'Comment\[zh_CN\]'; do
    check "desktop entry has $key" grep -qE "^$key=.+" "$desktop"
done
check "the 48x48 icon is a 48 x 48 PNG" \
    grep -q 'PNG image data, 48 x 48' <(file "$work/root/usr/share/icons/hicolor/48x48/apps/tq2296e.png")

# The packaged program answers from a shell, without a display.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$work/root/usr/bin/tq2296e" --version)
check "tq2296e --version says $version (said: $out)" test "$out" = "tq2296e $version"

exit "$fail"
