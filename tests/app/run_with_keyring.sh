#!/usr/bin/env bash
# Runs a test on a private session bus with gnome-keyring's Secret Service, unlocked, in a
# temporary home folder. Exits with 77 (skipped) when dbus-run-session or gnome-keyring is missing.
set -u
test_program=$1
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done
work=$(mktemp -d /tmp/olm-keyring.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/xdg" && chmod 700 "$work/xdg"
export HOME=$work/home XDG_RUNTIME_DIR=$work/xdg XDG_DATA_HOME=$work/home/.local/share
# Inside the private bus: the keyring daemon starts unlocked (a fresh "login" keyring with this
# password), then the test runs; the daemon ends with the bus.
dbus-run-session -- bash -c '
  eval "$(printf "test-keyring-pass" | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  QT_QPA_PLATFORM=offscreen "$0"' "$test_program" 2>&1 | grep -v -e "fd limit" -e "dbus-daemon\["
exit "${PIPESTATUS[0]}"
