#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the real monitor for a few seconds against the simulator (three
# sensors on one line, the second unplugged for a while) with a mosquitto
# broker on loopback, captures what a user sees (its log, the textfile, the
# MQTT messages, a CSV file) and draws it as a PNG for the README:
#   tools/render-terminal/monitor-session.sh BUILD_DIR OUT.png
set -euo pipefail
build=$(realpath "$1")
out=$(realpath -m "$2")
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
port=$((20000 + RANDOM % 20000))
mosquitto -p "$port" >/dev/null 2>&1 &
pids+=($!)
"$build/bin/tq2296e-sim" --link "$work/bus1" --address 1 --address 2 --address 3 \
    --silent-at 2:3-5 --drift 40 > sim.ready 2>/dev/null &
pids+=($!)
until [ -s sim.ready ]; do sleep 0.1; done
sleep 0.5
cat > monitor.conf <<CONF
[monitor]
interval = 1s
prometheus = $work/site.prom
csv-dir = $work/csv
mqtt = mqtt://localhost:$port

[line bus1]
port = $work/bus1
timeout = 200ms
retries = 1

[sensor office]
address = 1
label.room = office

[sensor server-room]
address = 2
label.room = server

[sensor store]
address = 3
label.room = store
CONF
mosquitto_sub -p "$port" -v -t 'tq2296e/office/state' -t 'homeassistant/sensor/tq2296e_office/temperature/config' > mqtt.txt &
pids+=($!)
sleep 0.3
"$build/bin/tq2296e-cli" monitor --config monitor.conf 2> monitor.log &
mon=$!
pids+=($mon)
sleep 8.5
# The textfile as Prometheus sees it while the monitor runs (a clean stop
# rewrites it with every sensor down).
cp site.prom site-running.prom
kill -TERM "$mon"
wait "$mon" || true
sleep 0.3
{
    echo '$ tq2296e-cli monitor --config monitor.conf'
    sed "s|$work/||g" monitor.log
    echo
    echo '$ grep -E "^tq2296e_(up|temperature)" site.prom    # while it runs'
    grep -E '^tq2296e_(up|temperature)' site-running.prom | sed "s|$work/||g"
    echo
    echo '$ mosquitto_sub -v -t tq2296e/office/state -t homeassistant/sensor/tq2296e_office/temperature/config'
    grep '^homeassistant/' mqtt.txt | head -1
    grep '^tq2296e/office/state ' mqtt.txt | head -2 | sed "s|$work/||g"
    echo
    echo '$ head -3 csv/office-*.csv'
    head -3 csv/office-*.csv
} > session.txt
"$build/bin/tq2296e-render-terminal" --columns 110 session.txt "$out"
