#!/usr/bin/env bats
# systemd-analyze verify on the two shipped units. It checks that ExecStart
# names an executable, so it runs in a sandbox where the apply script sits at
# its installed path; it also needs a writable /tmp for its scratch files.
# Works offline: no systemd as PID 1 and no bus are needed.

load common

setup() {
    if ! command -v systemd-analyze >/dev/null 2>&1; then
        skip "systemd-analyze is not installed"
    fi
    T="$BATS_TEST_TMPDIR"
    mkdir -p "$T/lib" "$T/units"
    install -m 755 "$HELPER_DIR/sunhollow-wake-apply" "$T/lib/sunhollow-wake-apply"
    cp "$HELPER_DIR/sunhollow-wake.service" "$HELPER_DIR/sunhollow-wake.path" "$T/units"/
}

# verify_units LIB_DIR: verifies the copied units with LIB_DIR shown as
# /usr/local/lib/sunhollow.
verify_units() {
    run bwrap --ro-bind / / --dev /dev --proc /proc --tmpfs /tmp \
        --tmpfs /usr/local/lib --ro-bind "$1" /usr/local/lib/sunhollow \
        --ro-bind "$T/units" /tmp/units \
        --setenv SYSTEMD_LOG_LEVEL notice \
        systemd-analyze verify --man=no /tmp/units/sunhollow-wake.service /tmp/units/sunhollow-wake.path
}

@test "systemd-analyze accepts both units without a remark" {
    verify_units "$T/lib"
    expect_equal "verify status (output: $output)" 0 "$status"
    expect_equal "verify output" "" "$output"
}

@test "the verification notices a missing ExecStart program" {
    mkdir -p "$T/empty"
    verify_units "$T/empty"
    [ "$status" -ne 0 ]
    [[ "$output" == *"sunhollow-wake-apply"* ]]
}

@test "the verification notices a misspelt directive" {
    sed -i 's/^PathChanged=/PathChnaged=/' "$T/units/sunhollow-wake.path"
    verify_units "$T/lib"
    [[ "$output" == *"Unknown key"*"PathChnaged"* ]]
}
