#!/usr/bin/env bash
# Makes sure a sound server is reachable, so that the player's sound path runs in the tests: when none answers,
# starts a PulseAudio daemon of this user's own with a null sink (no hardware, no network modules).
# Prints the server's address (for PULSE_SERVER) on stdout; safe to run again.
set -euo pipefail

runtime="${XDG_RUNTIME_DIR:-/tmp/tindral-runtime-$(id -u)}/tindral-pulse"
mkdir -p "$runtime"
chmod 700 "$runtime" "$(dirname "$runtime")" 2>/dev/null || true
# The probes below never spawn a daemon of the system's default configuration.
printf 'autospawn = no\n' >"$runtime/client.conf"
export PULSE_CLIENTCONFIG="$runtime/client.conf"

reachable() {
  PULSE_SERVER="$1" pactl info >/dev/null 2>&1
}

# A server already given or running for this user.
if [ -n "${PULSE_SERVER:-}" ] && reachable "$PULSE_SERVER"; then
  echo "$PULSE_SERVER"
  exit 0
fi
if [ -z "${PULSE_SERVER:-}" ] && pactl info >/dev/null 2>&1; then
  socket=$(LC_ALL=C pactl info | sed -n 's/^Server String: //p')
  case "$socket" in
    /*) echo "unix:$socket" ;;
    *) echo "$socket" ;;
  esac
  exit 0
fi

server="unix:$runtime/native"
if reachable "$server"; then
  echo "$server"
  exit 0
fi

if ! command -v pulseaudio >/dev/null 2>&1; then
  echo "start-sound.sh : pulseaudio est absent (scripts/setup.sh l'installe)" >&2
  exit 1
fi

# -n: none of the default modules (hardware detection, network); only the null sink and the local socket.
PULSE_RUNTIME_PATH="$runtime" PULSE_STATE_PATH="$runtime/state" \
  pulseaudio --daemonize=yes --use-pid-file=yes --system=no --exit-idle-time=-1 -n \
  --log-target="file:$runtime/log" \
  --load="module-null-sink sink_name=tindral_null sink_properties=device.description=Sortie_muette" \
  --load="module-native-protocol-unix socket=$runtime/native auth-anonymous=1" \
  2>>"$runtime/log" || true

for _ in $(seq 100); do
  if reachable "$server"; then
    echo "$server"
    exit 0
  fi
  sleep 0.1
done
echo "start-sound.sh : le serveur de son ne répond pas ; voir $runtime/log" >&2
exit 1
