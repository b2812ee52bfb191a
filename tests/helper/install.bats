#!/usr/bin/env bats
# The installer and uninstaller run for real as root, inside a bubblewrap
# sandbox: the real root is read-only and /usr/local/lib, /etc/systemd/system,
# /var/lib and /sys are throwaway directories; systemctl and rtcwake are
# recording fakes. Nothing of the machine's real system is touched.

load common

setup() {
    T="$BATS_TEST_TMPDIR"
    ROOT="$T/root"
    mkdir -p "$ROOT/usr-local-lib" "$ROOT/etc-systemd-system" "$ROOT/var-lib" "$T/rtc0"
    : >"$T/rtc0/wakealarm"
    LIB="$ROOT/usr-local-lib/sunhollow"
    UNITS="$ROOT/etc-systemd-system"
    SHARED="$ROOT/var-lib/sunhollow"

    # The source directory the host would stage.
    SRC="$T/staging"
    mkdir -p "$SRC"
    cp "$HELPER_DIR"/install.sh "$HELPER_DIR"/uninstall.sh "$HELPER_DIR"/sunhollow-wake-apply \
        "$HELPER_DIR"/sunhollow-wake.service "$HELPER_DIR"/sunhollow-wake.path "$SRC"/
    # The host writes them without execute bits.
    chmod 644 "$SRC"/*

    # A search path holding the system's tools but neither systemctl nor
    # rtcwake; with_fakes adds the recording fakes to it.
    TOOLS="$T/tools"
    mkdir -p "$TOOLS"
    ln -s /usr/bin/* "$TOOLS"/ 2>/dev/null || true
    ln -s /usr/sbin/* "$TOOLS"/ 2>/dev/null || true
    rm -f "$TOOLS/systemctl" "$TOOLS/rtcwake"
    FAKEBIN="$T/fakebin"
    mkdir -p "$FAKEBIN"
    cp "$FAKES_DIR/systemctl" "$FAKES_DIR/rtcwake" "$FAKEBIN"/

    export FAKE_SYSTEMCTL_CALLS="$T/systemctl.calls"
    export FAKE_RTCWAKE_CALLS="$T/rtcwake.calls"
    : >"$FAKE_SYSTEMCTL_CALLS"
    : >"$FAKE_RTCWAKE_CALLS"
    unset FAKE_SYSTEMCTL_FAIL PKEXEC_UID SUDO_UID
    SANDBOX_PATH="$FAKEBIN:$TOOLS"
    WAKEALARM=yes
    SANDBOX_EXTRA=()
}

# in_sandbox CMD...: runs CMD as root inside the sandbox with SANDBOX_PATH.
in_sandbox() {
    local rtc=()
    if [ "$WAKEALARM" = yes ]; then
        rtc=(--dir /sys/class/rtc/rtc0 --ro-bind "$T/rtc0/wakealarm" /sys/class/rtc/rtc0/wakealarm)
    fi
    bwrap --ro-bind / / --dev /dev --proc /proc \
        --bind "$ROOT/usr-local-lib" /usr/local/lib \
        --bind "$ROOT/etc-systemd-system" /etc/systemd/system \
        --bind "$ROOT/var-lib" /var/lib \
        --tmpfs /sys "${rtc[@]}" \
        --bind "$T" "$T" \
        --setenv PATH "$SANDBOX_PATH" \
        "${SANDBOX_EXTRA[@]}" \
        "$@"
}

install_helper() {
    run in_sandbox /bin/bash "$SRC/install.sh" "$SRC"
}

uninstall_helper() {
    run in_sandbox /bin/bash "$SRC/uninstall.sh" "$@"
}

# stat_of PATH: "owner-uid:group-gid mode type"
stat_of() {
    stat -c '%u:%g %a %F' "$1"
}

INSTALL_OUTPUT="=== Sunhollow Wake Helper Installer (Linux) ===
Creating /var/lib/sunhollow...
Installing helper to /usr/local/lib/sunhollow...
Installing systemd units...

=== Installation Verification ===
✓ Schedule watcher active
=== Installation Complete ==="

INSTALL_CALLS="daemon-reload
enable sunhollow-wake.service
enable --now sunhollow-wake.path
start sunhollow-wake.service
is-active --quiet sunhollow-wake.path"

@test "the sandbox works here" {
    run in_sandbox /bin/true
    if [ "$status" -ne 0 ]; then
        fail_with "bwrap cannot build the test sandbox (needs root and mount rights): $output"
    fi
}

@test "installing prints its steps, calls systemctl in order and leaves the documented layout" {
    export PKEXEC_UID=65534
    install_helper
    [ "$status" -eq 0 ]
    expect_equal "installer output" "$INSTALL_OUTPUT" "$output"
    expect_equal "systemctl calls" "$INSTALL_CALLS" "$(cat "$FAKE_SYSTEMCTL_CALLS")"

    expect_equal "lib dir" "0:0 755 directory" "$(stat_of "$LIB")"
    expect_equal "apply script" "0:0 755 regular file" "$(stat_of "$LIB/sunhollow-wake-apply")"
    expect_equal "service unit" "0:0 644 regular file" "$(stat_of "$UNITS/sunhollow-wake.service")"
    expect_equal "path unit" "0:0 644 regular file" "$(stat_of "$UNITS/sunhollow-wake.path")"
    expect_equal "shared dir" "0:0 755 directory" "$(stat_of "$SHARED")"
    expect_equal "schedule" "65534:0 644 regular file" "$(stat_of "$SHARED/schedule.json")"

    cmp "$HELPER_DIR/sunhollow-wake-apply" "$LIB/sunhollow-wake-apply"
    cmp "$HELPER_DIR/sunhollow-wake.service" "$UNITS/sunhollow-wake.service"
    cmp "$HELPER_DIR/sunhollow-wake.path" "$UNITS/sunhollow-wake.path"
    cmp <(printf '%s\n' "$NO_ALARM_DOC") "$SHARED/schedule.json"
    # Nothing else is placed anywhere.
    expect_equal "files created" "$(printf '%s\n' \
        etc-systemd-system/sunhollow-wake.path etc-systemd-system/sunhollow-wake.service \
        usr-local-lib/sunhollow/sunhollow-wake-apply var-lib/sunhollow/schedule.json)" \
        "$(cd "$ROOT" && find . -type f | sed 's|^\./||' | sort)"
}

@test "the schedule goes to PKEXEC_UID, else SUDO_UID, else stays root's" {
    local row pkexec sudo want
    for row in "65534 - 65534" "- 65534 65534" "65534 1 65534" "- - 0"; do
        read -r pkexec sudo want <<<"$row"
        rm -rf "$SHARED"
        unset PKEXEC_UID SUDO_UID
        [ "$pkexec" = - ] || export PKEXEC_UID="$pkexec"
        [ "$sudo" = - ] || export SUDO_UID="$sudo"
        install_helper
        expect_equal "[PKEXEC_UID=$pkexec SUDO_UID=$sudo] status ($output)" 0 "$status" || return 1
        expect_equal "[PKEXEC_UID=$pkexec SUDO_UID=$sudo] schedule" \
            "$want:0 644 regular file" "$(stat_of "$SHARED/schedule.json")" || return 1
    done
}

@test "reinstalling keeps a regular schedule, hands it to the user again and repairs the rest" {
    mkdir -p "$SHARED" "$LIB"
    chmod 777 "$SHARED"
    chown 65534:65534 "$SHARED"
    host_doc '"2025-03-04T06:30:00"' true '"06:30"' '"Work"' >"$SHARED/schedule.json"
    chmod 600 "$SHARED/schedule.json"
    cp "$SHARED/schedule.json" "$T/kept"
    echo "stale" >"$LIB/sunhollow-wake-apply"
    chmod 700 "$LIB"
    # What the folder's earlier owner left: a link where the log goes, the old
    # trim's temporary name, a FIFO and a folder. None of it is the helper's.
    echo "not yours" >"$T/target"
    ln -s "$T/target" "$SHARED/helper.log"
    ln -s "$T/target" "$SHARED/helper.log.tmp"
    mkfifo "$SHARED/pipe"
    mkdir -p "$SHARED/nested/deeper"

    export PKEXEC_UID=65534
    install_helper
    [ "$status" -eq 0 ]
    expect_equal "installer output" "$INSTALL_OUTPUT" "$output"
    cmp "$T/kept" "$SHARED/schedule.json"
    expect_equal "shared dir entries" "schedule.json" "$(ls -A "$SHARED")"
    expect_equal "link target" "not yours" "$(cat "$T/target")"
    expect_equal "schedule" "65534:0 644 regular file" "$(stat_of "$SHARED/schedule.json")"
    expect_equal "shared dir" "0:0 755 directory" "$(stat_of "$SHARED")"
    expect_equal "lib dir" "0:0 755 directory" "$(stat_of "$LIB")"
    cmp "$HELPER_DIR/sunhollow-wake-apply" "$LIB/sunhollow-wake-apply"
}

@test "anything but a regular file in place of the schedule is replaced by a fresh one" {
    local kind
    echo "not yours" >"$T/target"
    for kind in symlink dangling-symlink directory; do
        rm -rf "$SHARED"
        mkdir -p "$SHARED"
        case $kind in
        symlink) ln -s "$T/target" "$SHARED/schedule.json" ;;
        dangling-symlink) ln -s "$T/nowhere" "$SHARED/schedule.json" ;;
        directory) mkdir -p "$SHARED/schedule.json/inner" ;;
        esac
        export PKEXEC_UID=65534
        install_helper
        expect_equal "[$kind] status ($output)" 0 "$status" || return 1
        expect_equal "[$kind] schedule" "65534:0 644 regular file" "$(stat_of "$SHARED/schedule.json")" || return 1
        cmp <(printf '%s\n' "$NO_ALARM_DOC") "$SHARED/schedule.json"
    done
    # The link's target is left alone: neither rewritten nor handed over.
    expect_equal "target" "not yours" "$(cat "$T/target")"
    expect_equal "target owner" "0:0 644 regular file" "$(stat_of "$T/target")"
    [ ! -e "$T/nowhere" ]
}

@test "a missing tool stops the installer before anything is installed" {
    local row path want
    for row in "$TOOLS:systemctl" "$T/only-rtcwake:$TOOLS:systemctl" "$T/only-systemctl:$TOOLS:rtcwake"; do
        path=${row%:*}
        want=${row##*:}
        mkdir -p "$T/only-rtcwake" "$T/only-systemctl"
        cp "$FAKES_DIR/rtcwake" "$T/only-rtcwake/"
        cp "$FAKES_DIR/systemctl" "$T/only-systemctl/"
        SANDBOX_PATH=$path
        install_helper
        expect_equal "[PATH=$path] status" 1 "$status" || return 1
        expect_equal "[PATH=$path] output" "=== Sunhollow Wake Helper Installer (Linux) ===
ERROR: required tool not found: $want" "$output" || return 1
    done
    [ -z "$(find "$ROOT" -mindepth 2)" ]
    [ ! -s "$FAKE_SYSTEMCTL_CALLS" ]
}

@test "a missing source file stops the installer before anything is installed" {
    local name
    for name in sunhollow-wake-apply sunhollow-wake.service sunhollow-wake.path; do
        mv "$SRC/$name" "$T/aside"
        install_helper
        mv "$T/aside" "$SRC/$name"
        expect_equal "[$name] status" 1 "$status" || return 1
        expect_equal "[$name] output" "=== Sunhollow Wake Helper Installer (Linux) ===
ERROR: $name not found in $SRC" "$output" || return 1
    done
    [ -z "$(find "$ROOT" -mindepth 2)" ]
}

@test "without an argument the installer takes its files from the current directory" {
    run in_sandbox --chdir "$SRC" /bin/bash install.sh
    [ "$status" -eq 0 ]
    expect_equal "installer output" "$INSTALL_OUTPUT" "$output"
    cmp "$HELPER_DIR/sunhollow-wake-apply" "$LIB/sunhollow-wake-apply"
}

@test "a machine without an RTC wake alarm gets a warning and the installation goes on" {
    WAKEALARM=no
    install_helper
    [ "$status" -eq 0 ]
    expect_equal "installer output" "$(sed '1a\
WARNING: /sys/class/rtc/rtc0/wakealarm not found, waking from suspend may not work' <<<"$INSTALL_OUTPUT")" "$output"
}

# header_of SCRIPT: the first line the script prints.
header_of() {
    if [ "$1" = install.sh ]; then
        echo "=== Sunhollow Wake Helper Installer (Linux) ==="
    else
        echo "=== Sunhollow Wake Helper Uninstaller (Linux) ==="
    fi
}

@test "the installer and uninstaller refuse to run without root" {
    # The test's own temporary directory is closed to other users: show the
    # staged files, the fakes and their call records where the unprivileged
    # user can reach them.
    mkdir -m 777 "$T/open-calls"
    chmod 755 "$SRC" "$FAKEBIN"
    SANDBOX_EXTRA=(--tmpfs /run --ro-bind "$SRC" /run/staging --ro-bind "$FAKEBIN" /run/fakebin
        --bind "$T/open-calls" /run/calls
        --setenv FAKE_SYSTEMCTL_CALLS /run/calls/systemctl --setenv FAKE_RTCWAKE_CALLS /run/calls/rtcwake)
    SANDBOX_PATH=/run/fakebin:/usr/bin:/usr/sbin
    local script
    for script in install.sh uninstall.sh; do
        run in_sandbox setpriv --reuid=65534 --regid=65534 --clear-groups \
            /bin/bash "/run/staging/$script" /run/staging
        expect_equal "[$script] status" 1 "$status" || return 1
        expect_equal "[$script] output" "$(header_of "$script")
ERROR: must be run as root" "$output" || return 1
    done
    [ -z "$(find "$ROOT" -mindepth 2)" ]
    [ -z "$(ls -A "$T/open-calls")" ]
}

@test "root whose id cannot answer is not taken for root" {
    mkdir -p "$T/no-id"
    ln -s /usr/bin/* "$T/no-id"/
    rm -f "$T/no-id/id"
    SANDBOX_PATH=$FAKEBIN:$T/no-id
    local script
    for script in install.sh uninstall.sh; do
        run in_sandbox /bin/bash "$SRC/$script" "$SRC"
        expect_equal "[$script] status" 1 "$status" || return 1
        [[ "$output" == *"ERROR: must be run as root" ]]
    done
    [ -z "$(find "$ROOT" -mindepth 2)" ]
    [ ! -s "$FAKE_SYSTEMCTL_CALLS" ]
    [ ! -s "$FAKE_RTCWAKE_CALLS" ]
}

@test "an inactive schedule watcher fails the verification" {
    export FAKE_SYSTEMCTL_FAIL="is-active --quiet sunhollow-wake.path"
    install_helper
    [ "$status" -eq 1 ]
    expect_equal "installer output" "$(sed '/^✓/,$d' <<<"$INSTALL_OUTPUT")
✗ Schedule watcher NOT active" "$output"
}

@test "a failing systemctl step stops the installer, except the first start of the service" {
    export FAKE_SYSTEMCTL_FAIL="enable sunhollow-wake.service"
    install_helper
    [ "$status" -ne 0 ]
    expect_equal "systemctl calls" $'daemon-reload\nenable sunhollow-wake.service' "$(cat "$FAKE_SYSTEMCTL_CALLS")"
    [[ "$output" == *"fake systemctl: enable sunhollow-wake.service failed" ]]
    [[ "$output" != *"Verification"* ]]

    : >"$FAKE_SYSTEMCTL_CALLS"
    export FAKE_SYSTEMCTL_FAIL="start sunhollow-wake.service"
    install_helper
    [ "$status" -eq 0 ]
    expect_equal "systemctl calls" "$INSTALL_CALLS" "$(cat "$FAKE_SYSTEMCTL_CALLS")"
    [[ "$output" == *"=== Installation Complete ===" ]]
}

@test "the installed apply script runs with its defaults against the installed schedule" {
    install_helper
    [ "$status" -eq 0 ]
    run in_sandbox /usr/local/lib/sunhollow/sunhollow-wake-apply
    [ "$status" -eq 0 ]
    expect_equal "rtcwake calls" "-m disable" "$(cat "$FAKE_RTCWAKE_CALLS")"
    expect_equal "log" "Sunhollow wake helper started
Schedule is disabled
RTC wake alarm cleared" "$(cut -d' ' -f3- "$SHARED/helper.log")"
    expect_equal "log owner" "0:0 644 regular file" "$(stat_of "$SHARED/helper.log")"
}

@test "uninstalling removes everything, clears the RTC alarm and can run again" {
    export PKEXEC_UID=65534
    install_helper
    [ "$status" -eq 0 ]
    echo "2025-03-04 06:00:00 Sunhollow wake helper started" >"$SHARED/helper.log"
    local round
    for round in first second; do
        : >"$FAKE_SYSTEMCTL_CALLS"
        : >"$FAKE_RTCWAKE_CALLS"
        uninstall_helper "$SRC"
        expect_equal "[$round] status" 0 "$status" || return 1
        expect_equal "[$round] output" "=== Sunhollow Wake Helper Uninstaller (Linux) ===
=== Uninstallation Complete ===" "$output" || return 1
        expect_equal "[$round] systemctl calls" "disable --now sunhollow-wake.path
disable sunhollow-wake.service
daemon-reload" "$(cat "$FAKE_SYSTEMCTL_CALLS")" || return 1
        expect_equal "[$round] rtcwake calls" "-m disable" "$(cat "$FAKE_RTCWAKE_CALLS")" || return 1
        [ -z "$(find "$ROOT" -mindepth 2)" ]
    done
}

@test "the uninstaller carries on when its tools fail or are missing" {
    install_helper
    [ "$status" -eq 0 ]
    export FAKE_SYSTEMCTL_FAIL="disable --now sunhollow-wake.path" FAKE_RTCWAKE_STATUS=1
    uninstall_helper
    [ "$status" -eq 0 ]
    [[ "$output" == *"=== Uninstallation Complete ===" ]]
    [ -z "$(find "$ROOT" -mindepth 2)" ]

    install_helper
    [ "$status" -eq 0 ]
    SANDBOX_PATH=$TOOLS
    uninstall_helper ignored-argument
    [ "$status" -eq 0 ]
    [[ "$output" == *"=== Uninstallation Complete ===" ]]
    [ -z "$(find "$ROOT" -mindepth 2)" ]
}
