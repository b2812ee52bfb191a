/*
 * The alarm list in the settings panel: one item per stored record (records
 * the page cannot read are shown as such and offer only deletion), the on/off
 * switches, the skip-next buttons, a pending snooze with its cancel button,
 * and the add button. The editor dialog that the items and the add button
 * open is in alarm-editor.js. The list redraws itself after every change of
 * the alarm list and of the pending snoozes; it drives nothing else.
 */
'use strict';

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

/**
 * The id AlarmManager finds this record by. A record without an id, or with
 * one another record shares, first gets one of its own, so the change cannot
 * land on another record; null when the record is gone.
 */
function ownIdOf(alarm) {
  const id = alarm.id;
  const shared = readAlarms().some((other) => other !== alarm && other.id === id);
  // An id that is no text is none: it gets a text one of its own.
  if (typeof id === 'string' && id !== '' && !shared) return id;
  try {
    return AlarmManager.assignFreshId(alarm);
  } catch (error) {
    console.error('Alarm id error:', error);
    return null;
  }
}

/** The days an alarm rings on, by their full names, Sunday first. */
function daysSpoken(days) {
  const on = WEEKDAYS_MAP.filter((code) => days.includes(code)).map((code) => t('weekdays.full.' + code));
  return on.length === 0 ? t('a11y.noDays') : t('a11y.alarmDays', { days: on.join(', ') });
}

function usableItem(alarm) {
  // The item carries the record's id when it is a text; opening or switching
  // goes through ownIdOf, which gives any other record an id of its own.
  const id = typeof alarm.id === 'string' && alarm.id !== '' ? alarm.id : null;
  const open = (opener) => {
    const ownId = ownIdOf(alarm);
    if (ownId === null) renderAlarms();
    else editAlarm(ownId, opener);
  };
  const item = element('div', alarm.enabled ? 'alarm-item' : 'alarm-item disabled');
  const info = element('div', 'alarm-info');
  if (id !== null) {
    item.dataset.id = id;
    info.dataset.alarmId = id;
  }
  // The info part opens the editor, so keyboard users can reach it too.
  info.tabIndex = 0;
  info.setAttribute('role', 'button');

  const time = element('div', 'alarm-time-display', alarm.time);
  if (alarm.repeatType === 'once') {
    // The badge's gap is a margin, which a screen reader does not hear.
    time.append(element('span', 'visually-hidden', ' '), element('span', 'badge-once', t('once')));
  }
  const readLabel = AlarmManager.readRecord(alarm).label;
  const labelText = readLabel ? readLabel : t('alarm');
  const details = element('div', 'alarm-details', labelText);
  const days = element('div', 'alarm-days-mini');
  // The seven letters are for the eye; a screen reader hears the days that are on.
  days.setAttribute('aria-hidden', 'true');
  for (const code of WEEKDAYS_MAP) {
    days.appendChild(element('span', alarm.days.includes(code) ? 'active' : '', t('weekdays.narrow.' + code)));
  }
  info.append(time, details, days, element('span', 'visually-hidden', daysSpoken(alarm.days)));
  const snooze = id !== null ? pendingSnoozeOf(id) : null;
  if (snooze) info.appendChild(element('div', 'alarm-snooze', t('snoozedUntilShort', { time: faceTimeOf(snooze.at) })));
  const skip = AlarmManager.pendingSkip(alarm);
  if (skip) {
    const skipped = { day: t('weekdays.abbr.' + skip.day), time: skip.text.slice(11) };
    info.appendChild(element('div', 'alarm-skip', t('skipsOccurrence', skipped)));
  }
  info.addEventListener('click', (event) => open(event.currentTarget));
  info.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    open(event.currentTarget);
  });

  const toggle = element('label', 'toggle-switch');
  const box = element('input', 'alarm-toggle');
  box.type = 'checkbox';
  if (id !== null) box.dataset.alarmId = id;
  box.checked = alarm.enabled;
  box.setAttribute('aria-label', alarm.time + ' ' + labelText);
  box.addEventListener('change', (event) => {
    event.stopPropagation();
    const ownId = ownIdOf(alarm);
    if (ownId === null) renderAlarms();
    else toggleAlarm(ownId, box.checked);
  });
  box.addEventListener('click', (event) => event.stopPropagation());
  toggle.append(box, element('span', 'toggle-slider'));

  item.append(info);
  if (snooze) item.appendChild(cancelSnoozeButton(id, snooze, labelText));
  if (alarm.repeatType !== 'once' && alarm.enabled) item.appendChild(skipNextButton(alarm, skip !== null));
  item.append(toggle);
  return item;
}

/** The button that cancels an alarm's pending snooze; its name says which. */
function cancelSnoozeButton(id, snooze, labelText) {
  const button = element('button', 'btn-cancel-snooze', t('cancelSnooze'));
  button.type = 'button';
  button.setAttribute('aria-label', t('cancelSnoozeOf', { time: faceTimeOf(snooze.at), label: labelText }));
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    cancelSnooze(id);
  });
  return button;
}

/** The action that skips a recurring alarm's next occurrence, pressed while a skip is pending. */
function skipNextButton(alarm, pressed) {
  const button = element('button', 'btn-skip-next', t('skipNext'));
  button.type = 'button';
  button.setAttribute('aria-pressed', pressed ? 'true' : 'false');
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    const id = ownIdOf(alarm);
    if (id !== null) {
      try {
        const updated = AlarmManager.toggleSkipNext(id);
        console.log('Skip next:', id, updated ? updated.skipUntil || 'undone' : 'nothing to skip');
        // A change redraws the list by itself; nothing changed puts the button back.
        if (updated) return;
      } catch (error) {
        console.error('Skip next error:', error);
      }
    }
    renderAlarms();
  });
  return button;
}

/**
 * A record the alarm check cannot read: said so, with its time when it has a
 * text one, and only a delete button. Deleting removes this very record,
 * since its id may be missing or shared with another record.
 */
function unreadableItem(record) {
  const item = element('div', 'alarm-item unreadable');
  if (typeof record.id === 'string' && record.id !== '') item.dataset.id = record.id;
  const info = element('div', 'alarm-info');
  if (typeof record.time === 'string' && record.time !== '') {
    info.appendChild(element('div', 'alarm-time-display', record.time));
  }
  info.appendChild(element('div', 'alarm-details', t('unreadableAlarm')));

  const remove = element('button', 'btn-delete-unreadable', t('delete'));
  remove.type = 'button';
  remove.addEventListener('click', (event) => {
    event.stopPropagation();
    let removed = false;
    try {
      removed = AlarmManager.removeRecord(record);
    } catch (error) {
      console.error('Delete alarm error:', error);
    }
    console.log('Unreadable alarm deleted:', removed);
    if (!removed) renderAlarms();
  });

  item.append(info, remove);
  return item;
}

/** Which list control has the focus, as a key that survives a rebuild. */
function focusedListControl() {
  const active = document.activeElement;
  if (!ui.alarmsList || !active || !ui.alarmsList.contains(active)) return null;
  return listControlKey(active);
}

function listControlKey(el) {
  const item = el.closest('.alarm-item');
  if (!item) return null;
  const kind = ['alarm-toggle', 'btn-delete-unreadable', 'btn-skip-next', 'btn-cancel-snooze']
    .map((name) => '.' + name)
    .find((selector) => el.matches(selector)) || '.alarm-info';
  const items = Array.from(ui.alarmsList.children);
  return { id: item.dataset.id, index: items.indexOf(item), kind };
}

/** The same control in the rebuilt list: by the item's id, else by its place. */
function findListControl(key) {
  if (!key || !ui.alarmsList) return null;
  const items = Array.from(ui.alarmsList.querySelectorAll('.alarm-item'));
  const item =
    key.id !== undefined ? items.find((i) => i.dataset.id === key.id) : items[key.index];
  return item ? item.querySelector(key.kind) : null;
}

/**
 * How many items a drawing puts in at once. A longer list (a restored backup
 * may hold 100 000 records) draws the rest slice by slice in later tasks, so
 * the tick and a ring never wait for the whole of it.
 */
const LIST_SLICE = 1000;
/** Counts the drawings: the slices of an older one stop. */
let listDrawing = 0;

// Gathered in a fragment: spread into one call, a long list overran the
// engine's argument limit.
function itemsOf(records) {
  const items = document.createDocumentFragment();
  for (const record of records) items.appendChild(isUsableAlarm(record) ? usableItem(record) : unreadableItem(record));
  return items;
}

/** Draws the items, the first slice now and the rest in later tasks; `all` draws every one now. */
function drawItems(alarms, all) {
  const drawing = ++listDrawing;
  let drawn = all ? alarms.length : Math.min(LIST_SLICE, alarms.length);
  ui.alarmsList.replaceChildren(itemsOf(alarms.slice(0, drawn)));
  const more = () => {
    if (drawing !== listDrawing) return;
    ui.alarmsList.appendChild(itemsOf(alarms.slice(drawn, drawn + LIST_SLICE)));
    drawn += LIST_SLICE;
    if (drawn < alarms.length) setTimeout(more, 0);
  };
  if (drawn < alarms.length) setTimeout(more, 0);
}

/**
 * Rebuilds the list from AlarmManager.getAlarms() (time order). It draws the
 * list only: the next-alarm line and the wake schedule follow what rings
 * next on their own.
 */
function renderAlarms() {
  if (ui.alarmsList) {
    const focused = focusedListControl();
    const alarms = readAlarms();
    if (alarms.length === 0) {
      listDrawing += 1;
      const empty = element('div', 'empty-state');
      empty.appendChild(element('p', '', t('noAlarms')));
      ui.alarmsList.replaceChildren(empty);
    } else {
      // A keyboard user's place may lie in any slice: then all are drawn now.
      drawItems(alarms, focused !== null);
    }
    // A keyboard user keeps their place; when the item is gone, the add
    // button is the nearest control left.
    if (focused) {
      const again = findListControl(focused);
      if (again) again.focus();
      else if (ui.addAlarmBtn) ui.addAlarmBtn.focus();
    }
  }
}

/** Switches one alarm on or off; the change redraws the list (an unknown id puts the switch back). */
function toggleAlarm(id, enabled) {
  let updated = null;
  try {
    updated = AlarmManager.updateAlarm(id, { enabled });
  } catch (error) {
    console.error('Toggle alarm error:', error);
  }
  if (!updated) renderAlarms();
}

/**
 * Start-up: the list's add button, which opens the editor for a new alarm,
 * and the list redrawn after every change of the alarms or the snoozes.
 */
function wireAlarmListControls() {
  window.addEventListener(AlarmManager.CHANGED_EVENT, () => renderAlarms());
  window.addEventListener(SNOOZES_CHANGED_EVENT, () => renderAlarms());
  if (ui.addAlarmBtn) {
    ui.addAlarmBtn.addEventListener('click', (event) => {
      event.stopPropagation();
      openNewAlarmModal(event.currentTarget);
    });
  }
}
