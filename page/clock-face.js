/*
 * The clock face: the digits, the AM/PM column, the weekday strip, the
 * blinking colon, the next-alarm line under the clock, and the status bar
 * with its format, hide and quit buttons (the settings button belongs to the
 * settings panel).
 */
'use strict';

const TIME_FORMAT_KEY = 'use24HourFormat';

/** Clock face format; 24-hour unless the user chose otherwise. */
let use24HourFormat = true;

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

/** "Today", "Tomorrow" or the weekday name of the alarm's next occurrence that rings. */
function nextAlarmDayText(alarm, now) {
  const occurrence = AlarmManager.nextOccurrence(alarm, now);
  if (!occurrence) return '';
  if (occurrence.days === 0) return t('today');
  if (occurrence.days === 1) return t('tomorrow');
  return t('weekdays.full.' + occurrence.day);
}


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

