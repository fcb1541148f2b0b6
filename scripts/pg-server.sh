#!/usr/bin/env bash
# Starts or stops a private PostgreSQL server for the tests named tst_server_*: a new
# cluster in a folder of its own, reached only through a Unix socket in that folder, with
# the user korvale trusted. Stopped by the process id its own folder records.
#   scripts/pg-server.sh start FOLDER PORT
#   scripts/pg-server.sh stop FOLDER
set -euo pipefail
what=${1:-}
dir=${2:?usage: $0 start|stop FOLDER [PORT]}
port=${3:-55432}

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [[ -z "$bin" || ! -x "$bin/initdb" ]]; then
  echo "pg-server: no PostgreSQL server installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# The server refuses to run as root: as root it runs as the user postgres.
as_server() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# A server left by a killed run: its postmaster.pid names it. Only a process that still runs
# on this very data folder is stopped, so a recycled process id is never hit.
stop_server() {
  local pidfile=$dir/data/postmaster.pid pid
  [[ -f "$pidfile" ]] || return 0
  pid=$(head -n 1 "$pidfile" 2>/dev/null || true)
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  if ! tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$dir/data"; then
    return 0
  fi
  kill -INT "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

case "$what" in
  start)
    stop_server
    rm -rf "$dir"
    mkdir -p "$dir"
    if [[ $(id -u) -eq 0 ]]; then chown postgres "$dir"; fi
    as_server "$bin/initdb" -D "$dir/data" -A trust -U korvale -E UTF8 --locale=C --no-sync >"$dir/initdb.log"
    # Durability is not under test: a server that need not sync is quicker on a busy machine.
    as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 60 \
      -o "-k $dir -p $port -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
      start >/dev/null
    echo "pg-server: running on $dir, port $port"
    ;;
  stop)
    stop_server
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|stop FOLDER [PORT]" >&2
    exit 2
    ;;
esac
