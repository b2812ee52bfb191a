/*
 * Occurrences in local time: an alarm on one local day, due at one instant.
 * Where the clocks skip or repeat an hour, this is where the instant is found;
 * the alarm check, the wake schedule and the snoozes all count in these.
 */
'use strict';

const MINUTE_MS = 60000;
const DAY_MS = SECONDS_PER_DAY * 1000;

/** Local HH:MM of an instant. */
function clockTimeOf(ms) {
  const d = new Date(ms);
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}


function sameLocalTime(instant, year, month, day, hours, minutes) {
  const d = new Date(instant);
  return (
    d.getFullYear() === year &&
    d.getMonth() === month &&
    d.getDate() === day &&
    d.getHours() === hours &&
    d.getMinutes() === minutes
  );
}

/**
 * The instant an alarm set for hours:minutes rings on a local date. A time
 * the clocks skip rings at the first minute after the skip; a time they pass
 * twice rings in the first pass only.
 * @returns {number} ms since the epoch
 */
function localAlarmInstant(year, month, day, hours, minutes) {
  let instant = new Date(year, month, day, hours, minutes, 0, 0).getTime();
  if (sameLocalTime(instant, year, month, day, hours, minutes)) {
    // A repeated time: take the earliest pass, half an hour or an hour back.
    for (const back of [60 * MINUTE_MS, 30 * MINUTE_MS]) {
      if (sameLocalTime(instant - back, year, month, day, hours, minutes)) {
        instant -= back;
        break;
      }
    }
    return instant;
  }
  // Skipped: Date moved the time past the skip by its length; walk back to
  // where the skip ends, the first minute that is at or after the set time.
  const wanted = hours * 60 + minutes;
  for (let i = 0; i < 24 * 60; i++) {
    const before = new Date(instant - MINUTE_MS);
    if (before.getDate() !== day || before.getHours() * 60 + before.getMinutes() < wanted) break;
    instant -= MINUTE_MS;
  }
  return instant;
}

/** The local dates from the one holding fromMs to the one holding toMs: { year, month, day, code }. */
function localDatesBetween(fromMs, toMs) {
  const first = new Date(fromMs);
  const out = [];
  // Noon exists on every day, so stepping by calendar days never skips one.
  for (let i = 0; ; i++) {
    const date = new Date(first.getFullYear(), first.getMonth(), first.getDate() + i, 12);
    if (date.getTime() - DAY_MS > toMs) break;
    out.push({ year: date.getFullYear(), month: date.getMonth(), day: date.getDate(), code: WEEKDAYS_MAP[date.getDay()] });
  }
  return out;
}

// Clock changes move a time by an hour or two at most; beyond that no closer
// look is needed.
const CLOCK_CHANGE_MARGIN_MS = 3 * 60 * MINUTE_MS;

/**
 * The due instants of an alarm's occurrences in (fromMs, toMs], oldest first.
 * @param {object} alarm a usable record
 * @param {{year: number, month: number, day: number, code: string}[]} [dates]
 *   the local dates the span touches, when the caller has them already
 * @returns {number[]}
 */
function occurrencesBetween(alarm, fromMs, toMs, dates = localDatesBetween(fromMs, toMs)) {
  const match = TIME_OF_DAY.exec(alarm.time);
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  const out = [];
  for (const date of dates) {
    if (!alarm.days.includes(date.code) || isSkippedOn(alarm, date)) continue;
    const rough = new Date(date.year, date.month, date.day, hours, minutes).getTime();
    if (rough < fromMs - CLOCK_CHANGE_MARGIN_MS || rough > toMs + CLOCK_CHANGE_MARGIN_MS) continue;
    const dueAt = localAlarmInstant(date.year, date.month, date.day, hours, minutes);
    if (dueAt > fromMs && dueAt <= toMs) out.push(dueAt);
  }
  return out;
}

/** Whether the user skipped the alarm's occurrence on that local date. */
function isSkippedOn(alarm, date) {
  if (typeof alarm.skipUntil !== 'string' || typeof AlarmManager.isSkipped !== 'function') return false;
  return AlarmManager.isSkipped(alarm, new Date(date.year, date.month, date.day, 12)) === true;
}

function occurrenceKey(alarm, dueAt) {
  const id =
    typeof alarm.id === 'string' && alarm.id !== ''
      ? alarm.id
      : 'record:' + alarm.time + ':' + AlarmManager.readRecord(alarm).label + ':' + alarm.days.join();
  return id + '@' + dueAt;
}
