/*
 * The editor dialog over the alarm list: adds, edits and deletes one alarm
 * record, with its time, label, repeat type, days, sound with preview (one of
 * the synthesised sounds, or an own sound file chosen with the desktop's file
 * chooser), volume and fade-in, snooze, and after how long an unanswered ring
 * stops. Saving or deleting closes it and redraws the list.
 */
'use strict';

const SNOOZE_MIN_MINUTES = 1;
const SNOOZE_MAX_MINUTES = 30;
/** What a new alarm starts with: the alarm store's defaults for the editor. */
const NEW_ALARM = AlarmManager.RECORD_DEFAULTS.newAlarm;

/** The id of the alarm open in the editor; null while closed or for a new alarm. */
let editingAlarmId = null;
/** The control that opened the editor; focus goes back to it on close. */
let editorOpener = null;
/** The opener as a list control key, for when the list is rebuilt meanwhile. */
let editorOpenerKey = null;
/** Value: the own sound the dialog holds, { file, name }, or null when none was chosen. */
let editorOwnSound = null;
/** Value: the synthesised sound selected before "Own sound…", restored when the choice is cancelled. */
let editorLastSound = NEW_ALARM.sound;
/** Value: whether the file chooser is open for the dialog. */
let ownSoundChoosing = false;

/** The editor's fields, looked up once at start-up. */
const editorFields = {
  id: null,
  time: null,
  label: null,
  repeatType: null,
  repeatButtons: [],
  dayBoxes: [],
  sound: null,
  preview: null,
  volume: null,
  fade: null,
  snoozeEnabled: null,
  snoozeDuration: null,
  ownSoundRow: null,
  ownSoundName: null,
  ownSoundChoose: null,
  ownSoundMessage: null,
  stopAfter: null,
  save: null,
  daysMessage: null,
};

function lookUpEditorFields() {
  const byId = (id) => document.getElementById(id);
  editorFields.id = byId('alarm-id');
  editorFields.time = byId('alarm-time');
  editorFields.label = byId('alarm-label');
  editorFields.repeatType = byId('alarm-repeat-type');
  editorFields.repeatButtons = Array.from(document.querySelectorAll('.repeat-type-btn'));
  editorFields.dayBoxes = ui.alarmForm
    ? Array.from(ui.alarmForm.querySelectorAll('input[type="checkbox"][name="days"]'))
    : [];
  editorFields.sound = byId('alarm-sound');
  editorFields.preview = byId('preview-sound');
  editorFields.volume = byId('volume-slider');
  editorFields.fade = byId('fade-enabled');
  editorFields.snoozeEnabled = byId('snooze-enabled');
  editorFields.snoozeDuration = byId('snooze-duration');
  editorFields.ownSoundRow = byId('own-sound-row');
  editorFields.ownSoundName = byId('own-sound-name');
  editorFields.ownSoundChoose = byId('own-sound-choose');
  editorFields.ownSoundMessage = byId('own-sound-message');
  editorFields.stopAfter = byId('stop-after');
  editorFields.save = byId('save-alarm');
  editorFields.daysMessage = byId('alarm-days-error');
}
function setDayBoxes(isTicked) {
  editorFields.dayBoxes.forEach((box, position) => {
    box.checked = isTicked(box.value, position);
  });
}

/** Shows the dialog and moves the focus into it, remembering where it was. */
function showEditor(opener) {
  const active = document.activeElement;
  const outside = active && active !== document.body && !ui.alarmModal.contains(active) ? active : null;
  editorOpener = opener || outside;
  editorOpenerKey =
    editorOpener && ui.alarmsList && ui.alarmsList.contains(editorOpener) ? listControlKey(editorOpener) : null;
  setClass(ui.alarmModal, 'hidden', false);
  const first = editorFields.time || focusableInEditor()[0];
  if (first) first.focus();
  // The time is selected, so that typing a time replaces it.
  if (first === editorFields.time && typeof first.select === 'function') first.select();
}

/** Opens the dialog for a new alarm with the store's new-alarm defaults. */
function openNewAlarmModal(opener) {
  if (!ui.alarmModal) return;
  editingAlarmId = null;
  setText(ui.modalTitle, t('newAlarm'));
  setClass(ui.deleteAlarmBtn, 'hidden', true);

  if (ui.alarmForm) ui.alarmForm.reset();
  // A hidden field's value is its attribute, which the reset leaves alone.
  if (editorFields.id) editorFields.id.value = '';
  fillEditor(NEW_ALARM);

  showEditor(opener);
}

/**
 * Writes values into the fields: the store's new-alarm defaults, or what it
 * reads from a stored record (AlarmManager.editorValuesOf).
 */
function fillEditor(values) {
  setTimeField(values.time);
  if (editorFields.label) editorFields.label.value = values.label;
  if (editorFields.sound) {
    editorFields.sound.value = values.sound;
    // A sound this page does not offer selects nothing; show the new alarm's instead.
    if (editorFields.sound.value === '') editorFields.sound.value = NEW_ALARM.sound;
  }
  if (editorFields.volume) editorFields.volume.value = String(Math.round(values.volume * 100));
  if (editorFields.fade) editorFields.fade.checked = values.fadeEnabled;
  if (editorFields.snoozeEnabled) editorFields.snoozeEnabled.checked = values.snoozeEnabled;
  if (editorFields.snoozeDuration) editorFields.snoozeDuration.value = String(values.snoozeMinutes);
  editorOwnSound = values.soundFile ? { file: values.soundFile, name: values.soundName || values.soundFile } : null;
  editorLastSound = values.sound !== AlarmManager.OWN_SOUND ? values.sound : NEW_ALARM.sound;
  showOwnSoundMessage();
  drawOwnSound();
  if (editorFields.stopAfter) {
    editorFields.stopAfter.value = String(values.stopAfter);
    if (editorFields.stopAfter.value === '') editorFields.stopAfter.value = String(NEW_ALARM.stopAfter);
  }
  updateRepeatTypeUI(values.repeatType);
  setDayBoxes((code) => values.days.includes(code));
  clearMessage(editorFields.daysMessage);
}

/** Opens the dialog on one stored alarm; an unknown id does nothing. */
function editAlarm(id, opener) {
  if (!ui.alarmModal) return;
  let alarm;
  try {
    alarm = AlarmManager.getAlarm(id);
  } catch (error) {
    console.error('Edit alarm error:', error);
  }
  if (!alarm) return;

  editingAlarmId = id;
  setText(ui.modalTitle, t('editAlarm'));
  setClass(ui.deleteAlarmBtn, 'hidden', false);

  if (ui.alarmForm) ui.alarmForm.reset();
  if (editorFields.id) editorFields.id.value = String(id);
  fillEditor(AlarmManager.editorValuesOf(alarm));

  showEditor(opener);
}

/** Hides the dialog and gives the focus back to the control that opened it. */
function closeModal() {
  setClass(ui.alarmModal, 'hidden', true);
  editingAlarmId = null;
  // What the messages said was about this opening only.
  clearMessage(editorFields.daysMessage);
  clearTimeFieldMessage();

  const opener = editorOpener;
  const openerKey = editorOpenerKey;
  editorOpener = null;
  editorOpenerKey = null;
  if (!opener) return;
  if (opener.isConnected) {
    opener.focus();
    return;
  }
  // The list was rebuilt while the dialog was open: the same item's new control.
  const again = findListControl(openerKey);
  if (again) again.focus();
  else if (ui.addAlarmBtn) ui.addAlarmBtn.focus();
}

/** After a language change: the open dialog's heading and own-sound line in the new language. */
function redrawEditorTexts() {
  if (isShown(ui.alarmModal) && ui.modalTitle) {
    setText(ui.modalTitle, t(editingAlarmId !== null ? 'editAlarm' : 'newAlarm'));
  }
  drawOwnSound();
}

// ---------------------------------------------------------------------------
// The own sound
// ---------------------------------------------------------------------------

function ownSoundSelected() {
  return Boolean(editorFields.sound && editorFields.sound.value === AlarmManager.OWN_SOUND);
}

/** The line under the sound list: shown while "Own sound…" is selected, naming the chosen file. */
function drawOwnSound() {
  setClass(editorFields.ownSoundRow, 'hidden', !ownSoundSelected());
  setText(
    editorFields.ownSoundName,
    editorOwnSound ? t('ownSound.chosen', { name: editorOwnSound.name }) : t('ownSound.none'),
  );
}

/** A message under the sound list about the own sound (a translation key); none removes it. */
function showOwnSoundMessage(key, values) {
  if (key) showFieldMessage(editorFields.ownSoundMessage, key, values);
  else clearMessage(editorFields.ownSoundMessage);
}

/** What the dialog says for a file the host refused. */
function showOwnSoundRefused(error) {
  const text = String(error);
  // The host's fixed sentence for a file over the limit.
  if (text.startsWith('The sound file is larger than 50 MB')) showOwnSoundMessage('ownSound.tooLarge');
  else showOwnSoundMessage('ownSound.refused', { error: text });
}

/** Back to the synthesised sound selected before, when no own sound was chosen. */
function leaveOwnSoundIfNone() {
  if (!editorOwnSound && editorFields.sound && ownSoundSelected()) editorFields.sound.value = editorLastSound;
  drawOwnSound();
}

/**
 * Opens the desktop's file chooser; the host copies the chosen file into its
 * sounds folder and answers the copy's name and the file's own name.
 * @returns {Promise<void>} settled when the chooser closed and its answer is shown
 */
async function chooseOwnSound() {
  if (ownSoundChoosing) return;
  if (!host) {
    showOwnSoundMessage('ownSound.noHost');
    leaveOwnSoundIfNone();
    return;
  }
  ownSoundChoosing = true;
  showOwnSoundMessage();
  try {
    const chosen = await invokeHost('choose_sound_file', {
      title: t('ownSound.chooserTitle'),
      filter: t('ownSound.filterName'),
    });
    if (chosen && typeof chosen.file === 'string') {
      editorOwnSound = { file: chosen.file, name: typeof chosen.name === 'string' ? chosen.name : chosen.file };
      if (editorFields.sound) editorFields.sound.value = AlarmManager.OWN_SOUND;
    }
  } catch (error) {
    console.error('Choose sound file error:', error);
    showOwnSoundRefused(error);
  } finally {
    ownSoundChoosing = false;
  }
  leaveOwnSoundIfNone();
}

/** The sound list changed: "Own sound…" without a file opens the chooser at once. */
function onSoundSelected() {
  if (!ownSoundSelected()) {
    editorLastSound = editorFields.sound.value;
    showOwnSoundMessage();
    drawOwnSound();
    return;
  }
  drawOwnSound();
  if (!editorOwnSound) chooseOwnSound();
}

/** Marks the active repeat-type button and stores the type in the hidden field. */
function updateRepeatTypeUI(type) {
  for (const button of editorFields.repeatButtons) {
    const active = button.getAttribute('data-type') === type;
    setClass(button, 'active', active);
    button.setAttribute('aria-pressed', active ? 'true' : 'false');
  }
  if (editorFields.repeatType) editorFields.repeatType.value = type;
}

/** The time field's HH:MM, or '' when it holds none. */
function editorTime() {
  return timeFieldValue() || '';
}

/** The snooze minutes as typed, clamped to 1..30; null when no number was typed. */
function editorSnoozeMinutes() {
  const text = editorFields.snoozeDuration ? String(editorFields.snoozeDuration.value).trim() : '';
  const number = text === '' ? NaN : Math.trunc(Number(text));
  if (!Number.isFinite(number)) return null;
  return Math.min(SNOOZE_MAX_MINUTES, Math.max(SNOOZE_MIN_MINUTES, number));
}

/** The label as typed, cut to the longest the page takes (whole characters). */
function editorLabel() {
  return AlarmManager.cutLabel(editorFields.label ? String(editorFields.label.value) : '');
}

function readEditor() {
  const percent = Number.parseInt(editorFields.volume ? editorFields.volume.value : '', 10);
  const volume = Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) / 100 : NEW_ALARM.volume;
  return {
    time: editorTime(),
    label: editorLabel(),
    sound: editorFields.sound && editorFields.sound.value ? editorFields.sound.value : NEW_ALARM.sound,
    volume,
    fadeEnabled: Boolean(editorFields.fade && editorFields.fade.checked),
    repeatType: editorFields.repeatType && editorFields.repeatType.value === 'once' ? 'once' : 'recurring',
    days: editorFields.dayBoxes.filter((box) => box.checked).map((box) => box.value),
    snoozeEnabled: Boolean(editorFields.snoozeEnabled && editorFields.snoozeEnabled.checked),
    snoozeMinutes: editorSnoozeMinutes(),
    ownSound: editorOwnSound,
    stopAfter: editorStopAfter(),
  };
}

/** The "stop ringing after" choice: minutes, or 'never'. */
function editorStopAfter() {
  const minutes = Number(editorFields.stopAfter ? editorFields.stopAfter.value : NaN);
  return AlarmManager.STOP_AFTER_CHOICES.includes(minutes) ? minutes : 'never';
}

function sameSchedule(old, record) {
  const time = record.time === undefined ? old.time : record.time;
  return (
    time === old.time &&
    record.repeatType === (old.repeatType || 'recurring') &&
    Array.isArray(old.days) &&
    [...old.days].sort().join() === [...record.days].sort().join()
  );
}

/** Stores the dialog's alarm (new or edited), closes the dialog and redraws. */
function saveAlarm(event) {
  if (event && typeof event.preventDefault === 'function') event.preventDefault();
  console.log('saveAlarm called');

  const form = readEditor();
  console.log('Form data:', form);
  // What must change is said next to it, inside the dialog; nothing is
  // stored until it is right. Never a modal box: it would stop the page's
  // script, and with it every alarm, while it is open.
  if (form.days.length === 0) {
    console.log('No days selected');
    showFieldMessage(editorFields.daysMessage, 'selectDay');
  }
  const time = checkTimeField();
  if (time === null) console.log('No whole time');
  if (form.days.length === 0 || time === null) {
    if (time !== null && editorFields.dayBoxes[0]) editorFields.dayBoxes[0].focus();
    return;
  }

  const fade = AlarmManager.RECORD_DEFAULTS.fade;
  const record = {
    sound: form.sound,
    volume: {
      start: form.fadeEnabled ? fade.startVolume : form.volume,
      end: form.volume,
      duration: form.fadeEnabled ? fade.seconds : 0,
    },
    fadeEnabled: form.fadeEnabled,
    label: form.label,
    repeatType: form.repeatType,
    days: form.days,
    enabled: true,
    snooze: { enabled: form.snoozeEnabled },
  };
  // The fields of an own sound and a ring limit are written only when they say
  // something: a record left at the defaults stays as it always was.
  if (form.sound === AlarmManager.OWN_SOUND && form.ownSound) {
    record.soundFile = form.ownSound.file;
    record.soundName = form.ownSound.name;
  }
  if (form.stopAfter !== 'never') record.stopAfter = form.stopAfter;
  record.time = time;
  // An emptied snooze field keeps what the record had: an edited alarm its
  // stored snooze, a new one the record default.
  if (form.snoozeMinutes !== null) record.snooze.duration = form.snoozeMinutes;
  console.log('Alarm data:', record);

  try {
    if (editingAlarmId !== null) {
      // A skip names one occurrence of the old schedule; a new time, new days
      // or a change to a one-time alarm drop it.
      const old = AlarmManager.getAlarm(editingAlarmId);
      if (old && AlarmManager.skipUntilOf(old) !== null && !sameSchedule(old, record)) record.skipUntil = undefined;
      // Another sound leaves no file behind, and "never" no limit.
      for (const name of ['soundFile', 'soundName', 'stopAfter']) {
        if (old && old[name] !== undefined && record[name] === undefined) record[name] = undefined;
      }
      console.log('Updating alarm:', editingAlarmId);
      const updated = AlarmManager.updateAlarm(editingAlarmId, record);
      console.log('Update result:', updated);
      // The alarm went while the dialog was open (a one-time alarm stopped
      // meanwhile): what the user saved is kept as a new alarm, not dropped.
      if (!updated) console.log('Add result:', AlarmManager.addAlarm(record));
    } else {
      console.log('Adding new alarm');
      console.log('Add result:', AlarmManager.addAlarm(record));
    }
  } catch (error) {
    console.error('Save alarm error:', error);
  }
  // The change redraws the list by itself.
  closeModal();
}

/** Deletes the alarm open in the dialog, at once (no confirmation prompt). */
function deleteCurrentAlarm() {
  console.log('deleteCurrentAlarm called, editingAlarmId:', editingAlarmId);
  if (editingAlarmId === null) {
    console.log('No editingAlarmId, returning');
    return;
  }
  console.log('Deleting alarm:', editingAlarmId);
  try {
    console.log('Delete result:', AlarmManager.deleteAlarm(editingAlarmId));
  } catch (error) {
    console.error('Delete alarm error:', error);
  }
  // The change redraws the list by itself.
  closeModal();
}

/**
 * Plays a short sample of the selected sound at the player's own level; for
 * an own sound, its file's first seconds, or a message when it cannot play.
 * @returns {Promise<void>}
 */
async function previewSound() {
  const sound = editorFields.sound && editorFields.sound.value ? editorFields.sound.value : NEW_ALARM.sound;
  try {
    if (typeof AudioPlayer === 'undefined' || !AudioPlayer) return;
    if (sound !== AlarmManager.OWN_SOUND) {
      AudioPlayer.preview(sound);
      return;
    }
    if (!editorOwnSound) {
      await chooseOwnSound();
      return;
    }
    showOwnSoundMessage();
    await AudioPlayer.previewFile(editorOwnSound.file);
  } catch (error) {
    console.error('Preview sound error:', error);
    if (sound === AlarmManager.OWN_SOUND) showOwnSoundMessage('ownSound.previewFailed');
  }
}

/** The dialog's controls a Tab can reach, in document order. */
function focusableInEditor() {
  if (!ui.alarmModal) return [];
  return Array.from(ui.alarmModal.querySelectorAll('button, input, select, textarea, [tabindex]')).filter(
    (el) => !el.disabled && el.type !== 'hidden' && el.tabIndex >= 0 && !el.closest('.hidden'),
  );
}

/**
 * Whether the key is Tab. With Shift held, GTK reports the key as "left tab",
 * which reaches the page without a key name; its physical code is still Tab.
 */
function isTabKey(event) {
  return event.key === 'Tab' || event.code === 'Tab';
}

/** Keeps Tab and Shift+Tab inside the open dialog. */
function keepTabInEditor(event) {
  if (!isTabKey(event) || !isShown(ui.alarmModal)) return;
  // The ringing notice lies above the dialog; its buttons must stay reachable.
  if (isShown(ui.alarmNotification)) return;
  const controls = focusableInEditor();
  if (controls.length === 0) return;
  const index = controls.indexOf(document.activeElement);
  const first = controls[0];
  const last = controls[controls.length - 1];
  if (event.shiftKey && index <= 0) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (index === -1 || index === controls.length - 1)) {
    event.preventDefault();
    first.focus();
  }
}

function onEditorButton(el, message, action) {
  if (!el) return;
  el.addEventListener('click', (event) => {
    event.preventDefault();
    event.stopPropagation();
    console.log(message);
    action(event);
  });
}

/** Start-up: the listeners of the dialog. */
function wireAlarmEditor() {
  lookUpEditorFields();
  if (editorFields.label) editorFields.label.maxLength = LABEL_MAX_LENGTH;

  if (ui.closeModalBtn) {
    ui.closeModalBtn.addEventListener('click', (event) => {
      event.stopPropagation();
      closeModal();
    });
  }
  if (ui.alarmForm) {
    ui.alarmForm.addEventListener('submit', (event) => {
      event.preventDefault();
      event.stopPropagation();
      console.log('Form submit event');
      saveAlarm(event);
    });
  }
  onEditorButton(editorFields.save, 'Save button clicked', saveAlarm);
  // A day ticked answers the message that asked for one.
  for (const box of editorFields.dayBoxes) {
    box.addEventListener('change', () => {
      if (editorFields.dayBoxes.some((b) => b.checked)) clearMessage(editorFields.daysMessage);
    });
  }
  onEditorButton(ui.deleteAlarmBtn, 'Delete button clicked', () => deleteCurrentAlarm());
  if (editorFields.preview) editorFields.preview.addEventListener('click', () => previewSound());
  if (editorFields.sound) editorFields.sound.addEventListener('change', onSoundSelected);
  if (editorFields.ownSoundChoose) editorFields.ownSoundChoose.addEventListener('click', () => chooseOwnSound());
  if (ui.alarmModal) {
    // Only the backdrop itself: clicks inside the dialog land on its content.
    ui.alarmModal.addEventListener('click', (event) => {
      if (event.target === ui.alarmModal) closeModal();
    });
  }
  document.addEventListener('keydown', keepTabInEditor);
}

/** Start-up, after the other listeners: the editor's repeat-type buttons. */
function wireRepeatTypeButtons() {
  for (const button of editorFields.repeatButtons) {
    button.addEventListener('click', () => updateRepeatTypeUI(button.getAttribute('data-type')));
  }
}
