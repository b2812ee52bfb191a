/*
 * The loudness guarantee. An alarm that plays into a muted or turned-down
 * output is silence: the host reports the sound output's state and its every
 * change, the face and the panel name the problem while the next alarm is
 * due within a day, and with the setting on every ring raises the output to
 * an alarm level (unmuted, at least the minimum) that its end puts back.
 *
 * Hooks: the ring's start and end, the next ring and the list's changes come
 * as the ring machine's window events; the face's 12/24-hour form is read
 * from the clock face's value `use24HourFormat`.
 */
'use strict';

/** The host event carrying the output's record {reachable, sink, muted, volumePercent}. */
const SOUND_OUTPUT_CHANGED_EVENT = 'sunhollow-sound-output-changed';
/** Local-storage key of the setting, JSON { ringWhenMuted, minimumPercent }. */
const ALARM_LEVEL_KEY = 'sunhollow-alarm-level';
const DEFAULT_ALARM_LEVEL = Object.freeze({ ringWhenMuted: true, minimumPercent: 50 });
// The raised level is never below the warning's threshold, or a raise could
// leave the warning standing.
const ALARM_LEVEL_MIN_PERCENT = 20;
const ALARM_LEVEL_MAX_PERCENT = 100;
/** Below this the output counts as turned down too far to wake anyone. */
const QUIET_OUTPUT_PERCENT = 20;
/** How far ahead an alarm is warned about. */
const SOUND_WARNING_AHEAD_MS = 24 * 60 * 60 * 1000;

/** Value: the host's last record of the output, or null before its first answer. */
let soundOutput = null;
/** Value: what rings next, as the ring machine last told it, or null. */
let nextRingForWarning = null;
/** Value: the setting in force. */
let alarmLevel = { ...DEFAULT_ALARM_LEVEL };
/** Value: whether the ring that rings now asked for the alarm level. */
let outputRaised = false;
/** The timer that redraws the warning when the next ring comes within a day or passes. */
let soundWarningTimer = null;

const soundOutputUi = { face: null, panel: null, toggle: null, level: null, levelValue: null };

// ---------------------------------------------------------------------------
// The rule
// ---------------------------------------------------------------------------

/**
 * Which warning shows, or null for none: the next ring is due within 24 hours
 * and the output is unreachable (or has no sink), muted or below 20 %.
 * @param {object|null} output the host's record; null while unknown
 * @param {object|null} next { at, time } of what rings next
 * @param {number} nowMs
 * @param {boolean} ringWhenMuted the setting
 * @returns {'noOutput'|'willUnmute'|'silent'|null}
 */
function soundWarningKind(output, next, nowMs, ringWhenMuted) {
  if (!output || typeof output !== 'object') return null;
  if (!next || !Number.isFinite(next.at)) return null;
  if (next.at <= nowMs || next.at - nowMs > SOUND_WARNING_AHEAD_MS) return null;
  if (output.reachable !== true || typeof output.sink !== 'string') return 'noOutput';
  const quiet =
    output.muted === true ||
    (typeof output.volumePercent === 'number' && output.volumePercent < QUIET_OUTPUT_PERCENT);
  if (!quiet) return null;
  return ringWhenMuted ? 'willUnmute' : 'silent';
}

/** HH:MM as the face shows times: as it is, or "07:05 AM" in the 12-hour form. */
function warningTimeText(time, use24Hour) {
  const match = TIME_OF_DAY.exec(String(time));
  if (!match || use24Hour) return String(time);
  const hours = Number(match[1]);
  return pad2(hours % 12 || 12) + ':' + match[2] + ' ' + (hours >= 12 ? 'PM' : 'AM');
}

/** The warning's text for the current state, or '' for none. */
function soundWarningText(nowMs) {
  const kind = soundWarningKind(soundOutput, nextRingForWarning, nowMs, alarmLevel.ringWhenMuted);
  if (kind === null) return '';
  const use24 = typeof use24HourFormat === 'boolean' ? use24HourFormat : true;
  return t('soundWarning.' + kind, { time: warningTimeText(nextRingForWarning.time, use24) });
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

function drawSoundWarning() {
  const nowMs = Date.now();
  const text = soundWarningText(nowMs);
  for (const el of [soundOutputUi.face, soundOutputUi.panel]) {
    setText(el, text);
    setClass(el, 'hidden', text === '');
  }
  planSoundWarningRedraw(nowMs);
}

// The rule depends on time only through the next ring: it enters the day
// ahead, and it passes.
function planSoundWarningRedraw(nowMs) {
  clearTimeout(soundWarningTimer);
  soundWarningTimer = null;
  const next = nextRingForWarning;
  if (!next || !Number.isFinite(next.at) || next.at <= nowMs) return;
  const entersDay = next.at - SOUND_WARNING_AHEAD_MS;
  const at = entersDay > nowMs ? entersDay : next.at;
  // Timers take at most a 32-bit delay; a farther ring is planned again later.
  const delay = Math.min(at - nowMs + 1, 0x7fffffff);
  soundWarningTimer = setTimeout(drawSoundWarning, delay);
}

function drawAlarmLevelControls() {
  if (soundOutputUi.toggle) soundOutputUi.toggle.checked = alarmLevel.ringWhenMuted;
  if (soundOutputUi.level) {
    soundOutputUi.level.value = String(alarmLevel.minimumPercent);
    soundOutputUi.level.disabled = !alarmLevel.ringWhenMuted;
  }
  drawMinimumLevel();
}

// The slider's value as it is shown beside it, and as a screen reader says it.
function drawMinimumLevel() {
  const text = alarmLevel.minimumPercent + ' %';
  setText(soundOutputUi.levelValue, text);
  if (soundOutputUi.level) soundOutputUi.level.setAttribute('aria-valuetext', text);
}

// ---------------------------------------------------------------------------
// The setting
// ---------------------------------------------------------------------------

function clampLevel(percent) {
  return Math.min(ALARM_LEVEL_MAX_PERCENT, Math.max(ALARM_LEVEL_MIN_PERCENT, Math.round(percent)));
}

/** The stored setting; anything unreadable falls back to the defaults, field by field. */
function loadAlarmLevel() {
  let stored = null;
  try {
    const text = window.localStorage.getItem(ALARM_LEVEL_KEY);
    if (text) stored = JSON.parse(text);
  } catch (error) {
    console.warn('Could not read alarm level:', error);
  }
  const level = { ...DEFAULT_ALARM_LEVEL };
  if (stored && typeof stored === 'object') {
    if (typeof stored.ringWhenMuted === 'boolean') level.ringWhenMuted = stored.ringWhenMuted;
    if (Number.isFinite(stored.minimumPercent)) level.minimumPercent = clampLevel(stored.minimumPercent);
  }
  return level;
}

function saveAlarmLevel() {
  try {
    window.localStorage.setItem(ALARM_LEVEL_KEY, JSON.stringify(alarmLevel));
  } catch (error) {
    console.warn('Could not save alarm level:', error);
  }
}

function onRingWhenMutedChanged() {
  alarmLevel.ringWhenMuted = soundOutputUi.toggle.checked;
  saveAlarmLevel();
  drawAlarmLevelControls();
  drawSoundWarning();
}

function onMinimumLevelInput() {
  const percent = Number(soundOutputUi.level.value);
  if (!Number.isFinite(percent)) return;
  alarmLevel.minimumPercent = clampLevel(percent);
  drawMinimumLevel();
}

// ---------------------------------------------------------------------------
// The host
// ---------------------------------------------------------------------------

function onSoundOutput(record) {
  soundOutput = record && typeof record === 'object' ? record : null;
  drawSoundWarning();
}

/** A ring began: the output goes to the alarm level, if the setting asks for it. */
function raiseOutputForRing() {
  if (!host || !alarmLevel.ringWhenMuted) return;
  outputRaised = true;
  invokeHost('raise_output_for_alarm', { minimumPercent: alarmLevel.minimumPercent }).catch((error) =>
    console.error('Raise sound output error:', error),
  );
}

/** A ring ended, however: the output goes back to what it was. */
function restoreOutputAfterRing() {
  if (!host || !outputRaised) return;
  outputRaised = false;
  invokeHost('restore_output').catch((error) => console.error('Restore sound output error:', error));
}

function onNextRingChanged(event) {
  const detail = event && event.detail;
  nextRingForWarning = detail && detail.next && typeof detail.next === 'object' ? detail.next : null;
  drawSoundWarning();
}

/**
 * Start-up: the setting and its controls, the warning's elements, and the
 * output's state from the host (listened to before it is first asked for,
 * so no change falls between).
 */
function initSoundOutput() {
  const byId = (id) => document.getElementById(id);
  soundOutputUi.face = byId('sound-warning');
  soundOutputUi.panel = byId('sound-warning-panel');
  soundOutputUi.toggle = byId('ring-when-muted-toggle');
  soundOutputUi.level = byId('alarm-minimum-level');
  soundOutputUi.levelValue = byId('alarm-minimum-level-value');

  alarmLevel = loadAlarmLevel();
  drawAlarmLevelControls();
  if (soundOutputUi.toggle) soundOutputUi.toggle.addEventListener('change', onRingWhenMutedChanged);
  if (soundOutputUi.level) {
    soundOutputUi.level.addEventListener('input', onMinimumLevelInput);
    soundOutputUi.level.addEventListener('change', () => {
      onMinimumLevelInput();
      saveAlarmLevel();
    });
  }
  // The face's format button redraws the face; the warning's time follows it.
  const formatButton = byId('time-format-btn');
  if (formatButton) formatButton.addEventListener('click', drawSoundWarning);
  drawSoundWarning();

  if (!host) return undefined;
  const listening =
    host.event && typeof host.event.listen === 'function'
      ? new Promise((resolve) => resolve(host.event.listen(SOUND_OUTPUT_CHANGED_EVENT, (e) => onSoundOutput(e.payload))))
      : Promise.resolve();
  return listening
    .then(() => invokeHost('get_sound_output'))
    .then(onSoundOutput)
    .catch((error) => console.error('Sound output error:', error));
}

// Listened to from script load on: the ring machine tells the next ring during
// start-up, before this feature's own start-up step may have run.
window.addEventListener('sunhollow-ring-started', raiseOutputForRing);
window.addEventListener('sunhollow-ring-ended', restoreOutputAfterRing);
window.addEventListener('sunhollow-next-ring-changed', onNextRingChanged);
window.addEventListener('sunhollow-alarms-changed', () => drawSoundWarning());
window.addEventListener('sunhollow-language-changed', () => drawSoundWarning());
