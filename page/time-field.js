/*
 * The editor's time field: a text field holding HH:MM, with a pair of
 * steppers for the hours and one for the minutes, the mouse wheel over either
 * half, and the arrow keys on the part the caret is in. What the field holds
 * is taken as typed or refused, never turned into another time: a partial or
 * malformed time ("7:", "25:00") shows a message under the field and the
 * editor does not save until it is right.
 */
'use strict';

const TIME_PARTS = {
  hours: { count: 24, start: 0, end: 2 },
  minutes: { count: 60, start: 3, end: 5 },
};

/** The time field's elements, looked up when it is wired. */
const timeField = { input: null, message: null, steppers: [] };
/** The last time the field held whole, where a step starts when it holds none. */
let lastWholeTime = '07:00';

/**
 * The time of day a typed text means, as HH:MM, or null when it means none.
 * Taken: H:MM and HH:MM, and four digits HHMM; spaces around are ignored.
 * @param {string} text
 * @returns {string|null}
 */
function parseTimeText(text) {
  const typed = String(text).trim();
  const match = /^(\d{1,2}):(\d{2})$/.exec(typed) || /^(\d{2})(\d{2})$/.exec(typed);
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours > 23 || minutes > 59) return null;
  return pad2(hours) + ':' + pad2(minutes);
}

/**
 * The time one step away in one part, which wraps within itself (23 + 1 is
 * 00, and the minutes do not carry into the hours), as the wheel and the
 * steppers of a clock's setting do.
 * @param {string} time HH:MM
 * @param {'hours'|'minutes'} part
 * @param {number} step +1 or -1
 */
function steppedTime(time, part, step) {
  let hours = Number(time.slice(0, 2));
  let minutes = Number(time.slice(3, 5));
  const { count } = TIME_PARTS[part];
  if (part === 'hours') hours = (hours + step + count) % count;
  else minutes = (minutes + step + count) % count;
  return pad2(hours) + ':' + pad2(minutes);
}

/** The field's time as HH:MM, or null while it holds none. */
function timeFieldValue() {
  return timeField.input ? parseTimeText(timeField.input.value) : null;
}

/** Puts a time into the field (opening the editor): no message, the time remembered. */
function setTimeField(time) {
  if (!timeField.input) return;
  timeField.input.value = time;
  const whole = parseTimeText(time);
  if (whole) lastWholeTime = whole;
  showTimeFieldState(false);
}

/**
 * Whether the field holds a time; when it does not and `tell` is set, the
 * message says what it needs. A whole time clears the message.
 */
function showTimeFieldState(tell) {
  const input = timeField.input;
  if (!input) return;
  const whole = timeFieldValue();
  if (whole) {
    lastWholeTime = whole;
    input.removeAttribute('aria-invalid');
    clearMessage(timeField.message);
  } else if (tell) {
    input.setAttribute('aria-invalid', 'true');
    showFieldMessage(timeField.message, 'timeField.invalid');
  }
}

/** Takes the field's message away (the editor closes). */
function clearTimeFieldMessage() {
  if (timeField.input) timeField.input.removeAttribute('aria-invalid');
  clearMessage(timeField.message);
}

/**
 * Checks the field before a save: the time, or null after showing the
 * message and moving the focus into the field.
 * @returns {string|null}
 */
function checkTimeField() {
  const whole = timeFieldValue();
  if (whole) return whole;
  showTimeFieldState(true);
  if (timeField.input) timeField.input.focus();
  return null;
}

/**
 * One step of one part. The field shows the result whole, with the stepped
 * part selected for the keyboard user; the message goes, since the field now
 * holds a time.
 */
function stepTimeField(part, step) {
  const input = timeField.input;
  if (!input) return;
  const time = steppedTime(timeFieldValue() || lastWholeTime, part, step);
  input.value = time;
  showTimeFieldState(false);
  if (document.activeElement === input) {
    input.setSelectionRange(TIME_PARTS[part].start, TIME_PARTS[part].end);
  }
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

/** The part the caret is in: the hours up to the colon, else the minutes. */
function partAtCaret(input) {
  const colon = input.value.indexOf(':');
  const caret = typeof input.selectionStart === 'number' ? input.selectionStart : 0;
  return colon === -1 ? (caret <= 2 ? 'hours' : 'minutes') : caret <= colon ? 'hours' : 'minutes';
}

/** The part under the pointer: the left half of the field holds the hours. */
function partUnderPointer(input, event) {
  const box = input.getBoundingClientRect();
  return event.clientX < box.left + box.width / 2 ? 'hours' : 'minutes';
}

/** One wheel notch is one step; up is later. */
function wheelStep(event) {
  if (event.deltaY === 0) return 0;
  return event.deltaY < 0 ? 1 : -1;
}

/** Start-up: the field's keys, wheel, steppers and message. */
function wireTimeField() {
  timeField.input = document.getElementById('alarm-time');
  timeField.message = document.getElementById('alarm-time-error');
  timeField.steppers = Array.from(document.querySelectorAll('.time-step'));
  const input = timeField.input;
  if (!input) return;

  input.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
    event.preventDefault();
    stepTimeField(partAtCaret(input), event.key === 'ArrowUp' ? 1 : -1);
  });
  input.addEventListener('wheel', (event) => {
    const step = wheelStep(event);
    // The dialog's fields do not scroll under the wheel that sets the time.
    event.preventDefault();
    if (step !== 0) stepTimeField(partUnderPointer(input, event), step);
  }, { passive: false });
  // While typing, a time made whole takes the message away; a partial one
  // is told about once the field is left.
  input.addEventListener('input', () => showTimeFieldState(false));
  input.addEventListener('change', () => {
    const whole = timeFieldValue();
    if (whole && input.value !== whole) input.value = whole;
    showTimeFieldState(true);
  });

  for (const button of timeField.steppers) {
    const part = button.dataset.part === 'hours' ? 'hours' : 'minutes';
    const step = Number(button.dataset.step) < 0 ? -1 : 1;
    // The focus stays where it was: a stepper is for the pointer.
    button.addEventListener('mousedown', (event) => event.preventDefault());
    button.addEventListener('click', () => stepTimeField(part, step));
  }
  for (const group of document.querySelectorAll('.time-steppers')) {
    const part = group.classList.contains('hours') ? 'hours' : 'minutes';
    group.addEventListener('wheel', (event) => {
      const step = wheelStep(event);
      event.preventDefault();
      if (step !== 0) stepTimeField(part, step);
    }, { passive: false });
  }
}
