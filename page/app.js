/*
 * Sunhollow's page start-up: the once-a-second tick and the list of features
 * it starts, in order. Loaded last, after the modules (Storage, AudioPlayer,
 * AlarmManager, I18n), page-base.js and the feature scripts.
 */
'use strict';

const TICK_MS = 1000;
/** How far into its second a run may start before the tick is planned anew. */
const TICK_SLACK_MS = 20;
const SLEEP_MODE_CHECK_MS = 60000;
const PREVENT_SLEEP_RENEWAL_MS = 10 * 60 * 60 * 1000;

let initialized = false;

/**
 * One tick: draws the clock face from the local time, then runs the alarm
 * check with the same instant. A hidden face is not drawn: nobody sees it,
 * and it is drawn the moment it shows (syncPageVisibility).
 */
function updateClock() {
  const nowMs = Date.now();
  if (document.hidden !== true) drawClockFace(new Date(nowMs));
  checkAlarmsOnTick(nowMs);
}

/** The tick's timer: the timeout up to the next second, then the repeating one. */
let tickTimer = null;

/**
 * Runs the tick on every wall-clock second from now on: a timeout up to the
 * next second starts a repeating timer there. A repeating timer keeps its
 * phase (one run late delays only itself), and unlike a timeout planned anew
 * every second it leaves nothing to allocate and free while the page idles.
 */
function scheduleTick() {
  // clearTimeout ends either kind of timer.
  clearTimeout(tickTimer);
  tickTimer = setTimeout(() => {
    tickTimer = setInterval(runTick, TICK_MS);
    runTick();
  }, TICK_MS - (Date.now() % TICK_MS));
}

/**
 * One run of the repeating timer. A run that finds itself off the second (a
 * busy page, a suspend, the wall clock set or slewed against the timers'
 * clock) plans the tick anew from the time it reads, so the digits change and
 * an alarm starts as its second begins.
 */
function runTick() {
  if (Date.now() % TICK_MS > TICK_SLACK_MS) scheduleTick();
  updateClock();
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

  lookUpElements();

  wireStatusBar();
  wireWindowDrag();
  wireRingStateMachine();
  startUpStep('wireAlarmEditor', wireAlarmEditor);
  startUpStep('wireTimeField', wireTimeField);
  startUpStep('wireAlarmListControls', wireAlarmListControls);
  startUpStep('wireSettingsPanel', wireSettingsPanel);
  wireRingingNotice();
  wireMissedAlarms();
  startUpStep('listenForAlarmNotificationActions', listenForAlarmNotificationActions);
  startUpStep('wireRepeatTypeButtons', wireRepeatTypeButtons);
  startUpStep('wireDigitGlow', wireDigitGlow);
  startUpStep('watchForStalePixels', watchForStalePixels);

  loadTimeFormat();
  syncPageVisibility();
  document.addEventListener('visibilitychange', syncPageVisibility);

  restorePendingSnoozes();
  updateClock();
  scheduleTick();

  startUpStep('renderAlarms', renderAlarms);
  startUpStep('wireNextAlarmLine', wireNextAlarmLine);
  startUpStep('startWakeSync', startWakeSync);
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
  // Not waited for: the sound server answers when it can.
  startUpStep('initSoundOutput', () => {
    initSoundOutput();
  });
  startUpStep('initUiScale', initUiScale);
  startUpStep('startRemoteControl', startRemoteControl);
  startUpStep('initVariant', () => {
    initVariant().catch((error) => console.error('Could not initialize color scheme:', error));
  });

  // Each request holds for 720 minutes; renewed well before it lapses.
  setInterval(renewPreventSleep, PREVENT_SLEEP_RENEWAL_MS);

  console.log('Sunhollow - Initialized');
}

/** Rewrites the texts the script set at run time in the new language. */
function onLanguageChanged() {
  // Before start-up there is nothing drawn to rewrite.
  if (!initialized) return;
  renderAlarms();
  updateNextAlarm();
  // The word that names an unlabelled alarm goes to the host too.
  syncWakeSchedule();
  redrawRingingTexts();
  updatePowerStatus();
  redrawWakeHelperTexts();
  redrawMessages();
  redrawEditorTexts();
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
