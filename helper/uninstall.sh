#!/bin/bash
# Removes the Sunhollow Wake Helper: stops and deletes its systemd units,
# clears the RTC wake alarm and deletes the helper and the shared directory
# (with the schedule file and the log). Must run as root; safe to run again
# when nothing is installed. Any argument is ignored.

# Each step is attempted even when an earlier one fails, so as much as
# possible is removed.

LIB_DIR="/usr/local/lib/sunhollow"
UNIT_DIR="/etc/systemd/system"
SHARED_DIR="/var/lib/sunhollow"

echo "=== Sunhollow Wake Helper Uninstaller (Linux) ==="

# Compared as text so that a failing id counts as "not root".
if [ "$(id -u)" != "0" ]; then
    echo "ERROR: must be run as root"
    exit 1
fi

systemctl disable --now sunhollow-wake.path 2>/dev/null || true
systemctl disable sunhollow-wake.service 2>/dev/null || true

rm -f -- "$UNIT_DIR/sunhollow-wake.path" "$UNIT_DIR/sunhollow-wake.service"
systemctl daemon-reload

rtcwake -m disable >/dev/null 2>&1 || true

rm -rf -- "$LIB_DIR" "$SHARED_DIR"

echo "=== Uninstallation Complete ==="
exit 0
