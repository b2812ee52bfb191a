/*
 * Ringing: the alarm check that runs on every tick (the screen wake half a
 * minute ahead, the start in the alarm's minute), the queue of rings that
 * wait while another one rings, the pending snoozes, and the start and end of
 * a ring (sound, notice, window brought forward). The notice's own drawing is
 * in ringing-notice.js, the occurrences in alarm-occurrences.js.
 *
 * The check thinks in occurrences: an alarm on one local day, due at one
 * instant. An occurrence is started at most once, whatever the clock does.
 */
'use strict';

// The hidden window's timers may run late, so the screen wake accepts a
// window of seconds instead of one exact second.
const SCREEN_WAKE_EARLIEST_S = 35;
const SCREEN_WAKE_LATEST_S = 25;

/** Two ticks further apart than this mean the page was stopped or the machine slept. */
const TICK_GAP_MS = MINUTE_MS;
/** An occurrence found that late or less still rings; an older one is reported missed. */
const LATE_RING_LIMIT_MS = 10 * MINUTE_MS;
/** How far back a gap is searched: within a week every day has its own name. */
const GAP_LOOKBACK_MS = 7 * DAY_MS;

const DEFAULT_SNOOZE_MINUTES = 9;
const DEFAULT_VOLUME = 0.7;
const DEFAULT_SOUND = 'gentle-rise';
const FADE_START_VOLUME = 0.1;
const FADE_SECONDS = 30;

/** Local-storage key of the pending snoozes, a JSON list of { id, dueAt, alarm }. */
const SNOOZES_KEY = 'sunhollow-snoozes';

/** The alarm whose ringing notice shows, or null. */
let currentlyRingingAlarm = null;
/**
 * The ring that shows, or null: { alarm, dueAt, key, snoozeId }. `dueAt` is
 * the instant it was due (ms), `snoozeId` names the pending snooze it rings.
 */
let currentRing = null;
/** Rings found due while another rang, in the order they came due. */
const ringQueue = [];
/** Occurrence key -> due instant, for every occurrence already rung, queued or reported missed. */
const startedOccurrences = new Map();
/** Occurrence key -> due instant, for every occurrence whose screen wake was asked for. */
const wokenOccurrences = new Map();
/** The instant of the previous alarm check; kept in memory only. */
let lastCheckAt = null;
/** Whether the ringing found the window hidden and must hide it again. */
let hiddenBeforeAlarm = false;
/** Snoozes still to ring, as stored: { id, dueAt, alarm }. */
let pendingSnoozes = [];
let snoozeTimer = null;

// Keys older than any gap that is still searched can never come back.
function forgetOldOccurrences(nowMs) {
  for (const map of [startedOccurrences, wokenOccurrences]) {
    for (const [key, dueAt] of map) {
      if (dueAt < nowMs - GAP_LOOKBACK_MS - DAY_MS) map.delete(key);
    }
  }
}

// ---------------------------------------------------------------------------
// The alarm check
// ---------------------------------------------------------------------------

/**
 * Once per tick: asks for a screen wake 25 to 35 seconds before an alarm,
 * queues every occurrence that came due (any tick inside the alarm's minute
 * counts, so slowed timers still ring it) and every snooze that came due, and
 * starts the first of them when nothing rings. After a gap between ticks (a
 * suspend, a stopped program) the occurrences inside the gap ring late, up to
 * ten minutes late, or are reported missed.
 * @param {Date} now the tick's instant
 */
function checkAlarms(now) {
  const nowMs = now.getTime();
  const previous = lastCheckAt;
  lastCheckAt = nowMs;
  forgetOldOccurrences(nowMs);

  const gap = previous !== null && nowMs - previous > TICK_GAP_MS;
  const from = gap ? Math.max(previous, nowMs - GAP_LOOKBACK_MS) : nowMs - MINUTE_MS;

  const wakeUntil = nowMs + SCREEN_WAKE_EARLIEST_S * 1000;
  const dates = localDatesBetween(from, wakeUntil);
  const due = [];
  const alarms = readAlarms();
  for (const alarm of alarms) {
    if (!isUsableAlarm(alarm) || !alarm.enabled) continue;
    for (const dueAt of occurrencesBetween(alarm, from, nowMs, dates)) {
      due.push({ alarm, dueAt, key: occurrenceKey(alarm, dueAt), snoozeId: null });
    }
    if (!currentRing) wakeScreenAhead(alarm, nowMs, occurrencesBetween(alarm, nowMs, wakeUntil, dates));
  }
  for (const snooze of pendingSnoozes) {
    if (snooze.dueAt <= nowMs) due.push({ alarm: snooze.alarm, dueAt: snooze.dueAt, key: snooze.id, snoozeId: snooze.id });
  }
  // Stable: equal instants keep list order, alarms before snoozes.
  due.sort((a, b) => a.dueAt - b.dueAt);

  for (const ring of due) {
    if (startedOccurrences.has(ring.key)) continue;
    startedOccurrences.set(ring.key, ring.dueAt);
    if (nowMs - ring.dueAt > LATE_RING_LIMIT_MS) {
      reportMissedAlarm(ring.alarm, ring.dueAt);
      if (ring.snoozeId) removePendingSnooze(ring.snoozeId);
    } else {
      queueRing(ring);
    }
  }

  if (!currentRing) ringNext(now);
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
 * (the clock still inside it, nothing started ringing, waiting or snoozed
 * since, the alarm list unchanged), otherwise run in full. Every tick counts
 * for the gap search.
 * @param {number} nowMs the tick's instant
 */
function checkAlarmsOnTick(nowMs) {
  const span = quietSpan;
  const quiet =
    span !== null &&
    nowMs >= span.from &&
    nowMs < span.until &&
    !currentRing &&
    ringQueue.length === 0 &&
    pendingSnoozes.length === 0 &&
    alarmListRevision() === span.revision;
  if (quiet) lastCheckAt = nowMs;
  else checkAlarms(new Date(nowMs));
}

function wakeScreenAhead(alarm, nowMs, upcoming) {
  for (const dueAt of upcoming) {
    const secondsUntil = Math.ceil((dueAt - nowMs) / 1000);
    const key = occurrenceKey(alarm, dueAt);
    if (secondsUntil < SCREEN_WAKE_LATEST_S || wokenOccurrences.has(key)) continue;
    wokenOccurrences.set(key, dueAt);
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

function queueRing(ring) {
  // Keep the queue in due order; a later find of an earlier instant goes first.
  let index = ringQueue.length;
  while (index > 0 && ringQueue[index - 1].dueAt > ring.dueAt) index -= 1;
  ringQueue.splice(index, 0, ring);
}

/** Starts the first waiting ring, if any; answers whether one started. */
function ringNext(now) {
  const ring = ringQueue.shift();
  if (!ring) return false;
  const second = (now || new Date()).getSeconds();
  console.log('Triggering alarm:', ring.alarm.label || ring.alarm.time, 'at second:', second);
  triggerAlarm(ring.alarm, ring);
  return true;
}

// ---------------------------------------------------------------------------
// Pending snoozes
// ---------------------------------------------------------------------------

function isStoredSnooze(entry) {
  return (
    entry !== null &&
    typeof entry === 'object' &&
    typeof entry.id === 'string' &&
    Number.isFinite(entry.dueAt) &&
    entry.alarm !== null &&
    typeof entry.alarm === 'object'
  );
}

/** Reads the stored snoozes; entries that are no snooze are skipped. */
function loadPendingSnoozes() {
  let stored = null;
  try {
    const text = window.localStorage.getItem(SNOOZES_KEY);
    if (text) stored = JSON.parse(text);
  } catch (error) {
    console.error('Snooze list error:', error);
  }
  pendingSnoozes = Array.isArray(stored) ? stored.filter(isStoredSnooze) : [];
}

function savePendingSnoozes() {
  try {
    if (pendingSnoozes.length === 0) window.localStorage.removeItem(SNOOZES_KEY);
    else window.localStorage.setItem(SNOOZES_KEY, JSON.stringify(pendingSnoozes));
  } catch (error) {
    console.error('Snooze save error:', error);
  }
}

function addPendingSnooze(alarm, dueAt) {
  const entry = { id: 'snooze-' + occurrenceKey(alarm, dueAt), dueAt, alarm };
  pendingSnoozes.push(entry);
  savePendingSnoozes();
  armSnoozeTimer();
}

function removePendingSnooze(id) {
  const before = pendingSnoozes.length;
  pendingSnoozes = pendingSnoozes.filter((s) => s.id !== id);
  if (pendingSnoozes.length !== before) savePendingSnoozes();
  armSnoozeTimer();
}

// The tick finds a due snooze within a second; this timer makes it ring at
// its own instant.
function armSnoozeTimer() {
  if (snoozeTimer !== null) clearTimeout(snoozeTimer);
  snoozeTimer = null;
  const waiting = pendingSnoozes.filter((s) => !startedOccurrences.has(s.id));
  if (waiting.length === 0) return;
  const next = Math.min(...waiting.map((s) => s.dueAt));
  snoozeTimer = setTimeout(() => {
    snoozeTimer = null;
    checkAlarms(new Date());
    armSnoozeTimer();
  }, Math.max(0, next - Date.now()));
}

/** Start-up: picks up the snoozes a previous run of the page left pending. */
function restorePendingSnoozes() {
  loadPendingSnoozes();
  armSnoozeTimer();
}

// ---------------------------------------------------------------------------
// The ringing notice
// ---------------------------------------------------------------------------

/** Whether the alarm's notice offers snooze. */
function snoozeOffered(alarm) {
  return Boolean(alarm.snooze) && alarm.snooze.enabled === true;
}

/**
 * Snooze length in minutes: the record's duration, or 9 when it has none.
 * Zero, negative and non-finite durations also give 9, since they would ring
 * again at once (or never) and print a nonsense notice.
 */
function snoozeMinutesOf(alarm) {
  const duration = alarm.snooze ? alarm.snooze.duration : undefined;
  return typeof duration === 'number' && Number.isFinite(duration) && duration > 0
    ? duration
    : DEFAULT_SNOOZE_MINUTES;
}

/** The ringing volume: `volume.end`, or a plain-number volume, else 0.7. */
function ringingVolumeOf(alarm) {
  const volume = alarm.volume;
  if (typeof volume === 'number' && Number.isFinite(volume)) return volume;
  if (volume && typeof volume === 'object' && typeof volume.end === 'number' && Number.isFinite(volume.end)) {
    return volume.end;
  }
  return DEFAULT_VOLUME;
}

/**
 * Starts a ringing: notice, window forward, sound. Every ring starts here.
 * @param {object} alarm the record to ring
 * @param {{dueAt?: number, key?: string, snoozeId?: string|null}} [occurrence]
 *   what is rung; a ring without it is due now
 */
function triggerAlarm(alarm, occurrence = {}) {
  const startedAt = Date.now();
  const ring = {
    alarm,
    dueAt: Number.isFinite(occurrence.dueAt) ? occurrence.dueAt : startedAt,
    key: occurrence.key || null,
    snoozeId: occurrence.snoozeId || null,
    startedAt,
    noSound: false,
  };
  currentRing = ring;
  currentlyRingingAlarm = alarm;
  showWindowForAlarm();
  showAlarmNotification(alarm);

  drawRingingNotice();
  if (ui.snoozeBtn) ui.snoozeBtn.style.display = snoozeOffered(alarm) ? 'block' : 'none';
  setClass(ui.alarmNotification, 'hidden', false);

  const fade = alarm.fadeEnabled !== false;
  const volume = ringingVolumeOf(alarm);
  try {
    if (typeof AudioPlayer === 'undefined' || !AudioPlayer) throw new Error('No sound player');
    AudioPlayer.playAlarm(alarm.sound || DEFAULT_SOUND, {
      startVolume: fade ? FADE_START_VOLUME : volume,
      endVolume: volume,
      duration: fade ? FADE_SECONDS : 0,
    });
  } catch (error) {
    // The notice shows and the alarm can still be stopped without sound.
    console.error('Play alarm error:', error);
    markNoSound(ring);
  }
  // The web view plays into nothing, silently, when there is no sound device
  // or server; only the host can tell.
  if (host) {
    invokeHost('has_sound_output')
      .then((available) => {
        if (available === false) markNoSound(ring);
      })
      .catch((error) => console.error('Sound output check error:', error));
  }
}

function prepareSound() {
  try {
    if (typeof AudioPlayer !== 'undefined' && AudioPlayer && typeof AudioPlayer.prepare === 'function') {
      AudioPlayer.prepare();
    }
  } catch (error) {
    console.error('Prepare sound error:', error);
  }
}

function stopSound() {
  try {
    if (typeof AudioPlayer !== 'undefined' && AudioPlayer) AudioPlayer.stop();
  } catch (error) {
    console.error('Stop sound error:', error);
  }
}

/** Brings the window forward, remembering whether the ringing found it hidden. */
async function showWindowForAlarm() {
  if (!host) return;
  try {
    const visible = await invokeHost('is_window_visible');
    if (visible === false) hiddenBeforeAlarm = true;
    await invokeHost('show_window');
  } catch (error) {
    console.error('Show window error:', error);
  }
}

/** Hides the window again when the ringing brought it forward. */
function hideWindowAfterAlarm() {
  if (!hiddenBeforeAlarm || !host) return;
  hiddenBeforeAlarm = false;
  invokeHost('hide_window').catch((error) => console.error('Hide window error:', error));
}

/**
 * Ends the current ring, however it ends: sound and notice off, its snooze
 * entry done. Every ring ends here.
 * @returns {object|null} the ring that ended
 */
function endRinging() {
  const ring = currentRing;
  stopSound();
  closeAlarmNotification();
  setClass(ui.alarmNotification, 'hidden', true);
  currentRing = null;
  currentlyRingingAlarm = null;
  if (ring && ring.snoozeId) removePendingSnooze(ring.snoozeId);
  return ring;
}

/** After a ring ended: the next waiting ring, or the window back as it was. */
function ringNextOrSettle() {
  if (!ringNext()) hideWindowAfterAlarm();
}

/** Ends the ringing; a one-time alarm is deleted. */
function dismissAlarm() {
  const ring = endRinging();
  const alarm = ring ? ring.alarm : null;
  if (alarm && alarm.repeatType === 'once') {
    try {
      AlarmManager.deleteAlarm(alarm.id);
      console.log('Once alarm deleted:', alarm.id);
    } catch (error) {
      console.error('Delete alarm error:', error);
    }
  }

  // The list drawing ends with the next-alarm line and the wake schedule.
  renderAlarms();
  ringNextOrSettle();
}

/** Ends the ringing and rings a copy of the alarm again after its snooze minutes. */
function snoozeAlarm() {
  if (!currentRing) return;
  const minutes = snoozeMinutesOf(currentRing.alarm);
  // The snooze rings the alarm as it was, whatever happens to the list meanwhile.
  const copy = JSON.parse(JSON.stringify(currentRing.alarm));
  endRinging();
  addPendingSnooze(copy, Date.now() + minutes * MINUTE_MS);

  setText(ui.nextAlarmText, t('snoozeMinutes', { minutes }));
  setClass(ui.nextAlarmText, 'alarm-set', true);
  ringNextOrSettle();
}
