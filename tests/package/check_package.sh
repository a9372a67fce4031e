#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from the build tree and checks it as a Debian user
# would take it: its files, its control fields, its licence, changelog, man
# pages and completion, lintian, and the hardening of its programs.
# Usage: check_package.sh BUILD_DIR VERSION SOURCE_DIR HISTORY_MODULE_DIR
set -euo pipefail

build=$1
version=$2
source=$3
# Where the history window's library goes, under the prefix (lib/tq2296e).
module=usr/$4/libtq2296e-history.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    exit 1
}
debs=("$work"/tq2296e_"$version"_*.deb)
[[ -f "${debs[0]}" ]] || { echo "FAIL: no tq2296e_${version}_*.deb in $(ls "$work")" >&2; exit 1; }
deb=${debs[0]}
root=$work/root
dpkg-deb -x "$deb" "$root"

programs=(tq2296e tq2296e-cli tq2296e-sim)
doc=usr/share/doc/tq2296e

# The files, and nothing else.
expected=(
    ./usr/share/applications/tq2296e.desktop
    ./usr/share/tq2296e/translations/tq2296e_en.qm
    ./usr/share/bash-completion/completions/tq2296e-cli
    "./$doc/changelog.gz"
    "./$doc/copyright"
    ./etc/tq2296e/monitor.conf
    ./lib/systemd/system/tq2296e-monitor.service
    "./$module"
)
for program in "${programs[@]}"; do
    expected+=("./usr/bin/$program" "./usr/share/man/man1/$program.1.gz")
done
for side in 16 24 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${side}x${side}/apps/tq2296e.png")
done
files_are_expected() {
    local actual wanted
    actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
    wanted=$(printf '%s\n' "${expected[@]}" | sort)
    [[ "$actual" == "$wanted" ]] && return
    diff <(echo "$wanted") <(echo "$actual") >&2 || true
    return 1
}

# has PATTERN COMMAND...: whether the command's output has a line matching the
# extended regular expression (read whole first: grep -q on a pipe would end
# the command early, which pipefail takes for its failure).
has() {
    local pattern=$1 text
    shift
    text=$("$@") || return 1
    grep -qE -- "$pattern" <<<"$text"
}

field() { dpkg-deb -f "$deb" "$1"; }
# The package names alone, one a line: "libc6 (>= 2.34), fonts-noto-cjk" gives libc6, fonts-noto-cjk.
depends_on() { tr ',' '\n' <<<"$(field Depends)" | awk '{ print $1 }' | grep -qxF "$1"; }
description_names_every_program() {
    local p
    for p in "${programs[@]}"; do
        grep -qw -- "$p" <<<"$(field Description)" || { echo "no $p in the Description" >&2; return 1; }
    done
}

desktop=$root/usr/share/applications/tq2296e.desktop
no_display() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }

# The licence: the full GPL-3 at the repository's root, and the package's
# copyright file in the machine-readable format naming it.
copyright=$root/$doc/copyright
licence_is_the_gpl3() { cmp -s "$source/LICENSE" /usr/share/common-licenses/GPL-3; }
copyright_is_machine_readable() {
    head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
        grep -qx 'Files: \*' "$copyright" && grep -qx 'License: GPL-3+' "$copyright" &&
        grep -qF '/usr/share/common-licenses/GPL-3' "$copyright"
}

# The English translation is a compiled Qt translation (its magic number).
translation_is_a_qm() {
    cmp -s -n 16 <(printf '\x3c\xb8\x64\x18\xca\xef\x9c\x95\xcd\x21\x1c\xbf\x60\xa1\xbd\xdd') \
        "$root/usr/share/tq2296e/translations/tq2296e_en.qm"
}

# The changelog is the repository's, its newest entry the package's version.
changelog=$root/$doc/changelog.gz
changelog_is_the_repositorys() { cmp -s <(gzip -dc "$changelog") "$source/packaging/changelog"; }
changelog_version() { gzip -dc "$changelog" | dpkg-parsechangelog -l - -S Version; }

# A man page renders without a complaint from groff and says what the
# program's help says.
man_renders() {
    local page=$root/usr/share/man/man1/$1.1.gz out
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || return 1
    [[ -z "$out" ]] || { echo "$out" >&2; return 1; }
    has '^NAME' man -l "$page"
}
man_page_text() { LC_ALL=C.UTF-8 MANWIDTH=400 man -l "$root/usr/share/man/man1/$1.1.gz" 2>/dev/null; }
# Every long option of every command of tq2296e-cli is on its page.
cli_page_has_every_option() {
    local page commands c o missing=0
    page=$(man_page_text tq2296e-cli)
    commands=$(no_display "$root/usr/bin/tq2296e-cli" --help |
        awk '/^Commands:/ { on = 1; next } on && /^[^ ]/ { on = 0 } on && /^  [^ ]/ { print $1 }')
    [[ -n "$commands" ]] || return 1
    for c in $commands; do
        grep -qF "Command tq2296e-cli $c " <<<"$page" || { echo "no section for $c" >&2; missing=1; }
        for o in $(no_display "$root/usr/bin/tq2296e-cli" "$c" --help | grep -oE '^ +(-h, )?--[a-z-]+' |
            grep -oE -- '--[a-z-]+'); do
            grep -qF -- "$o" <<<"$page" || { echo "no $o of $c" >&2; missing=1; }
        done
    done
    return "$missing"
}

# lintian on the .deb: any error or warning fails. Left out, with the reason:
#   bogus-mail-host, bogus-mail-host-in-debian-changelog
#       the maintainer's address (in the control file and in the changelog)
#       is tq2296e@localhost while the project has no real one to give.
lintian_is_clean() {
    local out status=0
    out=$(lintian --fail-on error,warning \
        --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog \
        --display-info --tag-display-limit 0 "$deb" 2>&1) || status=$?
    [[ $status -eq 0 ]] && return
    echo "$out" >&2
    return 1
}

# Hardening, as Debian's flags give it: bound at start with a read-only
# relocation table, fortified C library calls, the stack protector, PIE.
binary() { echo "$root/usr/bin/$1"; }
bind_now() { has '\((FLAGS|FLAGS_1)\).*\b(BIND_NOW|NOW)\b' readelf -dW "$(binary "$1")"; }
relro() { has 'GNU_RELRO' readelf -lW "$(binary "$1")"; }
fortified() { has ' __[a-z_]+_chk(@|$)' readelf --dyn-syms -W "$(binary "$1")"; }
stack_protected() { has ' __stack_chk_fail(@|$)' readelf --dyn-syms -W "$(binary "$1")"; }
pie() { has 'Type: +DYN' readelf -hW "$(binary "$1")"; }
# The window program starts without Qt Charts; the history window's library,
# loaded on its first opening, brings it.
needs() { has "\(NEEDED\).*\[$2\]" readelf -dW "$1"; }

# bash-completion finds the packaged completion where it looks for one and
# completes a command with it.
completion_loads_from_the_package() {
    XDG_DATA_DIRS=$root/usr/share PATH=$root/usr/bin:$PATH bash -c '
        source /usr/share/bash-completion/bash_completion
        __load_completion tq2296e-cli || exit 1
        complete -p tq2296e-cli | grep -q -- "-F _tq2296e_cli " || exit 1
        COMP_WORDS=(tq2296e-cli re) COMP_CWORD=1
        _tq2296e_cli tq2296e-cli re tq2296e-cli
        [[ "${COMPREPLY[*]}" == read ]]'
}

# The table: what is checked, and the check.
table=$(
    cat <<'EOF'
the files, and nothing else                     | files_are_expected
Package is tq2296e                              | test "$(field Package)" = tq2296e
Version is the project's                        | test "$(field Version)" = "$version"
Architecture is the machine's                   | test "$(field Architecture)" = "$(dpkg --print-architecture)"
Section is electronics                          | test "$(field Section)" = electronics
Maintainer is given                             | test -n "$(field Maintainer)"
Description names tq2296e, tq2296e-cli, tq2296e-sim | description_names_every_program
Depends names fonts-noto-cjk                    | depends_on fonts-noto-cjk
Depends names libqt6core6                       | depends_on libqt6core6
Depends names libqt6gui6                        | depends_on libqt6gui6
Depends names libqt6widgets6                    | depends_on libqt6widgets6
Depends names libqt6serialport6                 | depends_on libqt6serialport6
Depends names libqt6charts6                     | depends_on libqt6charts6
tq2296e does not link Qt Charts                 | ! needs "$(binary tq2296e)" 'libQt6Charts[^]]*'
the history library links Qt Charts             | needs "$root/$module" 'libQt6Charts[^]]*'
the history library is bound now, read-only relocations | has '\((FLAGS|FLAGS_1)\).*\b(BIND_NOW|NOW)\b' readelf -dW "$root/$module" && has 'GNU_RELRO' readelf -lW "$root/$module"
Depends names libc6                             | depends_on libc6
Depends names libstdc++6                        | depends_on libstdc++6
desktop entry has Exec=tq2296e                  | grep -qx 'Exec=tq2296e' "$desktop"
desktop entry has Icon=tq2296e                  | grep -qx 'Icon=tq2296e' "$desktop"
desktop entry has Type=Application              | grep -qx 'Type=Application' "$desktop"
desktop entry has Name, Comment and their zh_CN | grep -qE '^Name=.+' "$desktop" && grep -qE '^Name\[zh_CN\]=.+' "$desktop" && grep -qE '^Comment=.+' "$desktop" && grep -qE '^Comment\[zh_CN\]=.+' "$desktop"
the 48x48 icon is a 48 x 48 PNG                 | has 'PNG image data, 48 x 48' file "$root/usr/share/icons/hicolor/48x48/apps/tq2296e.png"
the English translation is a Qt translation     | translation_is_a_qm
tq2296e --version answers without a display     | test "$(no_display "$root/usr/bin/tq2296e" --version)" = "tq2296e $version"
tq2296e-cli --help answers                      | has '^Usage: tq2296e-cli' no_display "$root/usr/bin/tq2296e-cli" --help
tq2296e-sim --help answers                      | has '^Usage: tq2296e-sim' no_display "$root/usr/bin/tq2296e-sim" --help
LICENSE is the full GPL-3                       | licence_is_the_gpl3
copyright is machine-readable, GPL-3+           | copyright_is_machine_readable
copyright is the repository's                   | cmp -s "$copyright" "$source/packaging/copyright"
changelog.gz is the repository's changelog      | changelog_is_the_repositorys
changelog's newest entry is the version         | test "$(changelog_version)" = "$version"
man page of tq2296e renders                     | man_renders tq2296e
man page of tq2296e-cli renders                 | man_renders tq2296e-cli
man page of tq2296e-sim renders                 | man_renders tq2296e-sim
man page of tq2296e lists Qt's options too      | has '--platform' man_page_text tq2296e
man page of tq2296e-cli has every command's options | cli_page_has_every_option
man page of tq2296e-sim has its options         | has '--vanish-after' man_page_text tq2296e-sim
bash-completion loads the packaged completion   | completion_loads_from_the_package
lintian: no error, no warning                   | lintian_is_clean
tq2296e is bound now                            | bind_now tq2296e
tq2296e-cli is bound now                        | bind_now tq2296e-cli
tq2296e-sim is bound now                        | bind_now tq2296e-sim
tq2296e has read-only relocations               | relro tq2296e
tq2296e-cli has read-only relocations           | relro tq2296e-cli
tq2296e-sim has read-only relocations           | relro tq2296e-sim
tq2296e calls fortified functions               | fortified tq2296e
tq2296e-cli calls fortified functions           | fortified tq2296e-cli
tq2296e-sim calls fortified functions           | fortified tq2296e-sim
tq2296e has the stack protector                 | stack_protected tq2296e
tq2296e-cli has the stack protector             | stack_protected tq2296e-cli
tq2296e-sim has the stack protector             | stack_protected tq2296e-sim
tq2296e is position-independent                 | pie tq2296e
tq2296e-cli is position-independent             | pie tq2296e-cli
tq2296e-sim is position-independent             | pie tq2296e-sim
EOF
)

fail=0
while IFS='|' read -r what check; do
    what=$(sed 's/ *$//' <<<"$what")
    if ! eval "$check"; then
        echo "FAIL: $what" >&2
        fail=1
    fi
done < <(sed -E 's/ +\| /|/' <<<"$table")
exit "$fail"
