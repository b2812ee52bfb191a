/*
 * Missed alarms: occurrences the page could not ring in time (the machine
 * slept or the program was stopped across them) are listed on the clock face
 * until the user acknowledges them. Kept in memory only.
 */
'use strict';

/** Missed occurrences, oldest first: { alarm, dueAt }. */
const missedAlarms = [];
/** The local date (y-m-d) the list's day words were drawn for. */
let missedDrawnForDate = null;

const missedUi = { box: null, list: null, ackBtn: null };

function localDateKey(ms) {
  const d = new Date(ms);
  return d.getFullYear() + '-' + (d.getMonth() + 1) + '-' + d.getDate();
}

/** "today", "yesterday" or the weekday name of the day an occurrence was due. */
function missedDayText(dueAt, nowMs) {
  const now = new Date(nowMs);
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12).getTime();
  if (localDateKey(dueAt) === localDateKey(nowMs)) return t('missed.today');
  if (localDateKey(dueAt) === localDateKey(yesterday)) return t('missed.yesterday');
  return t('weekdays.full.' + WEEKDAYS_MAP[new Date(dueAt).getDay()]);
}

/** One line of the notice, e.g. "Missed alarm: 07:00 Work, today". */
function missedAlarmText(entry, nowMs) {
  const values = {
    time: String(entry.alarm.time),
    label: AlarmManager.ringSettingsOf(entry.alarm).label,
    day: missedDayText(entry.dueAt, nowMs),
  };
  return t(values.label ? 'missed.notice' : 'missed.noticeUnlabelled', values);
}

/**
 * Records a missed occurrence and shows it on the clock face.
 * @param {object} alarm the record that was due
 * @param {number} dueAt the instant it was due (ms)
 */
function reportMissedAlarm(alarm, dueAt) {
  // Labels are the user's words: the program's log gets the time only.
  console.warn('Missed alarm:', alarm.time, 'due', new Date(dueAt).toString());
  let index = missedAlarms.length;
  while (index > 0 && missedAlarms[index - 1].dueAt > dueAt) index -= 1;
  missedAlarms.splice(index, 0, { alarm, dueAt });
  drawMissedAlarms();
}

function drawMissedAlarms() {
  if (!missedUi.box) return;
  const nowMs = Date.now();
  missedDrawnForDate = localDateKey(nowMs);
  const lines = missedAlarms.map((entry) => missedAlarmText(entry, nowMs));
  const shown = Array.from(missedUi.list.children).map((li) => li.textContent);
  if (lines.length !== shown.length || lines.some((line, i) => line !== shown[i])) {
    missedUi.list.replaceChildren(
      ...lines.map((line) => {
        const item = document.createElement('li');
        item.textContent = line;
        return item;
      }),
    );
  }
  setClass(missedUi.box, 'hidden', missedAlarms.length === 0);
}

/** The tick: "today" becomes "yesterday" at midnight. */
function redrawMissedAlarmsIfStale(now) {
  if (missedAlarms.length > 0 && localDateKey(now.getTime()) !== missedDrawnForDate) drawMissedAlarms();
}

/**
 * The user has seen the notice: it goes, and a missed one-time alarm is
 * deleted now, as its stop would have done.
 */
function acknowledgeMissedAlarms() {
  const entries = missedAlarms.splice(0, missedAlarms.length);
  for (const { alarm } of entries) {
    if (alarm.repeatType !== 'once' || typeof alarm.id !== 'string') continue;
    try {
      if (AlarmManager.deleteAlarm(alarm.id)) console.log('Once alarm deleted:', alarm.id);
    } catch (error) {
      console.error('Delete alarm error:', error);
    }
  }
  drawMissedAlarms();
  // A deletion announces itself; what rings next is looked at again in any case.
  announceNextRing();
}

function wireMissedAlarms() {
  missedUi.box = document.getElementById('missed-alarms');
  missedUi.list = document.getElementById('missed-alarm-list');
  missedUi.ackBtn = document.getElementById('missed-alarm-ack');
  if (!missedUi.list) missedUi.box = null;
  if (missedUi.ackBtn) {
    missedUi.ackBtn.addEventListener('click', (event) => {
      // The settings panel closes on clicks that reach the document.
      event.stopPropagation();
      acknowledgeMissedAlarms();
    });
  }
  drawMissedAlarms();
}
