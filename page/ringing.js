/*
 * The ring state machine. Every occurrence the alarm check hands over
 * (alarm-check.js) lives here from then on, in one of five states:
 *
 *   due      found due, waiting in the queue while another ring shows
 *   ringing  the notice shows and the sound plays (one at a time)
 *   snoozed  ended by Snooze; a pending snooze rings it again later
 *   missed   found too late to ring (the machine slept, the page was stopped),
 *            or rung and not answered in time (endRingMissed)
 *   done     stopped, or its snooze cancelled or ended with its alarm
 *
 * This is the only place where the sound, the ringing notice, the desktop
 * notification and the window brought forward start and stop. It announces
 * its changes with window events, which the views and other features listen
 * to:
 *
 *   sunhollow-ring-started       { alarmId, time, label, snoozed }
 *   sunhollow-ring-ended         { alarmId, how: "stop" | "snooze" | "missed" | "quit" }
 *   sunhollow-next-ring-changed  { next: null | { alarmId, at, time, label, snoozed } }
 *   sunhollow-snoozes-changed    { snoozes: [{ alarmId, at }] }
 *
 * What rings next (an alarm's next occurrence or a pending snooze, whichever
 * comes first) is one function, nextRing, read by the next-alarm line, the
 * wake schedule and the screen wake alike.
 */
'use strict';

/** An occurrence found that late or less still rings; an older one is reported missed. */
const LATE_RING_LIMIT_MS = 10 * MINUTE_MS;

/** Local-storage key of the pending snoozes, a JSON list of { id, dueAt, alarm, origin? }. */
const SNOOZES_KEY = 'sunhollow-snoozes';

const RING_STARTED_EVENT = 'sunhollow-ring-started';
const RING_ENDED_EVENT = 'sunhollow-ring-ended';
const NEXT_RING_CHANGED_EVENT = 'sunhollow-next-ring-changed';
const SNOOZES_CHANGED_EVENT = 'sunhollow-snoozes-changed';

const OCCURRENCE_STATE = Object.freeze({
  DUE: 'due',
  RINGING: 'ringing',
  SNOOZED: 'snoozed',
  MISSED: 'missed',
  DONE: 'done',
});

/** Value: occurrence key -> { state, dueAt }, for every occurrence handed over. */
const occurrenceStates = new Map();
/**
 * Value: the ring that shows, or null: { alarm, dueAt, key, snoozeId, startedAt,
 * noSound, ownSoundFailed }. `dueAt` is the instant it was due (ms), `snoozeId` names the
 * pending snooze it rings.
 */
let currentRing = null;
/** Value: rings found due while another rang, in the order they came due. */
const ringQueue = [];
/** Value: snoozes still to ring (and the one ringing), as stored: { id, dueAt, alarm, origin? }. */
let pendingSnoozes = [];
/** Value: the timer that rings the next snooze at its instant, or null. */
let snoozeTimer = null;
/** Value: whether the ringing found the window hidden and must hide it again. */
let hiddenBeforeAlarm = false;
/** Value: the text of the next ring last announced; undefined before the first. */
let announcedNextRing;

// The alarm whose ringing notice shows, or null: read from the ring itself,
// so there is no second variable to keep in step.
Object.defineProperty(window, 'currentlyRingingAlarm', {
  configurable: true,
  get: () => (currentRing ? currentRing.alarm : null),
});

function announce(name, detail) {
  try {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch (error) {
    console.error('Ring event error:', name, error);
  }
}

/** Runs one later step of a ring's start or end; its failure is logged and holds nothing up. */
function ringStep(name, step) {
  try {
    const result = step();
    if (result && typeof result.catch === 'function') result.catch((error) => console.error(name + ' error:', error));
  } catch (error) {
    console.error(name + ' error:', error);
  }
}

function setOccurrenceState(key, dueAt, state) {
  if (key) occurrenceStates.set(key, { state, dueAt });
}

/** Forgets occurrences due before `beforeMs`: no gap that is still searched reaches them. */
function forgetOldOccurrences(beforeMs) {
  for (const [key, entry] of occurrenceStates) {
    if (entry.dueAt < beforeMs && entry.state !== OCCURRENCE_STATE.RINGING) occurrenceStates.delete(key);
  }
}

/** Whether a ring shows now. */
function isRinging() {
  return currentRing !== null;
}

/** Whether anything rings, waits or is snoozed: the tick must then check every second. */
function hasRingWork() {
  return currentRing !== null || ringQueue.length > 0 || pendingSnoozes.length > 0;
}

// ---------------------------------------------------------------------------
// Which record a ring belongs to
// ---------------------------------------------------------------------------

function alarmIdOf(alarm) {
  return typeof alarm.id === 'string' && alarm.id !== '' ? alarm.id : null;
}

function sameDays(a, b) {
  return Array.isArray(a) && Array.isArray(b) && [...a].sort().join() === [...b].sort().join();
}

/** The stored record a ring's copy stands for, or null when it is gone. */
function storedAlarmOf(copy) {
  const id = alarmIdOf(copy);
  if (id !== null) return AlarmManager.getAlarm(id) || null;
  // A record without an id: the one with the same time, days and label.
  return (
    readAlarms().find(
      (a) => alarmIdOf(a) === null && a.time === copy.time && a.label === copy.label && sameDays(a.days, copy.days),
    ) || null
  );
}

/**
 * Whether a ring still stands for its alarm: the record is there, switched
 * on, and rings at the same time on the same days with the same type. A
 * switched-off, deleted or rescheduled alarm ends its snooze and its waiting ring.
 */
function ringStillWanted(copy) {
  const alarm = storedAlarmOf(copy);
  if (!alarm || !isUsableAlarm(alarm) || !alarm.enabled) return false;
  const type = (record) => AlarmManager.readRecord(record).repeatType || AlarmManager.RECORD_DEFAULTS.stored.repeatType;
  return alarm.time === copy.time && sameDays(alarm.days, copy.days) && type(alarm) === type(copy);
}

// ---------------------------------------------------------------------------
// What rings next
// ---------------------------------------------------------------------------

/**
 * The instant of a record's next occurrence that rings after nowMs, with its
 * key; null when it has none. An occurrence whose instant is already past
 * (the second pass of a repeated hour) gives way to the one after it.
 */
function nextOccurrenceAt(alarm, nowMs) {
  let from = new Date(nowMs);
  for (let tries = 0; tries < 2; tries++) {
    const occurrence = AlarmManager.nextOccurrence(alarm, from);
    if (!occurrence) return null;
    const [date, time] = occurrence.text.split('T');
    const [year, month, day] = date.split('-').map(Number);
    const [hours, minutes] = time.split(':').map(Number);
    const at = localAlarmInstant(year, month - 1, day, hours, minutes);
    if (at > nowMs) return { at, key: occurrenceKey(alarm, at) };
    // Look again from the last minute of that day.
    from = new Date(year, month - 1, day, 23, 59);
  }
  return null;
}

/**
 * Every ring ahead, soonest first: each enabled alarm's next occurrence and
 * each pending snooze not yet ringing. Equal instants keep list order, alarms
 * before snoozes.
 * @param {number} nowMs
 * @returns {{alarm: object, at: number, key: string, snoozed: boolean}[]}
 */
function ringsAhead(nowMs) {
  const out = [];
  for (const alarm of readAlarms()) {
    const next = nextOccurrenceAt(alarm, nowMs);
    if (next) out.push({ alarm, at: next.at, key: next.key, snoozed: false });
  }
  for (const snooze of pendingSnoozes) {
    if (occurrenceStates.has(snooze.id)) continue;
    out.push({ alarm: snooze.alarm, at: snooze.dueAt, key: snooze.id, snoozed: true });
  }
  return out.sort((a, b) => a.at - b.at);
}

/**
 * What rings next, or null: the earliest of the alarms' next occurrences and
 * the pending snoozes. `time` is the alarm's time for an occurrence and the
 * minute it rings for a snooze; `label` the record's own ('' when none).
 * @param {number} [nowMs]
 * @returns {{alarmId: string|null, at: number, time: string, label: string,
 *   snoozed: boolean, alarm: object}|null}
 */
function nextRing(nowMs = Date.now()) {
  const first = ringsAhead(nowMs)[0];
  if (!first) return null;
  return {
    alarmId: alarmIdOf(first.alarm),
    at: first.at,
    time: first.snoozed ? clockTimeOf(first.at) : String(first.alarm.time),
    label: AlarmManager.ringSettingsOf(first.alarm).label,
    snoozed: first.snoozed,
    alarm: first.alarm,
  };
}

/** Announces what rings next when it changed since the last announcement. */
function announceNextRing() {
  let next = null;
  try {
    next = nextRing();
  } catch (error) {
    console.error('Next ring error:', error);
    return;
  }
  const detail = next
    ? { alarmId: next.alarmId, at: next.at, time: next.time, label: next.label, snoozed: next.snoozed }
    : null;
  const text = JSON.stringify(detail);
  if (text === announcedNextRing) return;
  announcedNextRing = text;
  announce(NEXT_RING_CHANGED_EVENT, { next: detail });
}

// ---------------------------------------------------------------------------
// Due occurrences
// ---------------------------------------------------------------------------

/**
 * The alarm check found an occurrence (or a snooze) due: it waits in the
 * queue, or, found more than ten minutes late, is reported missed. An
 * occurrence already handed over is left as it is, whatever the clock does.
 * @param {{alarm: object, dueAt: number, key: string, snoozeId: string|null}} ring
 * @param {number} nowMs
 */
function occurrenceDue(ring, nowMs) {
  if (occurrenceStates.has(ring.key)) return;
  if (nowMs - ring.dueAt > LATE_RING_LIMIT_MS) {
    setOccurrenceState(ring.key, ring.dueAt, OCCURRENCE_STATE.MISSED);
    if (ring.snoozeId) removePendingSnooze(ring.snoozeId);
    ringStep('Report missed alarm', () => reportMissedAlarm(ring.alarm, ring.dueAt));
    announceNextRing();
    return;
  }
  setOccurrenceState(ring.key, ring.dueAt, OCCURRENCE_STATE.DUE);
  // Keep the queue in due order; a later find of an earlier instant goes first.
  let index = ringQueue.length;
  while (index > 0 && ringQueue[index - 1].dueAt > ring.dueAt) index -= 1;
  ringQueue.splice(index, 0, ring);
}

/** Takes rings out of the queue whose alarm was switched off, deleted or rescheduled meanwhile. */
function dropUnwantedQueuedRings() {
  for (let i = ringQueue.length - 1; i >= 0; i--) {
    const ring = ringQueue[i];
    if (ringStillWanted(ring.alarm)) continue;
    ringQueue.splice(i, 1);
    setOccurrenceState(ring.key, ring.dueAt, OCCURRENCE_STATE.DONE);
    if (ring.snoozeId) removePendingSnooze(ring.snoozeId);
  }
}

/** Starts the first waiting ring when none shows; answers whether one started. */
function ringNextIfIdle(now) {
  if (currentRing) return false;
  dropUnwantedQueuedRings();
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

/** Stores the snoozes, announces them and sets the timer for the next one. */
function pendingSnoozesChanged() {
  try {
    if (pendingSnoozes.length === 0) window.localStorage.removeItem(SNOOZES_KEY);
    else window.localStorage.setItem(SNOOZES_KEY, JSON.stringify(pendingSnoozes));
  } catch (error) {
    console.error('Snooze save error:', error);
  }
  armSnoozeTimer();
  announce(SNOOZES_CHANGED_EVENT, {
    snoozes: pendingSnoozes.map((s) => ({ alarmId: alarmIdOf(s.alarm), at: s.dueAt })),
  });
}

function addPendingSnooze(alarm, dueAt, origin) {
  const entry = { id: 'snooze-' + occurrenceKey(alarm, dueAt), dueAt, alarm, origin };
  pendingSnoozes.push(entry);
  pendingSnoozesChanged();
}

function removePendingSnooze(id) {
  const before = pendingSnoozes.length;
  pendingSnoozes = pendingSnoozes.filter((s) => s.id !== id);
  if (pendingSnoozes.length !== before) pendingSnoozesChanged();
}

/** Ends snoozes that no longer stand for their alarm, with the state of their first ring. */
function dropUnwantedSnoozes() {
  const unwanted = pendingSnoozes.filter(
    (s) => !(currentRing && currentRing.snoozeId === s.id) && !ringStillWanted(s.alarm),
  );
  for (const snooze of unwanted) {
    console.log('Snooze ended with its alarm:', snooze.alarm.label || snooze.alarm.time);
    setOccurrenceState(snooze.id, snooze.dueAt, OCCURRENCE_STATE.DONE);
    setOccurrenceState(snooze.origin, snooze.dueAt, OCCURRENCE_STATE.DONE);
  }
  if (unwanted.length > 0) {
    pendingSnoozes = pendingSnoozes.filter((s) => !unwanted.includes(s));
    pendingSnoozesChanged();
  }
}

/**
 * The snoozes due by nowMs, as rings for the queue. A snooze whose alarm was
 * switched off, deleted or rescheduled since never rings: it ends here.
 */
function snoozesDueBy(nowMs) {
  dropUnwantedSnoozes();
  return pendingSnoozes
    .filter((s) => s.dueAt <= nowMs)
    .map((s) => ({ alarm: s.alarm, dueAt: s.dueAt, key: s.id, snoozeId: s.id }));
}

// The tick finds a due snooze within a second; this timer makes it ring at
// its own instant.
function armSnoozeTimer() {
  if (snoozeTimer !== null) clearTimeout(snoozeTimer);
  snoozeTimer = null;
  const waiting = pendingSnoozes.filter((s) => !occurrenceStates.has(s.id));
  if (waiting.length === 0) return;
  const next = Math.min(...waiting.map((s) => s.dueAt));
  snoozeTimer = setTimeout(() => {
    snoozeTimer = null;
    checkAlarms(new Date());
    armSnoozeTimer();
  }, Math.max(0, next - Date.now()));
}

/** The pending snooze of an alarm (by id) that is not ringing yet, or null. */
function pendingSnoozeOf(alarmId) {
  if (typeof alarmId !== 'string' || alarmId === '') return null;
  const waiting = pendingSnoozes.filter((s) => alarmIdOf(s.alarm) === alarmId && !occurrenceStates.has(s.id));
  if (waiting.length === 0) return null;
  const first = waiting.reduce((a, b) => (b.dueAt < a.dueAt ? b : a));
  return { id: first.id, at: first.dueAt };
}

/**
 * Cancels an alarm's pending snoozes: they will not ring. The alarm's next
 * occurrences ring as usual.
 * @param {string} alarmId
 * @returns {boolean} whether there was one
 */
function cancelSnooze(alarmId) {
  const cancelled = pendingSnoozes.filter((s) => alarmIdOf(s.alarm) === alarmId && !occurrenceStates.has(s.id));
  if (cancelled.length === 0) return false;
  for (const snooze of cancelled) {
    console.log('Snooze cancelled:', snooze.alarm.label || snooze.alarm.time);
    setOccurrenceState(snooze.id, snooze.dueAt, OCCURRENCE_STATE.DONE);
    setOccurrenceState(snooze.origin, snooze.dueAt, OCCURRENCE_STATE.DONE);
  }
  pendingSnoozes = pendingSnoozes.filter((s) => !cancelled.includes(s));
  pendingSnoozesChanged();
  announceNextRing();
  return true;
}

/** Start-up: picks up the snoozes a previous run of the page left pending. */
function restorePendingSnoozes() {
  loadPendingSnoozes();
  dropUnwantedSnoozes();
  armSnoozeTimer();
}

// ---------------------------------------------------------------------------
// A ring's start and end
// ---------------------------------------------------------------------------

/** Whether the alarm's notice offers snooze. */
function snoozeOffered(alarm) {
  return AlarmManager.ringSettingsOf(alarm).snoozeOffered === true;
}

function playRingSound(ring) {
  const settings = AlarmManager.ringSettingsOf(ring.alarm);
  const fade = AlarmManager.RECORD_DEFAULTS.fade;
  const options = {
    startVolume: settings.fadeEnabled ? fade.startVolume : settings.volume,
    endVolume: settings.volume,
    duration: settings.fadeEnabled ? fade.seconds : 0,
  };
  if (settings.sound === AlarmManager.OWN_SOUND) {
    playOwnSound(ring, settings.soundFile, options);
    return;
  }
  playSynthesisedSound(ring, settings.sound, options);
}

function playSynthesisedSound(ring, sound, options) {
  try {
    if (typeof AudioPlayer === 'undefined' || !AudioPlayer) throw new Error('No sound player');
    AudioPlayer.playAlarm(sound, options);
  } catch (error) {
    // The notice shows and the alarm can still be stopped without sound.
    console.error('Play alarm error:', error);
    markNoSound(ring);
  }
}

/**
 * The alarm's own sound file, looped. A file that cannot be played (no copy
 * name, the copy gone, undecodable, no decoder for its format) never leaves
 * the alarm silent: the ring goes on with the fallback sound at the same
 * volume and rise, and the notice says that its own sound failed.
 */
function playOwnSound(ring, file, options) {
  let playing;
  try {
    if (typeof AudioPlayer === 'undefined' || !AudioPlayer) throw new Error('No sound player');
    playing = AudioPlayer.playFile(file, options);
  } catch (error) {
    playing = Promise.reject(error);
  }
  Promise.resolve(playing).catch((error) => {
    // A ring that ended meanwhile has nothing left to fall back for.
    if (currentRing !== ring) return;
    console.warn('Own sound error:', String((error && error.message) || error));
    markOwnSoundFailed(ring);
    playSynthesisedSound(ring, AlarmManager.RECORD_DEFAULTS.stored.ownSoundFallback, options);
  });
}

/**
 * Starts a ringing. Every ring starts here: first the notice and the sound,
 * which nothing can hold up, then the announcement, the window brought
 * forward, the desktop notification and the sound output check, each of
 * which may fail on its own.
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
    ownSoundFailed: false,
  };
  currentRing = ring;
  setOccurrenceState(ring.key, ring.dueAt, OCCURRENCE_STATE.RINGING);

  ringStep('Show ringing notice', () => showRingingNotice(ring, snoozeOffered(alarm)));
  playRingSound(ring);

  announce(RING_STARTED_EVENT, {
    alarmId: alarmIdOf(alarm),
    time: String(alarm.time),
    label: AlarmManager.ringSettingsOf(alarm).label,
    snoozed: ring.snoozeId !== null,
  });
  ringStep('Show window', showWindowForAlarm);
  ringStep('Show alarm notification', () => showAlarmNotification(alarm));
  // The web view plays into nothing, silently, when there is no sound device
  // or server; only the host can tell.
  if (host) {
    ringStep('Sound output check', () =>
      invokeHost('has_sound_output').then((available) => {
        if (available === false) markNoSound(ring);
      }),
    );
  }
  ringStep('Next ring', announceNextRing);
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
 * Ends the current ring, however it ends: sound, notice and notification off,
 * its snooze entry done, the end announced. Every ring ends here.
 * @param {string} how "stop", "snooze", "missed" or "quit"
 * @returns {object|null} the ring that ended
 */
function endRing(how) {
  const ring = currentRing;
  stopSound();
  ringStep('Hide ringing notice', hideRingingNotice);
  ringStep('Close alarm notification', closeAlarmNotification);
  currentRing = null;
  if (!ring) return null;
  const state = how === 'snooze' ? OCCURRENCE_STATE.SNOOZED : how === 'missed' ? OCCURRENCE_STATE.MISSED : OCCURRENCE_STATE.DONE;
  setOccurrenceState(ring.key, ring.dueAt, state);
  if (ring.snoozeId) removePendingSnooze(ring.snoozeId);
  announce(RING_ENDED_EVENT, { alarmId: alarmIdOf(ring.alarm), how });
  return ring;
}

/** After a ring ended: the next waiting ring, or the window back as it was. */
function ringNextOrSettle() {
  if (!ringNextIfIdle()) ringStep('Hide window', hideWindowAfterAlarm);
  ringStep('Next ring', announceNextRing);
}

/** Stop: ends the ringing; a one-time alarm is deleted. */
function dismissAlarm() {
  const ring = endRing('stop');
  const alarm = ring ? ring.alarm : null;
  if (alarm && alarm.repeatType === 'once') {
    try {
      AlarmManager.deleteAlarm(alarm.id);
      console.log('Once alarm deleted:', alarm.id);
    } catch (error) {
      console.error('Delete alarm error:', error);
    }
  }
  ringNextOrSettle();
}

/**
 * A ring nobody answered in time ends as missed (the limit a ring may have
 * calls this): the missed-alarm notice shows it until it is acknowledged, a
 * one-time alarm is kept until then, and the window goes back as it was.
 */
function endRingMissed() {
  const ring = endRing('missed');
  if (!ring) return;
  ringStep('Report missed alarm', () => reportMissedAlarm(ring.alarm, ring.dueAt));
  ringNextOrSettle();
}

/**
 * The tick: a ring that has sounded for its alarm's "stop ringing after"
 * minutes without an answer ends as missed. Measured on the wall clock, so
 * the minutes a suspended machine slept through count too.
 * @param {number} nowMs
 * @returns {boolean} whether it ended the ring
 */
function endRingIfOverLimit(nowMs) {
  const ring = currentRing;
  if (!ring) return false;
  const minutes = AlarmManager.ringSettingsOf(ring.alarm).stopAfterMinutes;
  if (minutes === null || nowMs - ring.startedAt < minutes * MINUTE_MS) return false;
  console.log('Ring unanswered for', minutes, 'minutes: stopped as missed');
  endRingMissed();
  return true;
}

/** Snooze: ends the ringing and rings a copy of the alarm again after its snooze minutes. */
function snoozeAlarm() {
  if (!currentRing) return;
  const minutes = AlarmManager.ringSettingsOf(currentRing.alarm).snoozeMinutes;
  // The snooze rings the alarm as it was when it rang.
  const copy = JSON.parse(JSON.stringify(currentRing.alarm));
  // A snooze of a snooze ring goes on for the occurrence that first rang.
  const ringing = currentRing.snoozeId ? pendingSnoozes.find((s) => s.id === currentRing.snoozeId) : null;
  const origin = (ringing && ringing.origin) || currentRing.key;
  endRing('snooze');
  addPendingSnooze(copy, Date.now() + minutes * MINUTE_MS, origin);
  ringNextOrSettle();
}

/** Start-up: what rings next follows every change of the alarm list. */
function wireRingStateMachine() {
  window.addEventListener(AlarmManager.CHANGED_EVENT, () => {
    dropUnwantedSnoozes();
    dropUnwantedQueuedRings();
    announceNextRing();
  });
  // Leaving the page ends the ring with it; a snooze stays stored for the next run.
  window.addEventListener('pagehide', () => {
    if (!currentRing) return;
    stopSound();
    announce(RING_ENDED_EVENT, { alarmId: alarmIdOf(currentRing.alarm), how: 'quit' });
  });
}
