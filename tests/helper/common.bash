# Shared by the helper test files.
# shellcheck shell=bash disable=SC2034 # the variables are used by the test files

HELPER_DIR="$(cd "$BATS_TEST_DIRNAME/../../helper" && pwd)"
FAKES_DIR="$BATS_TEST_DIRNAME/fakes"

# The no-alarm document exactly as the host writes it (no final newline).
NO_ALARM_DOC=$'{\n  "nextWake": null,\n  "enabled": false,\n  "alarmTime": null,\n  "label": null\n}'

# host_doc NEXT_WAKE ENABLED ALARM_TIME LABEL: a schedule document in the
# host's layout; each argument is the member's JSON text (e.g. '"06:30"').
host_doc() {
    printf '{\n  "nextWake": %s,\n  "enabled": %s,\n  "alarmTime": %s,\n  "label": %s\n}' \
        "$1" "$2" "$3" "$4"
}

# fail_with TEXT: ends the current test with a message.
fail_with() {
    printf '%s\n' "$1" >&2
    return 1
}

# expect_equal WHAT EXPECTED ACTUAL
expect_equal() {
    if [ "$2" != "$3" ]; then
        fail_with "$(printf '%s differs\n--- expected\n%s\n--- actual\n%s\n---' "$1" "$2" "$3")"
    fi
}
