#!/usr/bin/env bats
# The apply script, run for real by bash against a temporary shared directory,
# a recording rtcwake and a fixed clock.

load common

# 2025-03-04 06:00:00 UTC
NOW_TS=1741068000

setup() {
    SHARED="$BATS_TEST_TMPDIR/shared"
    mkdir -p "$SHARED"
    SCHEDULE="$SHARED/schedule.json"
    LOG="$SHARED/helper.log"
    CALLS="$BATS_TEST_TMPDIR/rtcwake.calls"
    export TZ=UTC
    export SUNHOLLOW_SHARED_DIR="$SHARED"
    export SUNHOLLOW_RTCWAKE="$FAKES_DIR/rtcwake"
    export SUNHOLLOW_NOW="$NOW_TS"
    export FAKE_RTCWAKE_CALLS="$CALLS"
    unset FAKE_RTCWAKE_STDOUT FAKE_RTCWAKE_STDERR FAKE_RTCWAKE_STATUS FAKE_RTCWAKE_ON_CALL
}

# Resets the shared directory and the recorded calls between table rows.
reset_state() {
    rm -rf "$SHARED" "$CALLS"
    mkdir -p "$SHARED"
    : >"$CALLS"
}

# The log's messages with their timestamps removed; fails if any line lacks
# the "%Y-%m-%d %H:%M:%S " prefix.
log_messages() {
    local line
    while IFS= read -r line; do
        if ! [[ $line =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ (.*)$ ]]; then
            fail_with "log line without timestamp: $line"
            return 1
        fi
        printf '%s\n' "${BASH_REMATCH[1]}"
    done <"$LOG"
}

# expect_apply CASE STATUS MESSAGES CALLS: runs the apply script on the
# current shared directory and checks its status, the log's messages and the
# rtcwake calls (each a newline-separated list).
expect_apply() {
    local name=$1 want_status=$2 want_log=$3 want_calls=$4
    : >>"$CALLS"
    run bash "$HELPER_DIR/sunhollow-wake-apply"
    expect_equal "[$name] exit status (output: $output)" "$want_status" "$status" || return 1
    expect_equal "[$name] log" "$want_log" "$(log_messages)" || return 1
    expect_equal "[$name] rtcwake calls" "$want_calls" "$(cat "$CALLS")"
}

STARTED="Sunhollow wake helper started"
CLEARED="RTC wake alarm cleared"

@test "every outcome logs its message and clears or programs the alarm" {
    reset_state
    expect_apply "missing schedule" 0 \
        "$STARTED"$'\n'"No schedule file found at $SCHEDULE"$'\n'"$CLEARED" "-m disable"

    reset_state
    mkdir "$SCHEDULE"
    expect_apply "directory in place of schedule" 0 \
        "$STARTED"$'\n'"No schedule file found at $SCHEDULE"$'\n'"$CLEARED" "-m disable"

    reset_state
    printf '%s\n' "$NO_ALARM_DOC" >"$SCHEDULE"
    expect_apply "installer's initial document" 0 \
        "$STARTED"$'\n'"Schedule is disabled"$'\n'"$CLEARED" "-m disable"

    reset_state
    host_doc '"2025-03-04T06:10:00"' '"true"' '"06:10"' '"Work"' >"$SCHEDULE"
    expect_apply "enabled as a string" 0 \
        "$STARTED"$'\n'"Schedule is disabled"$'\n'"$CLEARED" "-m disable"

    reset_state
    printf '{\n  "nextWake": "2025-03-04T06:10:00"\n}' >"$SCHEDULE"
    expect_apply "enabled missing" 0 \
        "$STARTED"$'\n'"Schedule is disabled"$'\n'"$CLEARED" "-m disable"

    reset_state
    host_doc null true null null >"$SCHEDULE"
    expect_apply "enabled without a wake time" 0 \
        "$STARTED"$'\n'"No valid next wake time in schedule"$'\n'"$CLEARED" "-m disable"

    reset_state
    host_doc '"2025-13-04T06:30:00"' true '"06:30"' '"Work"' >"$SCHEDULE"
    expect_apply "month 13" 0 \
        "$STARTED"$'\n'"Invalid datetime format: 2025-13-04T06:30:00"$'\n'"$CLEARED" "-m disable"

    reset_state
    host_doc '"2025-03-04T05:59:00"' true '"05:59"' '"Work"' >"$SCHEDULE"
    expect_apply "a minute ago" 0 \
        "$STARTED"$'\n'"Wake time is in the past: 2025-03-04T05:59:00"$'\n'"$CLEARED" "-m disable"

    reset_state
    host_doc '"2025-03-04T06:00:00"' true '"06:00"' '"Work"' >"$SCHEDULE"
    expect_apply "exactly now counts as past" 0 \
        "$STARTED"$'\n'"Wake time is in the past: 2025-03-04T06:00:00"$'\n'"$CLEARED" "-m disable"

    reset_state
    host_doc '"2025-03-04T06:10:00"' true '"06:10"' '"Work"' >"$SCHEDULE"
    expect_apply "pending alarm" 0 \
        "$STARTED"$'\n'"Scheduled RTC wake for 2025-03-04 06:09:00 (alarm 2025-03-04T06:10:00)" \
        "-m no -t $((NOW_TS + 540))"
}

@test "a failing clear is not logged and still ends with status 0" {
    export FAKE_RTCWAKE_STATUS=1 FAKE_RTCWAKE_STDERR="rtcwake: no RTC"
    reset_state
    printf '%s\n' "$NO_ALARM_DOC" >"$SCHEDULE"
    expect_apply "disabled, clear fails" 0 "$STARTED"$'\n'"Schedule is disabled" "-m disable"

    reset_state
    expect_apply "missing, clear fails" 0 \
        "$STARTED"$'\n'"No schedule file found at $SCHEDULE" "-m disable"
}

@test "the RTC is programmed a minute early but never sooner than 15 seconds from now" {
    # alarm offset from now -> programmed offset from now
    local row offset want ts
    for row in "600 540" "75 15" "74 15" "30 15" "1 15" "76 16"; do
        read -r offset want <<<"$row"
        reset_state
        ts=$(date -d "@$((NOW_TS + offset))" +%Y-%m-%dT%H:%M:%S)
        host_doc "\"$ts\"" true null null >"$SCHEDULE"
        expect_apply "alarm in ${offset}s" 0 \
            "$STARTED"$'\n'"Scheduled RTC wake for $(date -d "@$((NOW_TS + want))" '+%Y-%m-%d %H:%M:%S') (alarm $ts)" \
            "-m no -t $((NOW_TS + want))" || return 1
    done
}

@test "the wake time is read as local time in the script's time zone" {
    export TZ=Europe/Berlin
    # 2025-07-01 04:00:00 UTC = 06:00 summer time in Berlin.
    export SUNHOLLOW_NOW=1751342400
    reset_state
    host_doc '"2025-07-01T07:00:00"' true '"07:00"' '"Summer"' >"$SCHEDULE"
    # 07:00 CEST is 05:00 UTC; one minute earlier is 04:59 UTC.
    expect_apply "summer time" 0 \
        "$STARTED"$'\n'"Scheduled RTC wake for 2025-07-01 06:59:00 (alarm 2025-07-01T07:00:00)" \
        "-m no -t $((1751342400 + 3540))"

    # 02:30 does not exist on the night clocks go forward.
    export SUNHOLLOW_NOW=1743292800
    reset_state
    host_doc '"2025-03-30T02:30:00"' true '"02:30"' null >"$SCHEDULE"
    expect_apply "skipped hour" 0 \
        "$STARTED"$'\n'"Invalid datetime format: 2025-03-30T02:30:00"$'\n'"$CLEARED" "-m disable"

    # 02:30 comes twice on the night clocks go back; the alarm rings in the first
    # pass, 02:30 summer time = 00:30 UTC, so the wake is at 00:29 UTC.
    export SUNHOLLOW_NOW=1761429600 # 2025-10-25 22:00:00 UTC
    reset_state
    host_doc '"2025-10-26T02:30:00"' true '"02:30"' null >"$SCHEDULE"
    expect_apply "repeated hour" 0 \
        "$STARTED"$'\n'"Scheduled RTC wake for 2025-10-26 02:29:00 (alarm 2025-10-26T02:30:00)" \
        "-m no -t 1761438540"
}

@test "only a strict nextWake member inside the first 4096 bytes is used" {
    local no_valid="$STARTED"$'\n'"No valid next wake time in schedule"$'\n'"$CLEARED"
    local value
    for value in '"2025-03-04T06:30"' '"2025-03-04T06:30:00Z"' '"2025-03-04T06:30:00+01:00"' \
        '"2025-03-04 06:30:00"' '"2025-3-4T06:30:00"' '1741069800'; do
        reset_state
        host_doc "$value" true '"06:30"' null >"$SCHEDULE"
        expect_apply "nextWake $value" 0 "$no_valid" "-m disable" || return 1
    done

    # A label imitating members, escaped as the host writes it.
    reset_state
    host_doc null false null \
        '"x\", \"nextWake\": \"2099-01-01T00:00:00\", \"enabled\": true, \"y\": \""' >"$SCHEDULE"
    expect_apply "label imitating both members" 0 \
        "$STARTED"$'\n'"Schedule is disabled"$'\n'"$CLEARED" "-m disable"

    reset_state
    host_doc null true null '"\"nextWake\": \"2099-01-01T00:00:00\""' >"$SCHEDULE"
    expect_apply "label imitating nextWake" 0 "$no_valid" "-m disable"

    reset_state
    host_doc '"2025-03-04T06:10:00"' true '"06:10"' '"\"nextWake\": \"2025-03-04T06:05:00\""' >"$SCHEDULE"
    expect_apply "real member wins over label" 0 \
        "$STARTED"$'\n'"Scheduled RTC wake for 2025-03-04 06:09:00 (alarm 2025-03-04T06:10:00)" \
        "-m no -t $((NOW_TS + 540))"

    # With repeated members the first of each counts.
    reset_state
    printf '{\n  "nextWake": "2025-03-04T06:10:00",\n  "enabled": true,\n  "enabled": false,\n  "nextWake": "2025-03-04T06:20:00"\n}' >"$SCHEDULE"
    expect_apply "repeated members" 0 \
        "$STARTED"$'\n'"Scheduled RTC wake for 2025-03-04 06:09:00 (alarm 2025-03-04T06:10:00)" \
        "-m no -t $((NOW_TS + 540))"

    # A label of several kilobytes after the two members changes nothing.
    reset_state
    host_doc '"2025-03-04T06:10:00"' true '"06:10"' "\"$(head -c 9000 /dev/zero | tr '\0' 'a')\"" >"$SCHEDULE"
    expect_apply "long label" 0 \
        "$STARTED"$'\n'"Scheduled RTC wake for 2025-03-04 06:09:00 (alarm 2025-03-04T06:10:00)" \
        "-m no -t $((NOW_TS + 540))"

    # A member beyond the first 4096 bytes is never seen.
    reset_state
    {
        printf '{\n  "enabled": true,\n  "pad": "%s",\n' "$(head -c 4100 /dev/zero | tr '\0' 'a')"
        printf '  "nextWake": "2025-03-04T06:10:00"\n}'
    } >"$SCHEDULE"
    expect_apply "nextWake past byte 4096" 0 "$no_valid" "-m disable"

    # Compact JSON on one line is read too.
    reset_state
    printf '{"nextWake":"2025-03-04T06:10:00","enabled":true,"alarmTime":"06:10","label":null}' >"$SCHEDULE"
    expect_apply "compact document" 0 \
        "$STARTED"$'\n'"Scheduled RTC wake for 2025-03-04 06:09:00 (alarm 2025-03-04T06:10:00)" \
        "-m no -t $((NOW_TS + 540))"
}

@test "a failing rtcwake ends with status 1 and logs everything it printed" {
    export FAKE_RTCWAKE_STATUS=1 FAKE_RTCWAKE_STDOUT="using /dev/rtc0" \
        FAKE_RTCWAKE_STDERR="rtcwake: set rtc wake alarm failed: Invalid argument"
    reset_state
    host_doc '"2025-03-04T06:10:00"' true '"06:10"' '"Work"' >"$SCHEDULE"
    run bash "$HELPER_DIR/sunhollow-wake-apply"
    [ "$status" -eq 1 ]
    expect_equal "rtcwake calls" "-m no -t $((NOW_TS + 540))" "$(cat "$CALLS")"
    # Both streams, in the order printed; the message carries rtcwake's lines
    # as they came, so only the first has the timestamp.
    [ "$(wc -l <"$LOG")" -eq 3 ]
    [[ "$(sed -n 2p "$LOG")" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ rtcwake\ failed:\ using\ /dev/rtc0$ ]]
    expect_equal "continuation" "rtcwake: set rtc wake alarm failed: Invalid argument" "$(sed -n 3p "$LOG")"
}

@test "a symbolic link in place of the schedule counts as missing" {
    local target="$BATS_TEST_TMPDIR/elsewhere.json"
    host_doc '"2025-03-04T06:10:00"' true '"06:10"' '"Work"' >"$target"
    cp "$target" "$BATS_TEST_TMPDIR/before.json"
    reset_state
    ln -s "$target" "$SCHEDULE"
    expect_apply "symlinked schedule" 0 \
        "$STARTED"$'\n'"No schedule file found at $SCHEDULE"$'\n'"$CLEARED" "-m disable"
    cmp "$target" "$BATS_TEST_TMPDIR/before.json"
    [ -L "$SCHEDULE" ]
}

@test "a symbolic link in place of the log is replaced by a regular file" {
    local target="$BATS_TEST_TMPDIR/precious"
    # Long enough that trimming through the link would copy it into the log.
    seq 1 600 | sed 's/^/precious line /' >"$target"
    cp "$target" "$BATS_TEST_TMPDIR/before"
    reset_state
    printf '%s\n' "$NO_ALARM_DOC" >"$SCHEDULE"
    ln -s "$target" "$LOG"
    expect_apply "symlinked log" 0 \
        "$STARTED"$'\n'"Schedule is disabled"$'\n'"$CLEARED" "-m disable"
    [ -f "$LOG" ] && [ ! -L "$LOG" ]
    cmp "$target" "$BATS_TEST_TMPDIR/before"
    [ ! -e "$LOG.tmp" ]
}

@test "a log over 500 lines is cut to its last 500 before the run's entries" {
    # lines before -> first line kept
    local row before first
    for row in "500 1" "501 2" "1200 701"; do
        read -r before first <<<"$row"
        reset_state
        printf '%s\n' "$NO_ALARM_DOC" >"$SCHEDULE"
        seq 1 "$before" | sed 's/^/2025-01-01 00:00:00 old entry /' >"$LOG"
        run bash "$HELPER_DIR/sunhollow-wake-apply"
        [ "$status" -eq 0 ]
        local kept=$((before < 500 ? before : 500))
        expect_equal "[$before lines] line count" "$((kept + 3))" "$(wc -l <"$LOG")" || return 1
        expect_equal "[$before lines] first line" "2025-01-01 00:00:00 old entry $first" "$(head -n 1 "$LOG")" || return 1
        expect_equal "[$before lines] new entries" \
            "$STARTED"$'\n'"Schedule is disabled"$'\n'"$CLEARED" "$(tail -n 3 "$LOG" | cut -d' ' -f3-)" || return 1
        [ ! -e "$LOG.tmp" ]
    done

    # The next run trims the 503 lines left by the last one.
    run bash "$HELPER_DIR/sunhollow-wake-apply"
    [ "$(wc -l <"$LOG")" -eq 503 ]
}

@test "without overrides the clock and rtcwake come from the system" {
    unset SUNHOLLOW_NOW SUNHOLLOW_RTCWAKE
    mkdir -p "$BATS_TEST_TMPDIR/bin"
    cp "$FAKES_DIR/rtcwake" "$BATS_TEST_TMPDIR/bin/rtcwake"
    export PATH="$BATS_TEST_TMPDIR/bin:$PATH"

    reset_state
    host_doc '"2099-01-01T00:01:00"' true '"00:01"' null >"$SCHEDULE"
    expect_apply "far future" 0 \
        "$STARTED"$'\n'"Scheduled RTC wake for 2099-01-01 00:00:00 (alarm 2099-01-01T00:01:00)" \
        "-m no -t $(date -d 2099-01-01T00:00:00 +%s)"

    reset_state
    host_doc '"2020-01-01T00:00:00"' true '"00:00"' null >"$SCHEDULE"
    expect_apply "long past" 0 \
        "$STARTED"$'\n'"Wake time is in the past: 2020-01-01T00:00:00"$'\n'"$CLEARED" "-m disable"
}

@test "a wall time stands for its first pass: the table the page and the host share" {
    local table="$BATS_TEST_DIRNAME/../shared/repeated-hour.json"
    local rows zone wall instant want_ts count=0
    rows=$(/usr/bin/python3 -c 'import json, sys
for c in json.load(open(sys.argv[1]))["cases"]:
    print(c["zone"], c["wall"], c["instant"])' "$table") || return 1
    while read -r zone wall instant; do
        export TZ="$zone"
        want_ts=$(date -u -d "${instant/T/ }" +%s)
        # A day before, so the wake lies ahead and a minute early is not moved.
        export SUNHOLLOW_NOW=$((want_ts - 86400))
        reset_state
        host_doc "\"$wall:00\"" true "\"${wall#*T}\"" null >"$SCHEDULE"
        expect_apply "$zone $wall" 0 \
            "$STARTED"$'\n'"Scheduled RTC wake for $(date -d "@$((want_ts - 60))" '+%Y-%m-%d %H:%M:%S') (alarm $wall:00)" \
            "-m no -t $((want_ts - 60))" || return 1
        count=$((count + 1))
    done <<<"$rows"
    [ "$count" -ge 5 ] || fail_with "only $count cases read from $table"
}

# page_writes_on_call: makes the fake rtcwake rewrite the schedule in place, as
# the host does, while the script runs: on its Nth call with "$WRITES/N" when
# that exists, and on every call with a wake N minutes after 06:10 when
# "$WRITES/every" exists.
page_writes_on_call() {
    WRITES="$BATS_TEST_TMPDIR/writes"
    rm -rf "$WRITES"
    mkdir -p "$WRITES"
    export WRITES SCHEDULE
    cat >"$BATS_TEST_TMPDIR/page-writes" <<'HOOK'
#!/bin/bash
n=$(wc -l <"$FAKE_RTCWAKE_CALLS")
if [ -f "$WRITES/every" ]; then
    wall=$(date -u -d "2025-03-04 06:10:00 UTC + $n minutes" +%Y-%m-%dT%H:%M:%S)
    printf '{\n  "nextWake": "%s",\n  "enabled": true,\n  "alarmTime": null,\n  "label": null\n}' \
        "$wall" >"$SCHEDULE"
elif [ -f "$WRITES/$n" ]; then
    cat "$WRITES/$n" >"$SCHEDULE"
fi
HOOK
    chmod +x "$BATS_TEST_TMPDIR/page-writes"
    export FAKE_RTCWAKE_ON_CALL="$BATS_TEST_TMPDIR/page-writes"
}

@test "a schedule rewritten while the script runs is applied again" {
    local at0610 at0640 set0610 set0640 again
    at0610=$(host_doc '"2025-03-04T06:10:00"' true '"06:10"' '"Work"')
    at0640=$(host_doc '"2025-03-04T06:40:00"' true '"06:40"' '"Work"')
    set0610="Scheduled RTC wake for 2025-03-04 06:09:00 (alarm 2025-03-04T06:10:00)"
    set0640="Scheduled RTC wake for 2025-03-04 06:39:00 (alarm 2025-03-04T06:40:00)"
    again="Schedule changed meanwhile, applying it again (round 2 of 5)"
    page_writes_on_call

    # The alarm skipped right after the previous one was stopped.
    reset_state
    printf '%s' "$at0610" >"$SCHEDULE"
    printf '%s' "$at0640" >"$WRITES/1"
    expect_apply "skipped meanwhile" 0 \
        "$STARTED"$'\n'"$set0610"$'\n'"$again"$'\n'"$set0640" \
        "-m no -t $((NOW_TS + 540))"$'\n'"-m no -t $((NOW_TS + 2340))" || return 1

    reset_state
    printf '%s' "$at0610" >"$SCHEDULE"
    printf '%s' "$NO_ALARM_DOC" >"$WRITES/1"
    expect_apply "disabled meanwhile" 0 \
        "$STARTED"$'\n'"$set0610"$'\n'"$again"$'\n'"Schedule is disabled"$'\n'"$CLEARED" \
        "-m no -t $((NOW_TS + 540))"$'\n'"-m disable" || return 1

    reset_state
    printf '%s' "$NO_ALARM_DOC" >"$SCHEDULE"
    printf '%s' "$at0640" >"$WRITES/1"
    expect_apply "enabled meanwhile" 0 \
        "$STARTED"$'\n'"Schedule is disabled"$'\n'"$CLEARED"$'\n'"$again"$'\n'"$set0640" \
        "-m disable"$'\n'"-m no -t $((NOW_TS + 2340))" || return 1

    # A second round that sees a third content runs a third time.
    reset_state
    printf '%s' "$at0610" >"$SCHEDULE"
    printf '%s' "$NO_ALARM_DOC" >"$WRITES/1"
    printf '%s' "$at0640" >"$WRITES/2"
    expect_apply "changed twice" 0 \
        "$STARTED"$'\n'"$set0610"$'\n'"$again"$'\n'"Schedule is disabled"$'\n'"$CLEARED"$'\n'"${again/2 of/3 of}"$'\n'"$set0640" \
        "-m no -t $((NOW_TS + 540))"$'\n'"-m disable"$'\n'"-m no -t $((NOW_TS + 2340))" || return 1

    # The same content written again is not a change.
    reset_state
    printf '%s' "$at0610" >"$SCHEDULE"
    printf '%s' "$at0610" >"$WRITES/1"
    expect_apply "same content rewritten" 0 \
        "$STARTED"$'\n'"$set0610" "-m no -t $((NOW_TS + 540))"
}

@test "a schedule that keeps changing is applied at most five times" {
    local want_log="$STARTED" want_calls="" round wall
    for round in 1 2 3 4 5; do
        # The wake the hook wrote on the call before this round's.
        wall=$(date -u -d "2025-03-04 06:10:00 UTC + $((round - 1)) minutes" +%Y-%m-%dT%H:%M:%S)
        [ "$round" -eq 1 ] || want_log+=$'\n'"Schedule changed meanwhile, applying it again (round $round of 5)"
        want_log+=$'\n'"Scheduled RTC wake for $(date -u -d "${wall/T/ } UTC - 1 minute" '+%Y-%m-%d %H:%M:%S') (alarm $wall)"
        want_calls+="${want_calls:+$'\n'}-m no -t $((NOW_TS + 540 + (round - 1) * 60))"
    done
    want_log+=$'\n'"Schedule still changing after 5 rounds, stopping"

    page_writes_on_call
    reset_state
    host_doc '"2025-03-04T06:10:00"' true '"06:10"' null >"$SCHEDULE"
    : >"$WRITES/every"
    expect_apply "never settles" 0 "$want_log" "$want_calls"
}
