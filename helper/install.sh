#!/bin/bash
# Installs the Sunhollow Wake Helper: the apply script, its two systemd units
# and the shared directory with the schedule file the user's host rewrites.
#
# Usage: install.sh <source-directory>
# Must run as root (the host runs it through pkexec). The source directory
# holds sunhollow-wake-apply, sunhollow-wake.service and sunhollow-wake.path.

# Stop at the first failing step so a half-done installation is reported.
set -e

SOURCE_DIR="${1:-.}"
LIB_DIR="/usr/local/lib/sunhollow"
UNIT_DIR="/etc/systemd/system"
SHARED_DIR="/var/lib/sunhollow"
SCHEDULE_FILE="$SHARED_DIR/schedule.json"
OWNER_UID="${PKEXEC_UID:-${SUDO_UID:-}}"

echo "=== Sunhollow Wake Helper Installer (Linux) ==="

# Compared as text so that a failing id counts as "not root".
if [ "$(id -u)" != "0" ]; then
    echo "ERROR: must be run as root"
    exit 1
fi

for TOOL in systemctl rtcwake; do
    if ! command -v "$TOOL" >/dev/null 2>&1; then
        echo "ERROR: required tool not found: $TOOL"
        exit 1
    fi
done

if [ ! -e /sys/class/rtc/rtc0/wakealarm ]; then
    echo "WARNING: /sys/class/rtc/rtc0/wakealarm not found, waking from suspend may not work"
fi

for FILE_NAME in sunhollow-wake-apply sunhollow-wake.service sunhollow-wake.path; do
    if [ ! -f "$SOURCE_DIR/$FILE_NAME" ]; then
        echo "ERROR: $FILE_NAME not found in $SOURCE_DIR"
        exit 1
    fi
done

# Root owns the directory so the user can rewrite the schedule's content but
# can neither replace the file nor plant entries the apply script would read.
echo "Creating $SHARED_DIR..."
install -d -o root -g root -m 755 "$SHARED_DIR"

# Only the helper's own files belong in it: whatever else is there (a link, a
# folder, a file left while the folder was not root's) goes. -type f does not
# follow links, so a link under one of the two names goes too.
find "$SHARED_DIR" -mindepth 1 -maxdepth 1 \
    ! \( -name schedule.json -type f \) ! \( -name helper.log -type f \) \
    -exec rm -rf -- {} +

# Whatever stands in place of a regular schedule file (a link, a directory)
# is not trusted; a regular one is kept so a reinstall loses no alarm.
if [ ! -f "$SCHEDULE_FILE" ] || [ -L "$SCHEDULE_FILE" ]; then
    rm -rf -- "$SCHEDULE_FILE"
    # Written to a file mktemp made new, then moved into place.
    NEW_SCHEDULE=$(mktemp -- "$SCHEDULE_FILE.XXXXXX")
    printf '%s\n' '{' '  "nextWake": null,' '  "enabled": false,' \
        '  "alarmTime": null,' '  "label": null' '}' >"$NEW_SCHEDULE"
    mv -fT -- "$NEW_SCHEDULE" "$SCHEDULE_FILE"
fi

if [ -n "$OWNER_UID" ]; then
    chown -- "$OWNER_UID" "$SCHEDULE_FILE"
fi
chmod 644 "$SCHEDULE_FILE"

echo "Installing helper to $LIB_DIR..."
install -d -o root -g root -m 755 "$LIB_DIR"
install -o root -g root -m 755 "$SOURCE_DIR/sunhollow-wake-apply" "$LIB_DIR/sunhollow-wake-apply"

echo "Installing systemd units..."
install -o root -g root -m 644 "$SOURCE_DIR/sunhollow-wake.service" "$UNIT_DIR/sunhollow-wake.service"
install -o root -g root -m 644 "$SOURCE_DIR/sunhollow-wake.path" "$UNIT_DIR/sunhollow-wake.path"

systemctl daemon-reload
systemctl enable sunhollow-wake.service
systemctl enable --now sunhollow-wake.path
# Programming the RTC right away is a courtesy; the watcher and the sleep hook
# run the service again, so a failure here must not undo the installation.
systemctl start sunhollow-wake.service || true

echo ""
echo "=== Installation Verification ==="

if systemctl is-active --quiet sunhollow-wake.path; then
    echo "✓ Schedule watcher active"
else
    echo "✗ Schedule watcher NOT active"
    exit 1
fi

echo "=== Installation Complete ==="
