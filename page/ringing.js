/*
 * Ringing: the alarm check that runs on every tick (the screen wake half a
 * minute ahead, the start in the alarm's minute), the ringing notice with its
 * snooze and stop, and the window brought forward for it.
 */
'use strict';

// The hidden window's timers run only about every 2 s, so the screen wake
// accepts a window of seconds instead of one exact second.
const SCREEN_WAKE_EARLIEST_S = 35;
const SCREEN_WAKE_LATEST_S = 25;

const DEFAULT_SNOOZE_MINUTES = 9;
const DEFAULT_VOLUME = 0.7;
const DEFAULT_SOUND = 'gentle-rise';
const FADE_START_VOLUME = 0.1;
const FADE_SECONDS = 30;

/** The alarm whose ringing notice shows, or null; the alarm check idles while set. */
let currentlyRingingAlarm = null;
/** Minute key (HH:MM-day) of the minute the alarm check last saw. */
let lastTriggeredMinuteKey = null;
/** Alarms already started in the current minute. */
const triggeredAlarmIds = new Set();
/** Alarms whose screen wake was already asked for in the current minute. */
const wokenAlarmIds = new Set();
/** Whether the ringing found the window hidden and must hide it again. */
let hiddenBeforeAlarm = false;


/**
 * Once per tick: asks for a screen wake 25 to 35 seconds before an alarm and
 * starts the ringing of the first alarm due in this minute. Any tick inside
 * the minute counts, so slowed timers of a hidden window still ring it.
 * @param {Date} now the tick's instant
 */
function checkAlarms(now) {
  if (currentlyRingingAlarm) return;

  const hours = now.getHours();
  const minutes = now.getMinutes();
  const seconds = now.getSeconds();
  const currentMinute = pad2(hours) + ':' + pad2(minutes);
  const todayIndex = now.getDay();
  const today = WEEKDAYS_MAP[todayIndex];
  const tomorrow = WEEKDAYS_MAP[(todayIndex + 1) % 7];
  const nowSeconds = hours * 3600 + minutes * 60 + seconds;

  const minuteKey = currentMinute + '-' + today;
  if (minuteKey !== lastTriggeredMinuteKey) {
    lastTriggeredMinuteKey = minuteKey;
    triggeredAlarmIds.clear();
    wokenAlarmIds.clear();
  }

  for (const alarm of readAlarms()) {
    if (!isUsableAlarm(alarm) || !alarm.enabled) continue;
    const key = alarmKey(alarm);
    const match = TIME_OF_DAY.exec(alarm.time);

    // Counted to the next occurrence, so an alarm just after midnight gets
    // its wake in the last seconds of the day before.
    let secondsUntil = Number(match[1]) * 3600 + Number(match[2]) * 60 - nowSeconds;
    let wakeDay = today;
    if (secondsUntil < 0) {
      secondsUntil += SECONDS_PER_DAY;
      wakeDay = tomorrow;
    }

    if (
      secondsUntil >= SCREEN_WAKE_LATEST_S &&
      secondsUntil <= SCREEN_WAKE_EARLIEST_S &&
      alarm.days.includes(wakeDay) &&
      !wokenAlarmIds.has(key)
    ) {
      wokenAlarmIds.add(key);
      // The sound's set-up is done now, so the ring itself starts at once.
      prepareSound();
      if (host) {
        console.log('Waking screen, alarm in', secondsUntil, 'seconds');
        // Machines without a way to wake the screen answer an error; ringing
        // does not depend on it.
        invokeHost('wake_screen').catch((error) => console.error('Wake screen error:', error));
      }
    }

    if (alarm.time === currentMinute && alarm.days.includes(today) && !triggeredAlarmIds.has(key)) {
      console.log('Triggering alarm:', alarm.label || alarm.time, 'at second:', seconds);
      triggeredAlarmIds.add(key);
      triggerAlarm(alarm);
      break;
    }
  }
}



/** Whether the alarm's notice offers snooze. */
function snoozeOffered(alarm) {
  return Boolean(alarm.snooze) && alarm.snooze.enabled === true;
}

/**
 * Snooze length in minutes: the record's duration, or 9 when it has none.
 * Zero, negative and non-finite durations also give 9, since they would ring
 * again at once (or never) and print a nonsense notice.
 */
function snoozeMinutesOf(alarm) {
  const duration = alarm.snooze ? alarm.snooze.duration : undefined;
  return typeof duration === 'number' && Number.isFinite(duration) && duration > 0
    ? duration
    : DEFAULT_SNOOZE_MINUTES;
}

/** The ringing volume: `volume.end`, or a plain-number volume, else 0.7. */
function ringingVolumeOf(alarm) {
  const volume = alarm.volume;
  if (typeof volume === 'number' && Number.isFinite(volume)) return volume;
  if (volume && typeof volume === 'object' && typeof volume.end === 'number' && Number.isFinite(volume.end)) {
    return volume.end;
  }
  return DEFAULT_VOLUME;
}

/** Starts a ringing: notice, window forward, sound. */
function triggerAlarm(alarm) {
  currentlyRingingAlarm = alarm;
  showWindowForAlarm();

  setText(ui.alarmDisplayTime, String(alarm.time));
  setText(ui.alarmDisplayLabel, alarm.label ? String(alarm.label) : t('alarm'));
  if (ui.snoozeBtn) ui.snoozeBtn.style.display = snoozeOffered(alarm) ? 'block' : 'none';
  setClass(ui.alarmNotification, 'hidden', false);

  const fade = alarm.fadeEnabled !== false;
  const volume = ringingVolumeOf(alarm);
  try {
    if (typeof AudioPlayer !== 'undefined' && AudioPlayer) {
      AudioPlayer.playAlarm(alarm.sound || DEFAULT_SOUND, {
        startVolume: fade ? FADE_START_VOLUME : volume,
        endVolume: volume,
        duration: fade ? FADE_SECONDS : 0,
      });
    }
  } catch (error) {
    // The notice shows and the alarm can still be stopped without sound.
    console.error('Play alarm error:', error);
  }
}

function prepareSound() {
  try {
    if (typeof AudioPlayer !== 'undefined' && AudioPlayer && typeof AudioPlayer.prepare === 'function') {
      AudioPlayer.prepare();
    }
  } catch (error) {
    console.error('Prepare sound error:', error);
  }
}

function stopSound() {
  try {
    if (typeof AudioPlayer !== 'undefined' && AudioPlayer) AudioPlayer.stop();
  } catch (error) {
    console.error('Stop sound error:', error);
  }
}

/** Brings the window forward, remembering whether the ringing found it hidden. */
async function showWindowForAlarm() {
  if (!host) return;
  try {
    const visible = await invokeHost('is_window_visible');
    if (visible === false) hiddenBeforeAlarm = true;
    await invokeHost('show_window');
  } catch (error) {
    console.error('Show window error:', error);
  }
}

/** Hides the window again when the ringing brought it forward. */
function hideWindowAfterAlarm() {
  if (!hiddenBeforeAlarm || !host) return;
  hiddenBeforeAlarm = false;
  invokeHost('hide_window').catch((error) => console.error('Hide window error:', error));
}

/** Ends the ringing; a one-time alarm is deleted. */
function dismissAlarm() {
  stopSound();
  setClass(ui.alarmNotification, 'hidden', true);

  const alarm = currentlyRingingAlarm;
  if (alarm && alarm.repeatType === 'once') {
    try {
      AlarmManager.deleteAlarm(alarm.id);
      console.log('Once alarm deleted:', alarm.id);
    } catch (error) {
      console.error('Delete alarm error:', error);
    }
  }
  currentlyRingingAlarm = null;

  // The list drawing ends with the next-alarm line and the wake schedule.
  renderAlarms();
  hideWindowAfterAlarm();
}

/** Ends the ringing and rings a copy of the alarm again after its snooze minutes. */
function snoozeAlarm() {
  if (!currentlyRingingAlarm) return;
  stopSound();
  setClass(ui.alarmNotification, 'hidden', true);

  const minutes = snoozeMinutesOf(currentlyRingingAlarm);
  // The snooze rings the alarm as it was, whatever happens to the list meanwhile.
  const copy = JSON.parse(JSON.stringify(currentlyRingingAlarm));
  setTimeout(() => {
    if (!currentlyRingingAlarm) triggerAlarm(copy);
  }, minutes * 60000);
  currentlyRingingAlarm = null;

  setText(ui.nextAlarmText, t('snoozeMinutes', { minutes }));
  setClass(ui.nextAlarmText, 'alarm-set', true);
  hideWindowAfterAlarm();
}


function wireRingingNotice() {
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

