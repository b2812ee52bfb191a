/*
 * What every feature script of the page shares: the host bridge, the element
 * registry, the text function and the small drawing helpers.
 *
 * Loaded after Storage, AudioPlayer, AlarmManager and I18n and before the
 * feature scripts; app.js, loaded last, starts the features. Opened without
 * the bridge the desktop shell injects (a plain browser), the clock and the
 * alarms still work and every host feature is skipped.
 */
'use strict';

/** Local weekday number (0 = Sunday) to the two-letter day code. */
const WEEKDAYS_MAP = ['so', 'mo', 'di', 'mi', 'do', 'fr', 'sa'];

const SECONDS_PER_DAY = 24 * 60 * 60;
const TIME_OF_DAY = /^([01]\d|2[0-3]):([0-5]\d)$/;
/** The longest label the editor takes, in characters (the alarm store's; AlarmManager.cutLabel cuts to it). */
const LABEL_MAX_LENGTH = AlarmManager.LABEL_MAX_LENGTH;

/** The shell's bridge, taken once when the script loads; null outside the host. */
const host =
  window.SunhollowHost && typeof window.SunhollowHost.invoke === 'function'
    ? window.SunhollowHost
    : null;

/** Element references shared between features, looked up once at start-up. */
const ui = {
  hour1: null,
  hour2: null,
  min1: null,
  min2: null,
  digitGlow: null,
  digitGlowProbe: null,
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

function lookUpElements() {
  const byId = (id) => document.getElementById(id);
  ui.hour1 = byId('hour1');
  ui.hour2 = byId('hour2');
  ui.min1 = byId('min1');
  ui.min2 = byId('min2');
  ui.digitGlow = byId('digit-glow');
  ui.digitGlowProbe = byId('digit-glow-probe');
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

function isShown(el) {
  return Boolean(el) && !el.classList.contains('hidden');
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

/**
 * The alarm list's revision, which changes whenever the list may have changed;
 * null when there is no list to ask.
 * @returns {number|null}
 */
function alarmListRevision() {
  if (typeof AlarmManager === 'undefined' || !AlarmManager || typeof AlarmManager.getRevision !== 'function') {
    return null;
  }
  return AlarmManager.getRevision();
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
