#!/bin/bash
# Restarts the Velmaris mail server. The service starts this script (detached, without a
# shell) after it has closed its port and saved its tables, with its own process id as the
# argument and in VELMARIS_RESTART_PID.
#
# Under systemd the unit is restarted. Otherwise the old process is stopped with SIGTERM,
# awaited, and the program started again from its folder with the same arguments.
set -u

unit=velmaris-mailserver.service
pid=${1:-${VELMARIS_RESTART_PID:-}}

if [ -z "$pid" ] || ! [[ "$pid" =~ ^[0-9]+$ ]]; then
  echo "Restart.sh: no process id given" >&2
  exit 1
fi

if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet "$unit" 2>/dev/null; then
  main_pid=$(systemctl show --property=MainPID --value "$unit" 2>/dev/null || true)
  if [ "$main_pid" = "$pid" ]; then
    # Without the right to restart the unit, a plain stop does it: the service then ends
    # with 75 and the unit's RestartForceExitStatus brings it back.
    systemctl --no-block restart "$unit" 2>/dev/null || kill -TERM "$pid"
    exit 0
  fi
fi

if ! [ -d "/proc/$pid" ]; then
  echo "Restart.sh: process $pid is not running" >&2
  exit 1
fi

# What to start again, read before the process goes away.
exe=$(readlink "/proc/$pid/exe")
exe=${exe% (deleted)}
cwd=$(readlink "/proc/$pid/cwd")
mapfile -d '' -t args < "/proc/$pid/cmdline"

kill -TERM "$pid" 2>/dev/null
for _ in $(seq 1 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "Restart.sh: process $pid did not end within 60 s" >&2
  exit 1
fi

cd "$cwd" || exit 1
exec "$exe" "${args[@]:1}"
