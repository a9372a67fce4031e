#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tq2296e-cli's bash completion, sourced into bash as bash-completion does, run
# against the built program: a table of command lines with the cursor at
# their end and the completions bash is to offer.
# Usage: check_completion.sh COMPLETION_FILE TQ2296E_CLI
set -euo pipefail

completion=$1
cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Two adapters' stable names, as udev makes them in /dev/serial/by-id.
mkdir "$work/by-id"
touch "$work/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0" \
    "$work/by-id/usb-1a86_USB_Serial-if00-port0"
# The program as a user has it: on the PATH under its own name.
mkdir "$work/bin"
ln -s "$(realpath "$cli")" "$work/bin/tq2296e-cli"

# offered WORD...: what bash offers for the command line WORD... (the last
# word the one under the cursor), one a line, sorted.
offered() {
    PATH=$work/bin:$PATH _tq2296e_cli_by_id=$work/by-id bash -c '
        source "$1"
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _tq2296e_cli tq2296e-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort' \
        completion "$completion" tq2296e-cli "$@"
}

# Each row: the words after tq2296e-cli (the last one being completed, '' for
# an empty one) | what is offered, sorted, blank-separated.
by_id=$work/by-id
table=$(
    cat <<EOF
re                                     | read
s                                      | scan set-address
''                                     | address calibrate monitor read scan set-address watch
read --po                              | --port
--po                                   | --port
watch --prom                           | --prometheus
scan --f                               | --from
read --f                               |
read --port CO                         | $(echo COM{1..16})
read --port COM1                       | COM1 COM10 COM11 COM12 COM13 COM14 COM15 COM16
read --port = COM2                     | COM2
read --port $by_id/usb-F               | $by_id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0
read --baud 96                         | 9600
read --port COM3 --ad                  | --address
calibrate te                           | temperature
--port COM3 calibrate --baud 9600 h    | humidity
calibrate temperature -8               |
set-address ''                         |
bogus-command re                       |
--port COM3 re                         | read
--port = COM3 --json re                | read
--timeout 1s calibrate humidity ''     |
EOF
)

fail=0
while IFS='|' read -r words want; do
    words=$(sed "s/ *$//" <<<"$words")
    eval "set -- $words"
    got=$(offered "$@" | tr '\n' ' ' | sed 's/ *$//')
    want=$(tr -s ' ' <<<"$want" | sed 's/^ //; s/ $//' | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ *$//')
    if [[ "$got" != "$want" ]]; then
        echo "FAIL: tq2296e-cli $words<TAB> offers '$got', not '$want'" >&2
        fail=1
    fi
done <<<"$table"
exit "$fail"
