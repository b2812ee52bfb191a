/*
 * Sunhollow main page script: start-up, the once-a-second tick that draws the
 * clock face and decides when an alarm rings, and the ringing itself with its
 * snooze and stop.
 *
 * Loaded last, after Storage, AudioPlayer, AlarmManager and I18n. Every host
 * feature goes through the bridge the desktop shell injects; opened without it
 * (a plain browser) the clock and the alarms still work.
 */
'use strict';

/** Local weekday number (0 = Sunday) to the two-letter day code. */
const WEEKDAYS_MAP = ['so', 'mo', 'di', 'mi', 'do', 'fr', 'sa'];

const TICK_MS = 1000;
const SLEEP_MODE_CHECK_MS = 60000;
const PREVENT_SLEEP_RENEWAL_MS = 10 * 60 * 60 * 1000;
const SECONDS_PER_DAY = 24 * 60 * 60;

// The hidden window's timers run only about every 2 s, so the screen wake
// accepts a window of seconds instead of one exact second.
const SCREEN_WAKE_EARLIEST_S = 35;
const SCREEN_WAKE_LATEST_S = 25;

const DEFAULT_SNOOZE_MINUTES = 9;
const DEFAULT_VOLUME = 0.7;
const DEFAULT_SOUND = 'gentle-rise';
const FADE_START_VOLUME = 0.1;
const FADE_SECONDS = 30;

const TIME_FORMAT_KEY = 'use24HourFormat';
const TIME_OF_DAY = /^([01]\d|2[0-3]):([0-5]\d)$/;

/** The shell's bridge, taken once when the script loads; null outside the host. */
const host =
  window.SunhollowHost && typeof window.SunhollowHost.invoke === 'function'
    ? window.SunhollowHost
    : null;

// ---------------------------------------------------------------------------
// Page state
// ---------------------------------------------------------------------------

/** The alarm whose ringing notice shows, or null; the alarm check idles while set. */
let currentlyRingingAlarm = null;
/** Minute key (HH:MM-day) of the minute the alarm check last saw. */
let lastTriggeredMinuteKey = null;
/** Alarms already started in the current minute. */
const triggeredAlarmIds = new Set();
/** Alarms whose screen wake was already asked for in the current minute. */
const wokenAlarmIds = new Set();
/** Whether the ringing found the window hidden and must hide it again. */
let hiddenBeforeAlarm = false;
/** Clock face format; 24-hour unless the user chose otherwise. */
let use24HourFormat = true;
/** The power switch; set by the power settings code. */
let preventSleepEnabled = false;
/** The Wake Helper state last drawn by the settings panel. */
let wakeHelperInstalled = false;

let initialized = false;

/** Element references, looked up once at start-up. */
const ui = {
  hour1: null,
  hour2: null,
  min1: null,
  min2: null,
  ampmIndicator: null,
  amIndicator: null,
  pmIndicator: null,
  weekdayItems: [],
  nextAlarmText: null,
  clockBody: null,
  timeFormatBtn: null,
  formatLabel: null,
  settingsBtn: null,
  hideBtn: null,
  quitBtn: null,
  alarmsList: null,
  addAlarmBtn: null,
  alarmModal: null,
  alarmForm: null,
  closeModalBtn: null,
  deleteAlarmBtn: null,
  modalTitle: null,
  alarmNotification: null,
  alarmDisplayTime: null,
  alarmDisplayLabel: null,
  snoozeBtn: null,
  dismissBtn: null,
};

// ---------------------------------------------------------------------------
// Extension points
// ---------------------------------------------------------------------------

/**
 * Hooks for the features that join this script later: the alarm list and
 * editor, the settings panel, sleep mode, power and wake synchronisation,
 * themes and scale. Each stays null until its code assigns a function; every
 * caller goes through callFeature, so clock, alarm check and ringing work
 * without them.
 */
const pageFeatures = {
  /** Script load: listeners of the sleep-mode controls. */
  wireSleepModeControls: null,
  /** Script load: listener of the power switch. */
  wirePowerControls: null,
  /** Start-up: listeners of the alarm list and the editor dialog. */
  wireAlarmListControls: null,
  /** Start-up: listeners of the settings panel. */
  wireSettingsPanel: null,
  /** Start-up, after the other listeners: the editor's repeat-type buttons. */
  wireRepeatTypeButtons: null,
  /** Rebuilds the list; ends with updateNextAlarm and syncWakeSchedule. */
  renderAlarms: null,
  /** Closes the editor dialog (the Escape key). */
  closeModal: null,
  /** The id of the alarm open in the editor, or null for a new one. */
  editingAlarmId: null,
  /** Sends the next alarm to the host's wake schedule. */
  syncWakeSchedule: null,
  loadSleepModeSettings: null,
  checkSleepModeTime: null,
  loadPowerSettings: null,
  activatePreventSleep: null,
  updatePowerStatus: null,
  /** Draws the Wake Helper state; takes the installed flag. */
  updateWakeHelperUI: null,
  /** Wires the helper button and reads the helper's state; may return a Promise. */
  initWakeHelper: null,
  /** Applies the saved window scale. */
  initUiScale: null,
  /** Colour-scheme start-up; returns a Promise. */
  initVariant: null,
};

/**
 * Runs the feature named `name` with `args` when its code is present.
 * @returns whatever the feature returns, or undefined when it is absent.
 */
function callFeature(name, ...args) {
  const feature = pageFeatures[name];
  return typeof feature === 'function' ? feature(...args) : undefined;
}

function hasFeature(name) {
  return typeof pageFeatures[name] === 'function';
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

/**
 * The translated text of `key` with `{name}` placeholders filled from
 * `values`; the key itself when the translations are missing or have none.
 */
function t(key, values = {}) {
  if (typeof I18n !== 'undefined' && I18n && typeof I18n.t === 'function') {
    const text = I18n.t(key, values);
    if (typeof text === 'string' && text !== '') return text;
  }
  return key;
}

/** Calls a host command; a synchronous throw becomes a rejection too. */
function invokeHost(command, args) {
  return new Promise((resolve) => resolve(host.invoke(command, args)));
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

// Drawing writes only what differs: the hidden-window and idle cost come from
// DOM changes, and most ticks change nothing visible.
function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function setClass(el, className, on) {
  if (el && el.classList.contains(className) !== on) el.classList.toggle(className, on);
}

/**
 * Whether the alarm check can read this record: a time HH:MM, a list of days
 * and a boolean `enabled`. Stored or imported data is taken as it comes, and
 * one broken record must not stop the tick or the other alarms.
 */
function isUsableAlarm(alarm) {
  if (typeof AlarmManager !== 'undefined' && AlarmManager && typeof AlarmManager.isUsable === 'function') {
    return AlarmManager.isUsable(alarm) === true;
  }
  return (
    alarm !== null &&
    typeof alarm === 'object' &&
    typeof alarm.time === 'string' &&
    TIME_OF_DAY.test(alarm.time) &&
    Array.isArray(alarm.days) &&
    typeof alarm.enabled === 'boolean'
  );
}

/** The key the per-minute sets use; a record without an id stands for itself. */
function alarmKey(alarm) {
  return typeof alarm.id === 'string' && alarm.id !== '' ? alarm.id : alarm;
}

function readAlarms() {
  if (typeof AlarmManager === 'undefined' || !AlarmManager) return [];
  try {
    const alarms = AlarmManager.getAlarms();
    return Array.isArray(alarms) ? alarms : [];
  } catch (error) {
    console.error('Alarm list error:', error);
    return [];
  }
}

function isShown(el) {
  return Boolean(el) && !el.classList.contains('hidden');
}

// ---------------------------------------------------------------------------
// Clock face
// ---------------------------------------------------------------------------

/**
 * One tick: draws the clock face from the local time, then runs the alarm
 * check with the same instant.
 */
function updateClock() {
  const now = new Date();
  drawClockFace(now);
  checkAlarms(now);
}

function drawClockFace(now) {
  const hours = now.getHours();
  const isPm = hours >= 12;
  const shownHours = use24HourFormat ? hours : hours % 12 || 12;
  const hh = pad2(shownHours);
  const mm = pad2(now.getMinutes());

  setText(ui.hour1, hh[0]);
  setText(ui.hour2, hh[1]);
  setText(ui.min1, mm[0]);
  setText(ui.min2, mm[1]);

  setClass(ui.ampmIndicator, 'visible', !use24HourFormat);
  setClass(ui.amIndicator, 'active', !use24HourFormat && !isPm);
  setClass(ui.pmIndicator, 'active', !use24HourFormat && isPm);

  const today = WEEKDAYS_MAP[now.getDay()];
  for (const item of ui.weekdayItems) {
    setClass(item, 'active', item.getAttribute('data-day') === today);
  }
}

/**
 * Marks the root with `page-hidden` while nobody can see the page, which
 * pauses the style sheets' animations (the blinking colon, the ringing
 * shake); on the way back the face is drawn at once, since a hidden window's
 * slowed tick may be a second or two behind.
 */
function syncPageVisibility() {
  const hidden = document.hidden === true;
  setClass(document.documentElement, 'page-hidden', hidden);
  if (!hidden && initialized) drawClockFace(new Date());
  blinkColon();
}

/** The colon is dimmed from this point of each second on. */
const COLON_DIM_FROM_MS = 510;
let colonTimer = null;

/**
 * Blinks the colon with a 1 s period: full for the first half of each second,
 * dimmed from 51 %. Two class changes a second instead of a running animation,
 * and no timer at all while the page is hidden.
 */
function blinkColon() {
  if (colonTimer !== null) clearTimeout(colonTimer);
  colonTimer = null;
  const colon = document.querySelector('.colon');
  if (!colon) return;
  if (document.hidden === true) {
    setClass(colon, 'colon-dim', false);
    return;
  }
  const phase = Date.now() % 1000;
  const dim = phase >= COLON_DIM_FROM_MS;
  setClass(colon, 'colon-dim', dim);
  colonTimer = setTimeout(blinkColon, (dim ? 1000 : COLON_DIM_FROM_MS) - phase);
}

/**
 * The web font's style sheet is loaded as a print sheet, which a hanging font
 * server cannot use to hold back the page scripts; from here on it applies to
 * the screen too, whenever it arrives.
 */
function useWebFont() {
  for (const link of document.querySelectorAll('link[rel="stylesheet"][media="print"]')) {
    link.media = 'all';
  }
}

/** Restores the saved clock format; a missing key keeps 24-hour mode. */
function loadTimeFormat() {
  try {
    const stored = window.localStorage.getItem(TIME_FORMAT_KEY);
    if (stored !== null) use24HourFormat = stored === 'true';
  } catch (error) {
    console.warn('Could not read time format:', error);
  }
  updateFormatButton();
}

function saveTimeFormat() {
  try {
    window.localStorage.setItem(TIME_FORMAT_KEY, use24HourFormat ? 'true' : 'false');
  } catch (error) {
    console.warn('Could not save time format:', error);
  }
}

function updateFormatButton() {
  if (!ui.formatLabel || !ui.timeFormatBtn) return;
  setText(ui.formatLabel, use24HourFormat ? '24H' : '12H');
  setClass(ui.timeFormatBtn, 'active-12h', !use24HourFormat);
}

// ---------------------------------------------------------------------------
// Alarm check
// ---------------------------------------------------------------------------

/**
 * Once per tick: asks for a screen wake 25 to 35 seconds before an alarm and
 * starts the ringing of the first alarm due in this minute. Any tick inside
 * the minute counts, so slowed timers of a hidden window still ring it.
 * @param {Date} now the tick's instant
 */
function checkAlarms(now) {
  if (currentlyRingingAlarm) return;

  const hours = now.getHours();
  const minutes = now.getMinutes();
  const seconds = now.getSeconds();
  const currentMinute = pad2(hours) + ':' + pad2(minutes);
  const todayIndex = now.getDay();
  const today = WEEKDAYS_MAP[todayIndex];
  const tomorrow = WEEKDAYS_MAP[(todayIndex + 1) % 7];
  const nowSeconds = hours * 3600 + minutes * 60 + seconds;

  const minuteKey = currentMinute + '-' + today;
  if (minuteKey !== lastTriggeredMinuteKey) {
    lastTriggeredMinuteKey = minuteKey;
    triggeredAlarmIds.clear();
    wokenAlarmIds.clear();
  }

  for (const alarm of readAlarms()) {
    if (!isUsableAlarm(alarm) || !alarm.enabled) continue;
    const key = alarmKey(alarm);
    const match = TIME_OF_DAY.exec(alarm.time);

    // Counted to the next occurrence, so an alarm just after midnight gets
    // its wake in the last seconds of the day before.
    let secondsUntil = Number(match[1]) * 3600 + Number(match[2]) * 60 - nowSeconds;
    let wakeDay = today;
    if (secondsUntil < 0) {
      secondsUntil += SECONDS_PER_DAY;
      wakeDay = tomorrow;
    }

    if (
      secondsUntil >= SCREEN_WAKE_LATEST_S &&
      secondsUntil <= SCREEN_WAKE_EARLIEST_S &&
      alarm.days.includes(wakeDay) &&
      !wokenAlarmIds.has(key)
    ) {
      wokenAlarmIds.add(key);
      // The sound's set-up is done now, so the ring itself starts at once.
      prepareSound();
      if (host) {
        console.log('Waking screen, alarm in', secondsUntil, 'seconds');
        // Machines without a way to wake the screen answer an error; ringing
        // does not depend on it.
        invokeHost('wake_screen').catch((error) => console.error('Wake screen error:', error));
      }
    }

    if (alarm.time === currentMinute && alarm.days.includes(today) && !triggeredAlarmIds.has(key)) {
      console.log('Triggering alarm:', alarm.label || alarm.time, 'at second:', seconds);
      triggeredAlarmIds.add(key);
      triggerAlarm(alarm);
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Next-alarm line
// ---------------------------------------------------------------------------

/** Redraws the next-alarm line under the clock. */
function updateNextAlarm() {
  if (!ui.nextAlarmText) return;
  let next = null;
  try {
    if (typeof AlarmManager !== 'undefined' && AlarmManager) next = AlarmManager.getNextAlarm();
  } catch (error) {
    console.error('Next alarm error:', error);
  }

  if (!next) {
    setText(ui.nextAlarmText, t('noAlarmSet'));
    setClass(ui.nextAlarmText, 'alarm-set', false);
    return;
  }

  const first = next.label ? String(next.label) : nextAlarmDayText(next, new Date()) || t('alarm');
  setText(ui.nextAlarmText, first + ', ' + next.time);
  setClass(ui.nextAlarmText, 'alarm-set', true);
}

/** "Today", "Tomorrow" or the weekday name of the alarm's next occurrence. */
function nextAlarmDayText(alarm, now) {
  const days = Array.isArray(alarm.days) ? alarm.days : [];
  const todayIndex = now.getDay();
  const currentMinute = pad2(now.getHours()) + ':' + pad2(now.getMinutes());
  if (days.includes(WEEKDAYS_MAP[todayIndex]) && alarm.time > currentMinute) return t('today');
  for (let i = 1; i <= 7; i++) {
    const code = WEEKDAYS_MAP[(todayIndex + i) % 7];
    if (days.includes(code)) return i === 1 ? t('tomorrow') : t('weekdays.full.' + code);
  }
  return '';
}

// ---------------------------------------------------------------------------
// Ringing, snooze and dismiss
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

/** Starts a ringing: notice, window forward, sound. */
function triggerAlarm(alarm) {
  currentlyRingingAlarm = alarm;
  showWindowForAlarm();

  setText(ui.alarmDisplayTime, String(alarm.time));
  setText(ui.alarmDisplayLabel, alarm.label ? String(alarm.label) : t('alarm'));
  if (ui.snoozeBtn) ui.snoozeBtn.style.display = snoozeOffered(alarm) ? 'block' : 'none';
  setClass(ui.alarmNotification, 'hidden', false);

  const fade = alarm.fadeEnabled !== false;
  const volume = ringingVolumeOf(alarm);
  try {
    if (typeof AudioPlayer !== 'undefined' && AudioPlayer) {
      AudioPlayer.playAlarm(alarm.sound || DEFAULT_SOUND, {
        startVolume: fade ? FADE_START_VOLUME : volume,
        endVolume: volume,
        duration: fade ? FADE_SECONDS : 0,
      });
    }
  } catch (error) {
    // The notice shows and the alarm can still be stopped without sound.
    console.error('Play alarm error:', error);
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

/** Ends the ringing; a one-time alarm is deleted. */
function dismissAlarm() {
  stopSound();
  setClass(ui.alarmNotification, 'hidden', true);

  const alarm = currentlyRingingAlarm;
  if (alarm && alarm.repeatType === 'once') {
    try {
      AlarmManager.deleteAlarm(alarm.id);
      console.log('Once alarm deleted:', alarm.id);
    } catch (error) {
      console.error('Delete alarm error:', error);
    }
  }
  currentlyRingingAlarm = null;

  callFeature('renderAlarms');
  updateNextAlarm();
  callFeature('syncWakeSchedule');
  hideWindowAfterAlarm();
}

/** Ends the ringing and rings a copy of the alarm again after its snooze minutes. */
function snoozeAlarm() {
  if (!currentlyRingingAlarm) return;
  stopSound();
  setClass(ui.alarmNotification, 'hidden', true);

  const minutes = snoozeMinutesOf(currentlyRingingAlarm);
  // The snooze rings the alarm as it was, whatever happens to the list meanwhile.
  const copy = JSON.parse(JSON.stringify(currentlyRingingAlarm));
  setTimeout(() => {
    if (!currentlyRingingAlarm) triggerAlarm(copy);
  }, minutes * 60000);
  currentlyRingingAlarm = null;

  setText(ui.nextAlarmText, t('snoozeMinutes', { minutes }));
  setClass(ui.nextAlarmText, 'alarm-set', true);
  hideWindowAfterAlarm();
}

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------

function onStatusClick(el, handler) {
  if (!el) return;
  el.addEventListener('click', (event) => {
    // The settings panel closes on clicks that reach the document.
    event.stopPropagation();
    handler(event);
  });
}

function wireStatusBar() {
  onStatusClick(ui.timeFormatBtn, () => {
    use24HourFormat = !use24HourFormat;
    updateFormatButton();
    saveTimeFormat();
    updateClock();
  });

  onStatusClick(ui.settingsBtn, () => {
    const panel = document.querySelector('.settings-panel');
    if (panel) panel.classList.toggle('visible');
  });

  if (ui.hideBtn) {
    if (host) {
      onStatusClick(ui.hideBtn, () => {
        invokeHost('hide_window').catch((error) => console.error('Hide window error:', error));
      });
    } else {
      ui.hideBtn.setAttribute('hidden', '');
    }
  }

  onStatusClick(ui.quitBtn, () => {
    if (host && host.window && typeof host.window.close === 'function') {
      new Promise((resolve) => resolve(host.window.close())).catch((error) =>
        console.error('Could not close app:', error),
      );
    } else {
      window.close();
    }
  });
}

function wireWindowDrag() {
  if (!host || !ui.clockBody) return;
  ui.clockBody.addEventListener('mousedown', (event) => {
    if (event.buttons !== 1) return;
    const target = event.target;
    if (target && typeof target.closest === 'function' && target.closest('button')) return;
    new Promise((resolve) => resolve(host.window.startDragging())).catch((error) =>
      console.error('Dragging not available:', error),
    );
  });
}

function wireRingingNotice() {
  if (ui.snoozeBtn) ui.snoozeBtn.addEventListener('click', () => snoozeAlarm());
  if (ui.dismissBtn) ui.dismissBtn.addEventListener('click', () => dismissAlarm());
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    if (isShown(ui.alarmNotification)) {
      dismissAlarm();
    } else if (isShown(ui.alarmModal)) {
      callFeature('closeModal');
    }
  });
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

function lookUpElements() {
  const byId = (id) => document.getElementById(id);
  ui.hour1 = byId('hour1');
  ui.hour2 = byId('hour2');
  ui.min1 = byId('min1');
  ui.min2 = byId('min2');
  ui.amIndicator = byId('am-indicator');
  ui.pmIndicator = byId('pm-indicator');
  ui.ampmIndicator = document.querySelector('.ampm-indicator');
  ui.weekdayItems = Array.from(document.querySelectorAll('.weekday-item'));
  ui.nextAlarmText = byId('next-alarm-text');
  ui.clockBody = byId('clock-body');
  ui.timeFormatBtn = byId('time-format-btn');
  ui.formatLabel = byId('format-label');
  ui.settingsBtn = byId('settings-btn');
  ui.hideBtn = byId('hide-btn');
  ui.quitBtn = byId('quit-btn');
  ui.alarmsList = byId('alarms-list');
  ui.addAlarmBtn = byId('add-alarm-btn');
  ui.alarmModal = byId('alarm-modal');
  ui.alarmForm = byId('alarm-form');
  ui.closeModalBtn = byId('close-modal');
  ui.deleteAlarmBtn = byId('delete-alarm');
  ui.modalTitle = byId('modal-title');
  ui.alarmNotification = byId('alarm-notification');
  ui.alarmDisplayTime = byId('alarm-display-time');
  ui.alarmDisplayLabel = byId('alarm-display-label');
  ui.snoozeBtn = byId('snooze-btn');
  ui.dismissBtn = byId('dismiss-btn');
}

/** Runs one start-up step so that a failing feature cannot stop the others. */
function startUpStep(name, step) {
  try {
    return step();
  } catch (error) {
    console.error('Start-up step failed:', name, error);
    return undefined;
  }
}

/** Draws the alarm list, or, until the list exists, the next-alarm line and wake schedule it ends with. */
function refreshAlarmViews() {
  if (hasFeature('renderAlarms')) {
    callFeature('renderAlarms');
  } else {
    updateNextAlarm();
    callFeature('syncWakeSchedule');
  }
}

/** Start-up, once the document is ready. */
function init() {
  if (initialized) return;
  initialized = true;

  useWebFont();
  lookUpElements();

  wireStatusBar();
  wireWindowDrag();
  startUpStep('wireAlarmListControls', () => callFeature('wireAlarmListControls'));
  startUpStep('wireSettingsPanel', () => callFeature('wireSettingsPanel'));
  wireRingingNotice();
  startUpStep('wireRepeatTypeButtons', () => callFeature('wireRepeatTypeButtons'));

  loadTimeFormat();
  syncPageVisibility();
  document.addEventListener('visibilitychange', syncPageVisibility);

  updateClock();
  setInterval(updateClock, TICK_MS);

  startUpStep('renderAlarms', refreshAlarmViews);

  startUpStep('sleepMode', () => {
    callFeature('loadSleepModeSettings');
    if (hasFeature('checkSleepModeTime')) {
      callFeature('checkSleepModeTime');
      setInterval(() => callFeature('checkSleepModeTime'), SLEEP_MODE_CHECK_MS);
    }
  });

  startUpStep('loadPowerSettings', () => callFeature('loadPowerSettings'));
  startUpStep('initWakeHelper', () => callFeature('initWakeHelper'));
  startUpStep('initUiScale', () => callFeature('initUiScale'));
  startUpStep('initVariant', () => {
    if (!hasFeature('initVariant')) return;
    new Promise((resolve) => resolve(callFeature('initVariant'))).catch((error) =>
      console.error('Could not initialize color scheme:', error),
    );
  });

  if (hasFeature('activatePreventSleep')) {
    setInterval(() => {
      if (preventSleepEnabled) callFeature('activatePreventSleep');
    }, PREVENT_SLEEP_RENEWAL_MS);
  }

  console.log('Sunhollow - Initialized');
}

/** Rewrites the texts the script set at run time in the new language. */
function onLanguageChanged() {
  // Before start-up there is nothing drawn to rewrite.
  if (!initialized) return;
  refreshAlarmViews();
  updateNextAlarm();
  // A ringing alarm without a label shows the word for "alarm" in the new language.
  if (currentlyRingingAlarm && !currentlyRingingAlarm.label) {
    setText(ui.alarmDisplayLabel, t('alarm'));
  }
  callFeature('updatePowerStatus');
  callFeature('updateWakeHelperUI', wakeHelperInstalled);
  if (isShown(ui.alarmModal) && ui.modalTitle) {
    const editing = hasFeature('editingAlarmId') && callFeature('editingAlarmId');
    setText(ui.modalTitle, t(editing ? 'editAlarm' : 'newAlarm'));
  }
}

// Code of the later features goes above this line: it fills pageFeatures in,
// and the load-time wiring below uses it.

callFeature('wireSleepModeControls');
callFeature('wirePowerControls');

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', init);
} else {
  init();
}
window.addEventListener('sunhollow-language-changed', onLanguageChanged);
