/*
 * Power and wake: the sleep-prevention switch with its status line, the wake
 * schedule sent to the host whenever the alarm list may have changed, and the
 * Wake Helper box of the settings panel (its state, its install or remove
 * button and its next-wake line).
 */
'use strict';

const PREVENT_SLEEP_KEY = 'preventSleepEnabled';
/** How long one prevent_sleep request holds; renewed every 10 hours. */
const PREVENT_SLEEP_MINUTES = 720;

/** The power switch. */
let preventSleepEnabled = false;
/**
 * Whether the host refused the last prevent_sleep asked for while the switch
 * is on: the status line then says that sleep is not prevented.
 */
let preventSleepRefused = false;

/** The Wake Helper state last drawn by updateWakeHelperUI. */
let wakeHelperInstalled = false;
/** Whether updateWakeHelperUI has drawn a state yet ("checking" until then). */
let wakeHelperDrawn = false;
/** The translation key of the running install or removal ("installing", "removing"), or null. */
let wakeHelperBusyKey = null;
/** The helper's next wake as the host gave it, while the next-wake line shows it. */
let wakeHelperNextWake = null;

/** Host errors arrive as texts; anything else is shown by its message. */
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// ---------------------------------------------------------------------------
// Sleep prevention
// ---------------------------------------------------------------------------

/** Restores the power switch; a missing setting leaves it off and sends nothing. */
function loadPowerSettings() {
  let stored = null;
  try {
    stored = window.localStorage.getItem(PREVENT_SLEEP_KEY);
  } catch (error) {
    console.warn('Could not read power settings:', error);
  }
  if (stored === null) return;

  preventSleepEnabled = stored === 'true';
  const toggle = document.getElementById('prevent-sleep-toggle');
  if (toggle) toggle.checked = preventSleepEnabled;
  updatePowerStatus();
  if (preventSleepEnabled) activatePreventSleep();
}

function savePowerSettings() {
  try {
    window.localStorage.setItem(PREVENT_SLEEP_KEY, preventSleepEnabled ? 'true' : 'false');
  } catch (error) {
    console.warn('Could not save power settings:', error);
  }
}

/**
 * Asks the host to keep the computer awake for the next 720 minutes.
 * @returns {Promise<void>} settled once the answer is drawn
 */
async function activatePreventSleep() {
  if (!host) {
    console.warn('Prevent Sleep: host bridge unavailable');
    return;
  }
  try {
    const answer = await invokeHost('prevent_sleep', { minutes: PREVENT_SLEEP_MINUTES });
    preventSleepRefused = false;
    console.log('Prevent Sleep:', answer);
  } catch (error) {
    preventSleepRefused = true;
    console.error('prevent_sleep error:', error);
  }
  updatePowerStatus();
}

/** The renewal timer: asks again while the switch is on, so the inhibition never lapses. */
function renewPreventSleep() {
  if (preventSleepEnabled) activatePreventSleep();
}

/** The power switch was turned on or off. */
function onPreventSleepToggle(event) {
  preventSleepEnabled = event.target.checked === true;
  savePowerSettings();
  if (preventSleepEnabled) {
    activatePreventSleep();
  } else {
    preventSleepRefused = false;
    if (host) invokeHost('allow_sleep').catch((error) => console.error('allow_sleep error:', error));
  }
  updatePowerStatus();
}

/**
 * Redraws `power-status`: the prevented text while the switch is on and the
 * host has not refused, a refusal notice when it has, the description while
 * the switch is off.
 */
function updatePowerStatus() {
  const status = document.getElementById('power-status');
  if (!status) return;
  const held = preventSleepEnabled && !preventSleepRefused;
  let key = 'powerInactive';
  if (preventSleepEnabled) key = preventSleepRefused ? 'powerRefused' : 'powerActive';
  setText(status, t(key));
  setClass(status, 'active', held);
  setClass(status, 'refused', preventSleepEnabled && preventSleepRefused);
}

/** Attached when the page script loads, before start-up. */
function wirePowerControls() {
  const toggle = document.getElementById('prevent-sleep-toggle');
  if (toggle) toggle.addEventListener('change', onPreventSleepToggle);
}

// ---------------------------------------------------------------------------
// Wake schedule
// ---------------------------------------------------------------------------

/** The local date-time YYYY-MM-DDTHH:MM:00 of the minute an instant lies in. */
function wakeTimeText(ms) {
  const wake = new Date(ms);
  return (
    String(wake.getFullYear()).padStart(4, '0') +
    '-' +
    pad2(wake.getMonth() + 1) +
    '-' +
    pad2(wake.getDate()) +
    'T' +
    pad2(wake.getHours()) +
    ':' +
    pad2(wake.getMinutes()) +
    ':00'
  );
}

/** How many local calendar days from `now` the instant lies. */
function daysAhead(ms, now) {
  const day = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate(), 12).getTime();
  return Math.round((day(new Date(ms)) - day(now)) / DAY_MS);
}

/** The label the host gets: the record's, cut as every label that leaves the page, or the word for alarm. */
function wakeLabelOf(alarm) {
  return AlarmManager.cutLabel(AlarmManager.ringSettingsOf(alarm).label) || t('alarm');
}

/**
 * The wake schedule for what rings next (nextRing: an alarm's next occurrence
 * or a pending snooze, whichever comes first): the minute it rings, as local
 * wall time, with the time it rings at and its label; all null when nothing
 * is pending. A time the clocks skip comes out as the minute the alarm rings,
 * the first after the skip (02:30 on the spring change as 03:00).
 * @returns {{nextWake: string|null, alarmTime: string|null, label: string|null, days?: number}}
 */
function wakeScheduleNow() {
  const now = new Date();
  const next = nextRing(now.getTime());
  if (!next) return { nextWake: null, alarmTime: null, label: null };
  return {
    nextWake: wakeTimeText(next.at),
    alarmTime: next.time,
    label: wakeLabelOf(next.alarm),
    days: daysAhead(next.at, now),
  };
}

/**
 * Sends what rings next to the host's wake schedule (all null when nothing is
 * pending), then redraws the Wake Helper's next-wake line from what the host
 * now holds. Each call sends a complete schedule; failures are logged only.
 * @returns {Promise<void>}
 */
async function syncWakeSchedule() {
  if (!host) return;
  try {
    const { nextWake, alarmTime, label, days } = wakeScheduleNow();
    await invokeHost('update_wake_schedule', { nextWake, alarmTime, label });
    if (nextWake === null) console.log('Wake schedule cleared - no active alarms');
    else console.log('Wake schedule synced:', nextWake, '(in', days, 'days)');
    scheduleRtcWakeCheck(nextWake);
  } catch (error) {
    console.error('Sync wake schedule error:', error);
    return;
  }
  if (wakeHelperInstalled) await refreshWakeHelperNext();
}

/**
 * Start-up: the wake schedule follows every change of what rings next (a
 * change of the alarm list, a ring, a snooze, a missed ring), and is sent once
 * now. A language change sends it again, for the word that names an
 * unlabelled alarm.
 */
function startWakeSync() {
  window.addEventListener(NEXT_RING_CHANGED_EVENT, () => syncWakeSchedule());
  syncWakeSchedule();
}

// ---------------------------------------------------------------------------
// The RTC wake, read back
// ---------------------------------------------------------------------------

/** The helper runs when systemd notices the schedule change; the RTC is read this long after. */
const RTC_CHECK_DELAY_MS = 5000;
/** The helper wakes the computer a minute before the alarm, and never sooner than 15 s from its run. */
const RTC_WAKE_LEAD_MS = 60000;
const RTC_WAKE_MIN_AHEAD_MS = 15000;
/** How far the RTC may lie from the expected wake before the box warns. */
const RTC_WAKE_TOLERANCE_MS = 60000;
const LOCAL_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/;

let rtcWakeTimer = null;
/** What the RTC line shows: { wake: local date-time text or null, warning: key or null }, or null. */
let rtcWakeShown = null;

function localDateTime(text) {
  const match = typeof text === 'string' ? LOCAL_DATE_TIME.exec(text) : null;
  if (!match) return null;
  const [year, month, day, hours, minutes, seconds] = match.slice(1).map((part) => Number(part || 0));
  return new Date(year, month - 1, day, hours, minutes, seconds);
}

/**
 * The warning the RTC answer deserves for the next alarm's wake: 'rtcWakeMissing'
 * when it holds none, 'rtcWakeDiffers' when it is more than a minute from the
 * helper's wake time, null when it is right or no alarm is pending.
 * @param {string|null} rtc the host's get_rtc_wake answer
 * @param {string|null} nextWake the wake schedule's nextWake
 * @param {Date} now
 */
function rtcWakeWarning(rtc, nextWake, now) {
  const alarm = localDateTime(nextWake);
  if (!alarm) return null;
  const expected = Math.max(alarm.getTime() - RTC_WAKE_LEAD_MS, now.getTime() + RTC_WAKE_MIN_AHEAD_MS);
  const wake = localDateTime(rtc);
  if (!wake) return 'rtcWakeMissing';
  return Math.abs(wake.getTime() - expected) > RTC_WAKE_TOLERANCE_MS ? 'rtcWakeDiffers' : null;
}

/** Reads the RTC a few seconds after a schedule change; a newer change starts the wait again. */
function scheduleRtcWakeCheck(nextWake) {
  if (rtcWakeTimer !== null) clearTimeout(rtcWakeTimer);
  rtcWakeTimer = null;
  if (!host || !wakeHelperInstalled) {
    showRtcWake(null);
    return;
  }
  rtcWakeTimer = setTimeout(() => {
    rtcWakeTimer = null;
    checkRtcWake(nextWake);
  }, RTC_CHECK_DELAY_MS);
}

async function checkRtcWake(nextWake) {
  try {
    const rtc = await invokeHost('get_rtc_wake');
    // The helper may have gone meanwhile; its wake then means nothing here.
    if (!wakeHelperInstalled) return showRtcWake(null);
    const wake = typeof rtc === 'string' ? rtc : null;
    showRtcWake({ wake, warning: rtcWakeWarning(wake, nextWake, new Date()) });
  } catch (error) {
    console.error('RTC wake error:', error);
  }
}

/** Draws the RTC line and its warning; null hides both. */
function showRtcWake(shown) {
  rtcWakeShown = shown;
  const info = document.getElementById('rtc-wake-info');
  const line = document.getElementById('rtc-wake-line');
  const warning = document.getElementById('rtc-wake-warning');
  if (!info || !line || !warning) return;
  const wake = shown ? localDateTime(shown.wake) : null;
  setText(
    line,
    wake ? t('rtcWake', { day: t('weekdays.abbr.' + WEEKDAYS_MAP[wake.getDay()]), time: shown.wake.slice(11, 16) }) : '',
  );
  setText(warning, shown && shown.warning ? t(shown.warning) : '');
  line.hidden = !wake;
  warning.hidden = !(shown && shown.warning);
  info.hidden = line.hidden && warning.hidden;
}

// ---------------------------------------------------------------------------
// Wake Helper
// ---------------------------------------------------------------------------

/**
 * Draws the installed or not-installed state of the Wake Helper box and
 * records it. Does nothing at all when one of its elements is missing.
 * @param {boolean} installed
 */
function updateWakeHelperUI(installed) {
  const dot = document.getElementById('helper-status-dot');
  const text = document.getElementById('helper-status-text');
  const button = document.getElementById('install-helper-btn');
  if (!dot || !text || !button) return;

  wakeHelperInstalled = installed === true;
  wakeHelperDrawn = true;
  dot.className = wakeHelperInstalled ? 'status-dot active' : 'status-dot inactive';
  setText(text, t(wakeHelperInstalled ? 'active' : 'notInstalled'));
  setText(button, t(wakeHelperInstalled ? 'uninstallHelper' : 'installHelper'));
  button.className = wakeHelperInstalled ? 'btn-helper-uninstall' : 'btn-helper-install';
}

function showWakeHelperNext(value) {
  const info = document.getElementById('wake-helper-info');
  const line = document.getElementById('wake-helper-next');
  if (!info || !line) return;
  wakeHelperNextWake = value;
  info.style.display = 'block';
  // The attribute tells the sheet that the line shows (one separator, not two).
  info.hidden = false;
  setText(line, t('nextWake', { value }));
}

function hideWakeHelperNext() {
  wakeHelperNextWake = null;
  const info = document.getElementById('wake-helper-info');
  if (info) {
    info.style.display = 'none';
    info.hidden = true;
  }
}

/**
 * After a language change: the Wake Helper box in the new language. Before
 * the host's first answer it still reads "checking"; a running operation
 * keeps its "installing" or "removing" text.
 */
function redrawWakeHelperTexts() {
  if (wakeHelperDrawn) updateWakeHelperUI(wakeHelperInstalled);
  const button = document.getElementById('install-helper-btn');
  if (wakeHelperBusyKey && button) setText(button, t(wakeHelperBusyKey));
  if (wakeHelperNextWake !== null) showWakeHelperNext(wakeHelperNextWake);
  if (rtcWakeShown !== null) showRtcWake(rtcWakeShown);
}

/**
 * Start-up: wires the helper button, reads the helper's state and, when it
 * is installed, sends the schedule and shows the helper's next wake.
 * @returns {Promise<void>}
 */
async function initWakeHelper() {
  const button = document.getElementById('install-helper-btn');
  if (button) {
    button.addEventListener('click', (event) => {
      // The settings panel stays open.
      event.stopPropagation();
      toggleWakeHelper();
    });
  }
  if (!host) {
    console.warn('Wake Helper: host bridge unavailable');
    return;
  }
  try {
    const installed = await invokeHost('is_wake_helper_installed');
    console.log('Wake Helper installed:', installed);
    updateWakeHelperUI(installed === true);
    if (installed !== true) return;

    // The sync ends with the next-wake line, read back from the host.
    await syncWakeSchedule();
  } catch (error) {
    console.error('Wake helper init error:', error);
  }
}

/**
 * Redraws the next-wake line from the helper's status: shown with the wake
 * the shared schedule holds, hidden when it holds none. Called after every
 * schedule sent while the helper is installed, so the line never lags the
 * RTC line beside it.
 * @returns {Promise<void>}
 */
async function refreshWakeHelperNext() {
  try {
    const status = await invokeHost('get_wake_helper_status');
    // The helper may have gone meanwhile.
    if (!wakeHelperInstalled) return;
    const next = status && typeof status === 'object' ? status.next_wake : null;
    if (typeof next === 'string' && next !== '') showWakeHelperNext(next);
    else hideWakeHelperNext();
  } catch (error) {
    console.error('Wake helper status error:', error);
  }
}

/** The installed state as the host reads it now; a failed query counts as not installed. */
async function readWakeHelperInstalled() {
  try {
    return (await invokeHost('is_wake_helper_installed')) === true;
  } catch (error) {
    console.error('Wake helper status error:', error);
    return false;
  }
}

/**
 * Installs the Wake Helper when the last drawn state says it is missing,
 * else removes it. The host asks for authentication; a refusal comes back
 * as an error, shown in a message in the Wake Helper box, and the real state
 * is read back.
 * @returns {Promise<void>}
 */
async function toggleWakeHelper() {
  console.log('toggleWakeHelper called');
  if (!host) {
    console.error('Wake Helper: host bridge unavailable');
    showPanelMessage(
      document.getElementById('wake-helper-message'),
      'hostUnavailable',
      {},
      document.getElementById('install-helper-btn'),
    );
    return;
  }
  const button = document.getElementById('install-helper-btn');
  if (!button) return;
  const message = document.getElementById('wake-helper-message');
  // A second press while one runs would start another privileged run.
  if (wakeHelperBusyKey) return;

  const wasInstalled = wakeHelperInstalled;
  wakeHelperBusyKey = wasInstalled ? 'removing' : 'installing';
  clearMessage(message);
  button.disabled = true;
  setText(button, t(wakeHelperBusyKey));

  try {
    if (wasInstalled) {
      console.log('Uninstalling wake helper...');
      await invokeHost('uninstall_wake_helper');
      updateWakeHelperUI(false);
      hideWakeHelperNext();
      showRtcWake(null);
    } else {
      console.log('Installing wake helper...');
      const result = await invokeHost('install_wake_helper');
      console.log('Install result:', result);
      updateWakeHelperUI(true);
      await syncWakeSchedule();
    }
  } catch (error) {
    console.error('Wake helper toggle error:', error);
    showPanelMessage(message, 'error', { value: errorText(error) }, button);
    const installed = await readWakeHelperInstalled();
    updateWakeHelperUI(installed);
    if (!installed) hideWakeHelperNext();
  } finally {
    wakeHelperBusyKey = null;
    button.disabled = false;
  }
}
