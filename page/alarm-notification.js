/*
 * The ringing alarm's desktop notification: shown beside the window when a ring
 * starts, for a locked screen or a desktop that refuses to raise the window, and
 * closed when the ring ends. Its Snooze and Stop buttons do what the notice's
 * buttons do.
 */
'use strict';

/** The host event a press of one of the notification's buttons arrives as. */
const NOTIFICATION_ACTION_EVENT = 'sunhollow-notification-action';

/** Whether a notification was asked for and not closed since. */
let alarmNotificationOpen = false;

/**
 * Shows the notification for the alarm that starts ringing; a notification
 * still open is replaced. Failures are logged: the window and the sound ring
 * without it.
 * @param {object} alarm the ringing alarm record
 */
function showAlarmNotification(alarm) {
  if (!host) return;
  alarmNotificationOpen = true;
  // Cut as everywhere a label leaves the page, so an imported long label stays a line.
  const label = AlarmManager.cutLabel(AlarmManager.ringSettingsOf(alarm).label) || t('alarm');
  invokeHost('show_alarm_notification', {
    title: t('alarmRinging'),
    body: t('alarmNotification.body', { time: String(alarm.time), label }),
    snooze: snoozeOffered(alarm),
    snoozeLabel: t('snooze'),
    stopLabel: t('stop'),
  }).catch((error) => console.error('Show alarm notification error:', error));
}

/** Closes the notification when the ring ends, by whichever path. */
function closeAlarmNotification() {
  if (!host || !alarmNotificationOpen) return;
  alarmNotificationOpen = false;
  invokeHost('close_alarm_notification').catch((error) =>
    console.error('Close alarm notification error:', error),
  );
}

/** A press of the notification's Snooze or Stop; nothing once the ring is over. */
function onAlarmNotificationAction(action) {
  if (!currentlyRingingAlarm) return;
  if (action === 'stop') {
    dismissAlarm();
  } else if (action === 'snooze' && snoozeOffered(currentlyRingingAlarm)) {
    snoozeAlarm();
  }
}

/** Start-up: listens for the notification's button presses. */
function listenForAlarmNotificationActions() {
  if (!host || !host.event || typeof host.event.listen !== 'function') return;
  const onAction = (event) => onAlarmNotificationAction(event.payload);
  new Promise((resolve) => resolve(host.event.listen(NOTIFICATION_ACTION_EVENT, onAction))).catch(
    (error) => console.error('Notification action listener error:', error),
  );
}
