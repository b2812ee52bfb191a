#!/usr/bin/env bats
# The apply script's root writes in the shared folder, with the folder handed to
# an attacker: the attacker's side runs as the unprivileged user 65534 (setpriv),
# plants links, FIFOs and swapped files, and races the script; root's side runs
# the shipped apply script inside a bubblewrap sandbox with a fresh /run. No file
# outside the folder may ever be written, and the log stays a plain file.

load common

setup() {
    T="$BATS_TEST_TMPDIR"
    export FAKE_RTCWAKE_CALLS="$T/rtcwake.calls"
    : >"$FAKE_RTCWAKE_CALLS"
}

# in_sandbox SCRIPT: runs the bash SCRIPT as root in the sandbox. The script
# finds the shared folder at /run/shared, owned by the attacker, and a file of
# root's at /run/target that nobody else may read or write. Helpers it can use:
# as_attacker CMD..., apply (one run of the apply script), check_target.
in_sandbox() {
    local prelude
    prelude=$(
        cat <<'PRELUDE'
set -u
mkdir -m 755 /run/shared
chown 65534:65534 /run/shared
printf 'root secret\n' >/run/target
chmod 600 /run/target
as_attacker() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
apply() { bash "$APPLY" >/dev/null 2>&1; }
check_target() {
    local state
    state="$(stat -c '%u:%g %a %F' /run/target) $(cat /run/target)"
    if [ "$state" != "0:0 600 regular file root secret" ]; then
        echo "TARGET CHANGED: $state"
        return 1
    fi
}
PRELUDE
    )
    # A PID namespace of its own: whatever the attacker left running ends with it.
    bwrap --unshare-pid --die-with-parent --ro-bind / / --dev /dev --proc /proc \
        --tmpfs /run --bind "$T" "$T" \
        --setenv APPLY "$HELPER_DIR/sunhollow-wake-apply" \
        --setenv SUNHOLLOW_SHARED_DIR /run/shared \
        --setenv SUNHOLLOW_RTCWAKE "$FAKES_DIR/rtcwake" \
        --setenv SUNHOLLOW_NOW 1741068000 --setenv TZ UTC \
        --setenv FAKE_RTCWAKE_CALLS "$FAKE_RTCWAKE_CALLS" \
        /bin/bash -c "$prelude"$'\n'"$1"
}

@test "the hostile sandbox works here" {
    run in_sandbox 'as_attacker touch /run/shared/mine && check_target && echo fine'
    if [ "$status" -ne 0 ] || [ "$output" != fine ]; then
        fail_with "bwrap or setpriv cannot build the hostile sandbox: $output"
    fi
}

@test "planted links and FIFOs are replaced, never written through or copied" {
    local plant
    # Each row is what the attacker leaves before one run of the apply script.
    for plant in \
        'ln -s /run/target /run/shared/helper.log' \
        'ln -s /run/nowhere /run/shared/helper.log' \
        'mkfifo /run/shared/helper.log' \
        'ln -s /run/target /run/shared/helper.log.tmp; seq 600 >/run/shared/helper.log' \
        'ln -s /run/target /run/shared/helper.log; ln -s /run/target /run/shared/helper.log.tmp'; do
        run in_sandbox "
            as_attacker bash -c '$plant' || { echo 'planting failed'; exit 1; }
            apply
            check_target || exit 1
            [ ! -e /run/nowhere ] || { echo 'dangling link followed'; exit 1; }
            [ -f /run/shared/helper.log ] && [ ! -L /run/shared/helper.log ] ||
                { echo 'log is no plain file'; exit 1; }
            stat -c '%u %a' /run/shared/helper.log
            cut -d' ' -f3- /run/shared/helper.log | tail -n 3
            ls -A /run/shared | grep -v '^helper.log' || true"
        expect_equal "[$plant] status ($output)" 0 "$status" || return 1
        expect_equal "[$plant] log" "0 644
Sunhollow wake helper started
No schedule file found at /run/shared/schedule.json
RTC wake alarm cleared" "$(sed '/^helper.log/d' <<<"$output" | head -n 4)" || return 1
    done
}

@test "a long log behind a link is not copied into the trimmed log" {
    run in_sandbox "
        seq 600 | sed 's/^/root secret /' >/run/long-secret
        chmod 600 /run/long-secret
        as_attacker ln -s /run/long-secret /run/shared/helper.log
        apply
        check_target || exit 1
        if grep -q 'root secret' /run/shared/helper.log; then echo 'secret copied'; exit 1; fi
        wc -l </run/shared/helper.log"
    expect_equal "status ($output)" 0 "$status"
    expect_equal "log lines" 3 "$output"
}

@test "an attacker racing every write never gets root to write outside the log" {
    run in_sandbox "
        seq 700 >/run/long
        chmod 644 /run/long
        # Swaps the log between a link, a long file of the attacker's and nothing,
        # and turns every temporary file root makes into a link, as fast as it can.
        setpriv --reuid=65534 --regid=65534 --clear-groups bash -c '
            cd /run/shared || exit 1
            while :; do
                ln -sfn /run/target helper.log
                for f in helper.log.*; do [ -e \"\$f\" ] && ln -sfn /run/target \"\$f\"; done
                cp /run/long helper.log.new 2>/dev/null && mv -f helper.log.new helper.log
                for f in helper.log.*; do [ -e \"\$f\" ] && ln -sfn /run/target \"\$f\"; done
                rm -f helper.log
            done' &
        attacker=\$!
        for _ in \$(seq 60); do apply; done
        kill \"\$attacker\"
        wait \"\$attacker\" 2>/dev/null
        check_target && echo held"
    expect_equal "status ($output)" 0 "$status"
    expect_equal "outcome" held "$output"
    # Every run still reached rtcwake.
    expect_equal "rtcwake calls" 60 "$(grep -c -- '-m disable' "$FAKE_RTCWAKE_CALLS")"
}
