/*
 * Sunhollow's page start-up: the once-a-second tick and the list of features
 * it starts, in order. Loaded last, after the modules (Storage, AudioPlayer,
 * AlarmManager, I18n), page-base.js and the feature scripts.
 */
'use strict';

const TICK_MS = 1000;
const SLEEP_MODE_CHECK_MS = 60000;
const PREVENT_SLEEP_RENEWAL_MS = 10 * 60 * 60 * 1000;

/** The power switch; set by the power settings code. */
let preventSleepEnabled = false;
/** The Wake Helper state last drawn by the settings panel. */
let wakeHelperInstalled = false;

let initialized = false;

// ---------------------------------------------------------------------------
// Extension points
// ---------------------------------------------------------------------------

/**
 * Hooks for the features that join this script later: the settings panel,
 * sleep mode, power and wake synchronisation, themes and scale. Each holds a
 * function, or null until its code assigns one; every caller goes through
 * callFeature, so clock, alarms and ringing work without them.
 */
const pageFeatures = {
  /** Script load: listeners of the sleep-mode controls. */
  wireSleepModeControls: null,
  /** Script load: listener of the power switch. */
  wirePowerControls: null,
  /** Start-up: listeners of the settings panel. */
  wireSettingsPanel: null,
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

/**
 * One tick: draws the clock face from the local time, then runs the alarm
 * check with the same instant.
 */
function updateClock() {
  const now = new Date();
  drawClockFace(now);
  checkAlarms(now);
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

/** Start-up, once the document is ready. */
function init() {
  if (initialized) return;
  initialized = true;

  useWebFont();
  lookUpElements();

  wireStatusBar();
  wireWindowDrag();
  startUpStep('wireAlarmListControls', wireAlarmListControls);
  startUpStep('wireSettingsPanel', () => callFeature('wireSettingsPanel'));
  wireRingingNotice();
  startUpStep('wireRepeatTypeButtons', wireRepeatTypeButtons);

  loadTimeFormat();
  syncPageVisibility();
  document.addEventListener('visibilitychange', syncPageVisibility);

  updateClock();
  setInterval(updateClock, TICK_MS);

  startUpStep('renderAlarms', renderAlarms);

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
  renderAlarms();
  updateNextAlarm();
  // A ringing alarm without a label shows the word for "alarm" in the new language.
  if (currentlyRingingAlarm && !currentlyRingingAlarm.label) {
    setText(ui.alarmDisplayLabel, t('alarm'));
  }
  callFeature('updatePowerStatus');
  callFeature('updateWakeHelperUI', wakeHelperInstalled);
  if (isShown(ui.alarmModal) && ui.modalTitle) {
    setText(ui.modalTitle, t(editingAlarmId !== null ? 'editAlarm' : 'newAlarm'));
  }
}

// Feature scripts still to come fill pageFeatures in before this script
// loads; the load-time wiring below uses it.

callFeature('wireSleepModeControls');
callFeature('wirePowerControls');

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', init);
} else {
  init();
}
window.addEventListener('sunhollow-language-changed', onLanguageChanged);
