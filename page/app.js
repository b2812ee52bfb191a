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
 * Hooks for the features that join this script later: the alarm list and
 * editor, the settings panel, sleep mode, power and wake synchronisation.
 * Each stays null until its code assigns a function; every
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
  startUpStep('initUiScale', initUiScale);
  startUpStep('initVariant', () => {
    initVariant().catch((error) => console.error('Could not initialize color scheme:', error));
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
