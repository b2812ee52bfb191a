/*
 * The alarm backup: a second copy of the alarm list that the host keeps in a
 * file outside the web view. Local storage can lose its last writes when the
 * whole program is killed, or come back empty when its database is damaged;
 * the copy lets the page bring the alarms back and say so in one line.
 *
 * The list in local storage stays as it is; the copy only restores it.
 */
'use strict';

/**
 * Hands the saved list to the host, after every change of the list; a
 * failure is logged and never stops the change itself.
 * @param {object[]} alarms the list as just stored
 */
function saveAlarmBackup(alarms) {
  if (!host) return;
  try {
    invokeHost('save_alarm_backup', { text: JSON.stringify(alarms) }).catch((error) =>
      console.error('Save alarm backup error:', error),
    );
  } catch (error) {
    console.error('Save alarm backup error:', error);
  }
}

/**
 * The records in a backup text, or null when the text holds no alarm. Only
 * objects can be records: anything else in the array is left out, as loading
 * the list does, rather than failing the import of the alarms beside it.
 */
function alarmsInBackup(text) {
  if (typeof text !== 'string') return null;
  try {
    const parsed = JSON.parse(text);
    if (!Array.isArray(parsed)) return null;
    const list = parsed.filter((r) => r !== null && typeof r === 'object' && !Array.isArray(r));
    return list.some(isUsableAlarm) ? list : null;
  } catch (error) {
    return null;
  }
}

/**
 * Start-up: when local storage holds no readable alarm list but the backup holds
 * alarms, puts them back, redraws the views and shows the notice.
 * @returns {Promise<boolean>} whether the alarms were restored
 */
function restoreAlarmsFromBackup() {
  if (!host || AlarmManager.hasStoredList()) return Promise.resolve(false);
  return invokeHost('load_alarm_backup')
    .then((text) => {
      const list = alarmsInBackup(text);
      // An alarm saved while the backup was read is newer than the backup.
      if (!list || AlarmManager.hasStoredList()) return false;
      // The import announces the change: the views redraw themselves.
      if (!AlarmManager.importAlarms(JSON.stringify(list))) return false;
      console.log('Alarms restored from backup:', list.length);
      showBackupNotice();
      return true;
    })
    .catch((error) => {
      console.error('Restore alarm backup error:', error);
      return false;
    });
}

/** Shows the one-line notice until it is clicked. */
function showBackupNotice() {
  const notice = document.getElementById('backup-notice');
  if (!notice) return;
  setClass(notice, 'hidden', false);
  notice.addEventListener('click', () => setClass(notice, 'hidden', true), { once: true });
}

window.addEventListener(AlarmManager.CHANGED_EVENT, () => saveAlarmBackup(AlarmManager.getList()));
