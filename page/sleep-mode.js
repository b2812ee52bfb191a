/*
 * Sleep mode: dims the clock cases to a chosen brightness inside a daily time
 * window. Nothing else changes: alarms ring as usual at their full volume,
 * and neither the host's power state nor the screen is touched.
 */
'use strict';

const SLEEP_MODE_KEY = 'sleepModeSettings';
const SLEEP_BRIGHTNESS_MIN = 5;
const SLEEP_BRIGHTNESS_MAX = 100;

const SLEEP_MODE_DEFAULTS = Object.freeze({
  enabled: false,
  brightness: 20,
  autoStartTime: '22:00',
  autoEndTime: '06:00',
  isActive: false,
});

/** The sleep-mode record; stored whole, fields in this order. */
let sleepModeSettings = { ...SLEEP_MODE_DEFAULTS };

/** A brightness from storage or the slider, as a whole percentage in the slider's range; null when it is none. */
function sleepBrightnessOf(value) {
  const number = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (typeof number !== 'number' || !Number.isFinite(number)) return null;
  return Math.min(SLEEP_BRIGHTNESS_MAX, Math.max(SLEEP_BRIGHTNESS_MIN, Math.round(number)));
}

/** A stored window edge: a time of day, or "" for a time the user emptied. */
function isSleepTime(value) {
  return typeof value === 'string' && (value === '' || TIME_OF_DAY.test(value));
}

/**
 * The record from its stored text. Whatever is missing or malformed falls
 * back to its default, field by field, so one bad field keeps the others.
 */
function decodeSleepModeSettings(text) {
  let stored = null;
  try {
    stored = JSON.parse(text);
  } catch (error) {
    console.warn('Sleep mode settings unreadable, using defaults:', error);
  }
  const record = { ...SLEEP_MODE_DEFAULTS };
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return record;

  if (typeof stored.enabled === 'boolean') record.enabled = stored.enabled;
  const brightness = sleepBrightnessOf(stored.brightness);
  if (brightness !== null) record.brightness = brightness;
  if (isSleepTime(stored.autoStartTime)) record.autoStartTime = stored.autoStartTime;
  if (isSleepTime(stored.autoEndTime)) record.autoEndTime = stored.autoEndTime;
  return record;
}

function sleepModeControls() {
  const byId = (id) => document.getElementById(id);
  return {
    toggle: byId('sleep-mode-toggle'),
    options: byId('sleep-mode-options'),
    brightness: byId('sleep-brightness'),
    brightnessValue: byId('brightness-value'),
    start: byId('sleep-auto-start'),
    end: byId('sleep-auto-end'),
  };
}

/** Restores the record and the controls; dimming always starts off. */
function loadSleepModeSettings() {
  let text = null;
  try {
    text = window.localStorage.getItem(SLEEP_MODE_KEY);
  } catch (error) {
    console.warn('Could not read sleep mode settings:', error);
  }
  if (text === null || text === '') return;

  sleepModeSettings = decodeSleepModeSettings(text);
  const controls = sleepModeControls();
  if (controls.toggle) controls.toggle.checked = sleepModeSettings.enabled;
  if (controls.brightness) controls.brightness.value = String(sleepModeSettings.brightness);
  setText(controls.brightnessValue, sleepModeSettings.brightness + '%');
  if (controls.start) controls.start.value = sleepModeSettings.autoStartTime;
  if (controls.end) controls.end.value = sleepModeSettings.autoEndTime;
  setClass(controls.options, 'visible', sleepModeSettings.enabled);
}

function saveSleepModeSettings() {
  const s = sleepModeSettings;
  const record = {
    enabled: s.enabled,
    brightness: s.brightness,
    autoStartTime: s.autoStartTime,
    autoEndTime: s.autoEndTime,
    isActive: s.isActive,
  };
  try {
    window.localStorage.setItem(SLEEP_MODE_KEY, JSON.stringify(record));
  } catch (error) {
    console.warn('Could not save sleep mode settings:', error);
  }
}

/** Minutes of the day of a time text; NaN for an emptied or malformed one. */
function minuteOfDay(time) {
  const match = TIME_OF_DAY.exec(String(time));
  return match ? Number(match[1]) * 60 + Number(match[2]) : NaN;
}

/**
 * Whether `now` lies in the window from `start` (first minute inside) to
 * `end` (first minute after). A window across midnight has start > end;
 * start = end, or an emptied edge, makes it empty.
 */
function inSleepWindow(now, start, end) {
  const m = now.getHours() * 60 + now.getMinutes();
  const s = minuteOfDay(start);
  const e = minuteOfDay(end);
  if (Number.isNaN(s) || Number.isNaN(e)) return false;
  if (s > e) return m >= s || m < e;
  return m >= s && m < e;
}

/** Applies or removes the dimming according to the switch and the window. */
function checkSleepModeTime() {
  if (!sleepModeSettings.enabled) {
    deactivateSleepMode();
    return;
  }
  const should = inSleepWindow(new Date(), sleepModeSettings.autoStartTime, sleepModeSettings.autoEndTime);
  if (should && !sleepModeSettings.isActive) activateSleepMode();
  else if (!should && sleepModeSettings.isActive) deactivateSleepMode();
}

function applySleepBrightness() {
  document.documentElement.style.setProperty('--sleep-brightness', String(sleepModeSettings.brightness / 100));
}

function activateSleepMode() {
  sleepModeSettings.isActive = true;
  applySleepBrightness();
  document.body.classList.add('sleep-mode-active');
  console.log('Sleep Mode activated - Brightness:', sleepModeSettings.brightness + '%');
}

/** The custom property stays set; without the class it has no effect. */
function deactivateSleepMode() {
  sleepModeSettings.isActive = false;
  document.body.classList.remove('sleep-mode-active');
  console.log('Sleep Mode deactivated');
}

/** Attached when the page script loads, before start-up. */
function wireSleepModeControls() {
  const controls = sleepModeControls();

  if (controls.toggle) {
    controls.toggle.addEventListener('change', () => {
      sleepModeSettings.enabled = controls.toggle.checked === true;
      setClass(controls.options, 'visible', sleepModeSettings.enabled);
      saveSleepModeSettings();
      checkSleepModeTime();
    });
  }

  if (controls.brightness) {
    const takeBrightness = () => {
      const brightness = sleepBrightnessOf(controls.brightness.value);
      if (brightness === null) return;
      sleepModeSettings.brightness = brightness;
      setText(controls.brightnessValue, brightness + '%');
      // The user sees the new level while the slider moves.
      if (sleepModeSettings.isActive) applySleepBrightness();
    };
    controls.brightness.addEventListener('input', takeBrightness);
    // Stored once the slider is released; a change without a preceding input
    // (some keyboard paths) still takes the value.
    controls.brightness.addEventListener('change', () => {
      takeBrightness();
      saveSleepModeSettings();
    });
  }

  for (const [input, field] of [
    [controls.start, 'autoStartTime'],
    [controls.end, 'autoEndTime'],
  ]) {
    if (!input) continue;
    input.addEventListener('change', () => {
      sleepModeSettings[field] = input.value;
      saveSleepModeSettings();
      checkSleepModeTime();
    });
  }
}
