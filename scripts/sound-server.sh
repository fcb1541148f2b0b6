#!/usr/bin/env bash
# Starts or stops a private PipeWire sound server with a null sink, for the tests
# that play real sound with no sound card. Both commands use $XDG_RUNTIME_DIR.
set -uo pipefail
dir=${XDG_RUNTIME_DIR:?XDG_RUNTIME_DIR must be set}
case "${1:-}" in
  start)
    mkdir -p -m 700 "$dir"
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
    dbus-daemon --session --fork --address="$DBUS_SESSION_BUS_ADDRESS" --print-pid >"$dir/dbus.pid"
    pipewire >"$dir/pipewire.log" 2>&1 &
    echo $! >"$dir/pipewire.pid"
    sleep 0.5
    wireplumber >"$dir/wireplumber.log" 2>&1 &
    echo $! >"$dir/wireplumber.pid"
    pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
    echo $! >"$dir/pipewire-pulse.pid"
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    pactl load-module module-null-sink sink_name=vsink sink_properties=device.description=VirtualSink >/dev/null
    pactl set-default-sink vsink
    # The sink must be the default before a test opens a device.
    for _ in $(seq 50); do pactl get-default-sink 2>/dev/null | grep -q vsink && exit 0; sleep 0.1; done
    echo "sound server did not come up" >&2
    exit 1
    ;;
  stop)
    for name in pipewire-pulse wireplumber pipewire dbus; do
      if [[ -f "$dir/$name.pid" ]]; then
        kill "$(cat "$dir/$name.pid")" 2>/dev/null
        rm -f "$dir/$name.pid"
      fi
    done
    exit 0
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
