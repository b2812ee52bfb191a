/*
 * The alarm check, once per tick: the screen wake half a minute before what
 * rings next, and every occurrence and snooze that came due handed to the
 * ring state machine (ringing.js), which owns what happens to it.
 *
 * The check thinks in occurrences: an alarm on one local day, due at one
 * instant. After a gap between ticks (a suspend, a stopped program) the
 * occurrences inside the gap are handed over too; the state machine rings
 * them late or reports them missed.
 */
'use strict';

// The hidden window's timers may run late, so the screen wake accepts a
// window of seconds instead of one exact second.
const SCREEN_WAKE_EARLIEST_S = 35;
const SCREEN_WAKE_LATEST_S = 25;

/** Two ticks further apart than this mean the page was stopped or the machine slept. */
const TICK_GAP_MS = MINUTE_MS;
/** How far back a gap is searched: within a week every day has its own name. */
const GAP_LOOKBACK_MS = 7 * DAY_MS;

/** Value: occurrence key -> due instant, for every ring whose screen wake was asked for. */
const wokenOccurrences = new Map();
/** Value: the instant of the previous alarm check; kept in memory only. */
let lastCheckAt = null;

// Keys older than any gap that is still searched can never come back.
function forgetOldWakes(nowMs) {
  for (const [key, dueAt] of wokenOccurrences) {
    if (dueAt < nowMs - GAP_LOOKBACK_MS - DAY_MS) wokenOccurrences.delete(key);
  }
}

/**
 * Once per tick: asks for a screen wake 25 to 35 seconds before a ring,
 * hands every occurrence that came due (any tick inside the alarm's minute
 * counts, so slowed timers still ring it) and every snooze that came due to
 * the state machine, and lets it start the first of them when nothing rings.
 * @param {Date} now the tick's instant
 */
function checkAlarms(now) {
  const nowMs = now.getTime();
  const previous = lastCheckAt;
  lastCheckAt = nowMs;
  forgetOldWakes(nowMs);
  forgetOldOccurrences(nowMs - GAP_LOOKBACK_MS - DAY_MS);
  // Before the due search: a ring waiting behind one that gives up starts now.
  endRingIfOverLimit(nowMs);

  const gap = previous !== null && nowMs - previous > TICK_GAP_MS;
  const from = gap ? Math.max(previous, nowMs - GAP_LOOKBACK_MS) : nowMs - MINUTE_MS;

  const dates = localDatesBetween(from, nowMs);
  const due = [];
  const alarms = readAlarms();
  for (const alarm of alarms) {
    if (!isUsableAlarm(alarm) || !alarm.enabled) continue;
    for (const dueAt of occurrencesBetween(alarm, from, nowMs, dates)) {
      due.push({ alarm, dueAt, key: occurrenceKey(alarm, dueAt), snoozeId: null });
    }
  }
  due.push(...snoozesDueBy(nowMs));
  // Stable: equal instants keep list order, alarms before snoozes.
  due.sort((a, b) => a.dueAt - b.dueAt);
  for (const ring of due) occurrenceDue(ring, nowMs);

  if (!isRinging()) wakeScreenAhead(nowMs);
  ringNextIfIdle(now);
  // An occurrence whose minute came is no longer ahead, rung or not.
  announceNextRing();
  redrawMissedAlarmsIfStale(now);
  quietSpan = quietSpanAfter(nowMs, alarms);
}

// ---------------------------------------------------------------------------
// Quiet ticks
// ---------------------------------------------------------------------------

/**
 * The stretch after a full check in which the tick may leave the check out,
 * { from, until, revision } (the check's instant, the next minute's start, the
 * alarm list's revision then), or null when every tick checks. Most seconds
 * nothing is near; a check then only makes garbage, and a hidden page's tick
 * that makes none leaves the engine's collector asleep.
 */
let quietSpan = null;

/**
 * The quiet span a check at nowMs allows: none when any enabled alarm is due,
 * or has its screen wake, from a minute before now to the end of the next
 * minute's wake window. While nothing rings, waits or is snoozed (the tick
 * looks at that itself), a check inside the span would find nothing to do.
 */
function quietSpanAfter(nowMs, alarms) {
  const revision = alarmListRevision();
  if (revision === null) return null;
  const until = (Math.floor(nowMs / MINUTE_MS) + 1) * MINUTE_MS;
  const from = nowMs - MINUTE_MS;
  const to = until + SCREEN_WAKE_EARLIEST_S * 1000;
  const dates = localDatesBetween(from, to);
  for (const alarm of alarms) {
    if (!isUsableAlarm(alarm) || !alarm.enabled) continue;
    if (occurrencesBetween(alarm, from, to, dates).length > 0) return null;
  }
  return { from: nowMs, until, revision };
}

/**
 * The tick's alarm check: left out while the last check's quiet span holds
 * (the clock still inside it, nothing ringing, waiting or snoozed since, the
 * alarm list unchanged), otherwise run in full. Every tick counts for the gap
 * search.
 * @param {number} nowMs the tick's instant
 */
function checkAlarmsOnTick(nowMs) {
  const span = quietSpan;
  const quiet =
    span !== null &&
    nowMs >= span.from &&
    nowMs < span.until &&
    !hasRingWork() &&
    alarmListRevision() === span.revision;
  if (quiet) lastCheckAt = nowMs;
  else checkAlarms(new Date(nowMs));
}

/**
 * The screen wake: for every ring ahead (an alarm's next occurrence or a
 * pending snooze, as nextRing sees them) that starts in 25 to 35 seconds,
 * once per ring.
 */
function wakeScreenAhead(nowMs) {
  for (const ring of ringsAhead(nowMs)) {
    const secondsUntil = Math.ceil((ring.at - nowMs) / 1000);
    if (secondsUntil > SCREEN_WAKE_EARLIEST_S) break;
    if (secondsUntil < SCREEN_WAKE_LATEST_S || wokenOccurrences.has(ring.key)) continue;
    wokenOccurrences.set(ring.key, ring.at);
    // The sound's set-up is done now, so the ring itself starts at once.
    prepareSound();
    if (host) {
      console.log('Waking screen, alarm in', secondsUntil, 'seconds');
      // Machines without a way to wake the screen answer an error; ringing
      // does not depend on it.
      invokeHost('wake_screen').catch((error) => console.error('Wake screen error:', error));
    }
  }
}
