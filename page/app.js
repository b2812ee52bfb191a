/*
 * Sunhollow's page start-up: the once-a-second tick and the list of features
 * it starts, in order. Loaded last, after the modules (Storage, AudioPlayer,
 * AlarmManager, I18n), page-base.js and the feature scripts.
 */
'use strict';

const TICK_MS = 1000;
const SLEEP_MODE_CHECK_MS = 60000;
const PREVENT_SLEEP_RENEWAL_MS = 10 * 60 * 60 * 1000;

let initialized = false;

/**
 * One tick: draws the clock face from the local time, then runs the alarm
 * check with the same instant.
 */
function updateClock() {
  const now = new Date();
  drawClockFace(now);
  checkAlarms(now);
}

/**
 * Runs the tick on every wall-clock second from now on. Each run plans the next
 * one from the time it reads, so a late or slowed timer delays only its own run
 * instead of shifting every later one, and the digits change and an alarm
 * starts as its second begins.
 */
function scheduleTick() {
  setTimeout(() => {
    scheduleTick();
    updateClock();
  }, TICK_MS - (Date.now() % TICK_MS));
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
  startUpStep('wireSettingsPanel', wireSettingsPanel);
  wireRingingNotice();
  wireMissedAlarms();
  startUpStep('listenForAlarmNotificationActions', listenForAlarmNotificationActions);
  startUpStep('wireRepeatTypeButtons', wireRepeatTypeButtons);

  loadTimeFormat();
  syncPageVisibility();
  document.addEventListener('visibilitychange', syncPageVisibility);

  restorePendingSnoozes();
  updateClock();
  scheduleTick();

  startUpStep('renderAlarms', renderAlarms);
  // After the first drawing, so a slow host never holds up the clock.
  startUpStep('restoreAlarmsFromBackup', restoreAlarmsFromBackup);

  startUpStep('loadSleepModeSettings', loadSleepModeSettings);
  startUpStep('checkSleepModeTime', checkSleepModeTime);
  setInterval(checkSleepModeTime, SLEEP_MODE_CHECK_MS);

  startUpStep('loadPowerSettings', loadPowerSettings);
  // Not waited for: the host's answer may take a while, and it logs its own failures.
  startUpStep('initWakeHelper', () => {
    initWakeHelper();
  });
  startUpStep('initAutostart', initAutostart);
  startUpStep('initUiScale', initUiScale);
  startUpStep('initVariant', () => {
    initVariant().catch((error) => console.error('Could not initialize color scheme:', error));
  });

  // Each request holds for 720 minutes; renewed well before it lapses.
  setInterval(() => {
    if (preventSleepEnabled) activatePreventSleep();
  }, PREVENT_SLEEP_RENEWAL_MS);

  console.log('Sunhollow - Initialized');
}

/** Rewrites the texts the script set at run time in the new language. */
function onLanguageChanged() {
  // Before start-up there is nothing drawn to rewrite.
  if (!initialized) return;
  renderAlarms();
  updateNextAlarm();
  redrawRingingTexts();
  updatePowerStatus();
  redrawWakeHelperTexts();
  if (isShown(ui.alarmModal) && ui.modalTitle) {
    setText(ui.modalTitle, t(editingAlarmId !== null ? 'editAlarm' : 'newAlarm'));
  }
}

// The sleep-mode and power controls work from script load on, before start-up.

startUpStep('wireSleepModeControls', wireSleepModeControls);
startUpStep('wirePowerControls', wirePowerControls);

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', init);
} else {
  init();
}
window.addEventListener('sunhollow-language-changed', onLanguageChanged);
