/*
 * The ringing notice: the layer over the whole window that shows the ringing
 * alarm's time and label, how late it rings and whether it can be heard, with
 * its Snooze and Stop buttons and the Escape key.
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
  noticeRing = ring;
  drawRingingNotice();
  if (ui.snoozeBtn) ui.snoozeBtn.style.display = snoozeOn ? 'block' : 'none';
  setClass(ui.alarmNotification, 'hidden', false);
}

function hideRingingNotice() {
  noticeRing = null;
  setClass(ui.alarmNotification, 'hidden', true);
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

function wireRingingNotice() {
  ringingUi.late = document.getElementById('alarm-display-late');
  ringingUi.noSound = document.getElementById('alarm-display-no-sound');
  ringingUi.ownSoundFailed = document.getElementById('alarm-display-own-sound-failed');
  if (ui.snoozeBtn) ui.snoozeBtn.addEventListener('click', () => snoozeAlarm());
  if (ui.dismissBtn) ui.dismissBtn.addEventListener('click', () => dismissAlarm());
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    if (isShown(ui.alarmNotification)) {
      dismissAlarm();
    } else if (isShown(ui.alarmModal)) {
      closeModal();
    }
  });
}
