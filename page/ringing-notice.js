/*
 * The ringing notice: the layer over the whole window that shows the ringing
 * alarm's time and label, how late it rings and whether it can be heard, with
 * its Snooze and Stop buttons and the Escape key. It is an alert dialog: it
 * takes the focus when it comes up, keeps Tab on its buttons and gives the
 * focus back when it goes.
 */
'use strict';

/** The ringing notice's own lines, looked up when it is wired. */
const ringingUi = { late: null, noSound: null, ownSoundFailed: null };
/** Value: the ring the notice shows (the state machine's), or null while hidden. */
let noticeRing = null;

/** The "how late" line of a ring that starts a minute or more after it was due, else ''. */
function lateText(ring) {
  const minutes = Math.floor((ring.startedAt - ring.dueAt) / MINUTE_MS);
  if (!(minutes >= 1)) return '';
  const values = { time: clockTimeOf(ring.dueAt), minutes };
  return t(minutes === 1 ? 'ringing.lateOne' : 'ringing.late', values);
}

/** Writes the notice's texts for the ring it shows (also after a language change). */
function drawRingingNotice() {
  const ring = noticeRing;
  if (!ring) return;
  const alarm = ring.alarm;
  const label = AlarmManager.ringSettingsOf(alarm).label;
  setText(ui.alarmDisplayTime, String(alarm.time));
  setText(ui.alarmDisplayLabel, label !== '' ? label : t('alarm'));
  const late = lateText(ring);
  setText(ringingUi.late, late);
  setClass(ringingUi.late, 'hidden', late === '');
  setText(ringingUi.noSound, t('ringing.noSound'));
  setClass(ringingUi.noSound, 'hidden', !ring.noSound);
  setText(ringingUi.ownSoundFailed, t('ringing.ownSoundFailed'));
  setClass(ringingUi.ownSoundFailed, 'hidden', !ring.ownSoundFailed);
}

/**
 * Shows the notice for a ring that starts.
 * @param {object} ring the state machine's ring: { alarm, dueAt, startedAt, noSound }
 * @param {boolean} snoozeOn whether the alarm offers snooze
 */
function showRingingNotice(ring, snoozeOn) {
  const wasShown = isShown(ui.alarmNotification);
  noticeRing = ring;
  drawRingingNotice();
  if (ui.snoozeBtn) ui.snoozeBtn.style.display = snoozeOn ? 'block' : 'none';
  setClass(ui.alarmNotification, 'hidden', false);
  focusRingingNotice(!wasShown);
}

function hideRingingNotice() {
  const wasShown = isShown(ui.alarmNotification);
  noticeRing = null;
  setClass(ui.alarmNotification, 'hidden', true);
  if (wasShown) returnFocusFromRingingNotice();
}

/** The ring's sound cannot be heard: the notice says so. */
function markNoSound(ring) {
  if (ring !== noticeRing || ring.noSound) return;
  ring.noSound = true;
  console.warn('No sound could be played for the alarm');
  drawRingingNotice();
}

/** The ring's own sound could not be played and the fallback rings: the notice says so. */
function markOwnSoundFailed(ring) {
  if (ring.ownSoundFailed) return;
  ring.ownSoundFailed = true;
  if (ring === noticeRing) drawRingingNotice();
}

/** Rewrites the texts this feature drew, in the new language. */
function redrawRingingTexts() {
  drawRingingNotice();
  drawMissedAlarms();
}

// ---------------------------------------------------------------------------
// The focus while the notice shows
// ---------------------------------------------------------------------------

/** The control that had the focus when the notice came up; it gets it back after. */
let noticeFocusReturn = null;

/** The notice's buttons a key can reach: Snooze where offered, and Stop. */
function ringingNoticeControls() {
  return [ui.snoozeBtn, ui.dismissBtn].filter((button) => button && button.style.display !== 'none');
}

/**
 * The notice came up or changed: the focus goes onto it, on Snooze where it
 * is offered, else on Stop, so that a key press answers the alarm and a
 * screen reader reads it out. Where the focus was is remembered when the
 * notice comes up, not when it only changes.
 * @param {boolean} cameUp whether the notice was hidden before
 */
function focusRingingNotice(cameUp) {
  // Described by its heading, and by how late it rings when it does: a line
  // that does not show must not be read out.
  const late = ringingUi.late && isShown(ringingUi.late) ? ' alarm-display-late' : '';
  ui.alarmNotification.setAttribute('aria-describedby', 'alarm-ringing-title' + late);
  const active = document.activeElement;
  const controls = ringingNoticeControls();
  if (controls.includes(active)) return;
  if (cameUp && active && active !== document.body && !ui.alarmNotification.contains(active)) {
    noticeFocusReturn = active;
  }
  if (controls[0]) controls[0].focus();
}

/** The notice went: the focus back where it was, when that control is still there to take it. */
function returnFocusFromRingingNotice() {
  const back = noticeFocusReturn;
  noticeFocusReturn = null;
  if (back && back.isConnected && !back.closest('.hidden')) {
    back.focus();
  } else if (ui.alarmNotification.contains(document.activeElement)) {
    document.activeElement.blur();
  }
}

/** Keeps Tab and Shift+Tab on the notice's buttons while it shows. */
function keepTabInRingingNotice(event) {
  if (!isTabKey(event) || !isShown(ui.alarmNotification)) return;
  const controls = ringingNoticeControls();
  if (controls.length === 0) return;
  event.preventDefault();
  const index = controls.indexOf(document.activeElement);
  const next = event.shiftKey ? index - 1 : index + 1;
  controls[(next + controls.length) % controls.length].focus();
}

/**
 * Escape: stops a ringing alarm; else closes the editor; else closes the
 * settings panel, the focus going back to its gear button.
 */
function onEscapeKey(event) {
  if (event.key !== 'Escape') return;
  if (isShown(ui.alarmNotification)) {
    dismissAlarm();
  } else if (isShown(ui.alarmModal)) {
    closeModal();
  } else if (isSettingsPanelOpen()) {
    const panel = settingsPanel();
    const focusWasInPanel = panel.contains(document.activeElement);
    closeSettingsPanel();
    if (focusWasInPanel && ui.settingsBtn) ui.settingsBtn.focus();
  }
}

function wireRingingNotice() {
  ringingUi.late = document.getElementById('alarm-display-late');
  ringingUi.noSound = document.getElementById('alarm-display-no-sound');
  ringingUi.ownSoundFailed = document.getElementById('alarm-display-own-sound-failed');
  if (ui.snoozeBtn) ui.snoozeBtn.addEventListener('click', () => snoozeAlarm());
  if (ui.dismissBtn) ui.dismissBtn.addEventListener('click', () => dismissAlarm());
  document.addEventListener('keydown', onEscapeKey);
  document.addEventListener('keydown', keepTabInRingingNotice);
}
