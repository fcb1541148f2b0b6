#!/usr/bin/env bash
# Starts or stops a private PipeWire sound server with a null sink, for the tests
# that play real sound with no sound card. Both commands use $XDG_RUNTIME_DIR.
#
# A server left by a killed run is stopped before a new one starts, and every pactl call
# has a time limit: a stale server that takes the connection and never answers would
# otherwise hold the tests up for as long as it lives.
set -uo pipefail
dir=${XDG_RUNTIME_DIR:?XDG_RUNTIME_DIR must be set}
names=(pipewire-pulse wireplumber pipewire dbus)

pactl_limited() {
  timeout -k 2 5 pactl "$@"
}

# The processes of a server of this folder: each recorded id whose process still runs the
# program it was started as, and any of these programs that was started for this folder
# (their environment names it) but whose id was lost, so a recycled id is never hit.
server_pids() {
  local name pid comm proc
  for name in "${names[@]}"; do
    if [[ -f "$dir/$name.pid" ]]; then
      { read -r pid <"$dir/$name.pid"; } 2>/dev/null || continue
      [[ "$pid" =~ ^[0-9]+$ ]] || continue
      { read -r comm <"/proc/$pid/comm"; } 2>/dev/null || continue
      [[ "$comm" == "$name"* ]] && echo "$pid"
    fi
  done
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    { read -r comm <"$proc/comm"; } 2>/dev/null || continue
    case "$comm" in pipewire | pipewire-pulse | wireplumber | dbus-daemon) ;; *) continue ;; esac
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$dir" ||
      tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "unix:path=$dir/bus"; then
      echo "$pid"
    fi
  done
}

stop_server() {
  local pids pid
  pids=$(server_pids | sort -u)
  if [[ -n "$pids" ]]; then
    # A stopped (frozen) process would never see the TERM.
    for pid in $pids; do kill -TERM "$pid" 2>/dev/null; kill -CONT "$pid" 2>/dev/null; done
    for _ in $(seq 50); do
      local alive=0
      for pid in $pids; do kill -0 "$pid" 2>/dev/null && alive=1; done
      [[ $alive -eq 0 ]] && break
      sleep 0.1
    done
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null; done
  fi
  for name in "${names[@]}"; do rm -f "$dir/$name.pid"; done
  # Sockets of a server that is gone: a client must find none rather than a dead one.
  rm -rf "$dir/bus" "$dir/pipewire-0" "$dir/pipewire-0.lock" "$dir/pipewire-0-manager" \
    "$dir/pipewire-0-manager.lock" "$dir/pulse"
}

case "${1:-}" in
  start)
    mkdir -p -m 700 "$dir"
    stop_server
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
    timeout 30 dbus-daemon --session --fork --address="$DBUS_SESSION_BUS_ADDRESS" --print-pid \
      >"$dir/dbus.pid" 2>"$dir/dbus.log" </dev/null
    # The servers outlive this script: their output goes to files, never to the caller's pipes.
    pipewire </dev/null >"$dir/pipewire.log" 2>&1 &
    echo $! >"$dir/pipewire.pid"
    for _ in $(seq 300); do [[ -S "$dir/pipewire-0" ]] && break; sleep 0.1; done
    wireplumber </dev/null >"$dir/wireplumber.log" 2>&1 &
    echo $! >"$dir/wireplumber.pid"
    pipewire-pulse </dev/null >"$dir/pipewire-pulse.log" 2>&1 &
    echo $! >"$dir/pipewire-pulse.pid"
    # Generous: on a machine whose cores are busy the servers take a while.
    give_up=$((SECONDS + 60))
    # No client before the server's socket is there: pactl makes $dir/pulse itself, and a
    # pipewire-pulse that finds it made gives up ("mkdir() ... File exists").
    until [[ -S "$dir/pulse/native" ]]; do
      ((SECONDS < give_up)) || break
      sleep 0.1
    done
    until pactl_limited info >/dev/null 2>&1; do
      ((SECONDS < give_up)) || break
      sleep 0.5
    done
    if ! pactl_limited info >/dev/null 2>&1; then
      echo "sound server did not answer (see $dir/*.log)" >&2
      exit 1
    fi
    pactl_limited load-module module-null-sink sink_name=vsink \
      sink_properties=device.description=VirtualSink >/dev/null
    # The sink must be the default before a test opens a device.
    give_up=$((SECONDS + 30))
    while ((SECONDS < give_up)); do
      pactl_limited set-default-sink vsink >/dev/null 2>&1
      pactl_limited get-default-sink 2>/dev/null | grep -qx vsink && exit 0
      sleep 0.5
    done
    echo "sound server did not take the null sink as its default" >&2
    exit 1
    ;;
  stop)
    stop_server
    exit 0
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
