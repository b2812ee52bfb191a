/**
 * AlarmManager: owns the alarm list, keeps it in memory and writes the whole
 * list back through Storage after every change.
 *
 * The list keeps insertion order (after an import, the imported order); readers
 * that need time order get a sorted copy from getAlarms.
 */
const AlarmManager = (() => {
  const STORAGE_KEY = 'morrowset-alarms';
  // Day codes by local weekday number, Sunday first.
  const DAY_CODES = ['so', 'mo', 'di', 'mi', 'do', 'fr', 'sa'];
  const DEFAULT_DAYS = ['mo', 'di', 'mi', 'do', 'fr'];
  const TIME_PATTERN = /^([01]\d|2[0-3]):[0-5]\d$/;

  let alarms = [];

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function isMissing(value) {
    return value === undefined || value === null;
  }

  /**
   * Whether a record has what the tick, the next-alarm search and the list read:
   * `time` as HH:MM text, `days` as a list of texts and `enabled` as a boolean.
   * Stored or imported records are taken as they are, so readers skip the ones
   * that fail this instead of tripping over them.
   * @param {*} record
   * @returns {boolean}
   */
  function isUsable(record) {
    return (
      isObject(record) &&
      typeof record.time === 'string' &&
      TIME_PATTERN.test(record.time) &&
      Array.isArray(record.days) &&
      record.days.every((d) => typeof d === 'string') &&
      typeof record.enabled === 'boolean'
    );
  }

  function load() {
    const stored = Storage.get(STORAGE_KEY);
    // Only objects can be records; anything else in the stored array would make
    // every reader fail, and a non-array value is no list at all.
    alarms = Array.isArray(stored) ? stored.filter(isObject) : [];
  }

  let saveListener = null;

  function save() {
    Storage.set(STORAGE_KEY, alarms);
    if (saveListener) saveListener(alarms);
  }

  /** Calls `listener(list)` after every save (the alarm backup); null removes it. */
  function onSave(listener) {
    saveListener = typeof listener === 'function' ? listener : null;
  }

  /** Whether storage holds a readable alarm list; an empty list counts. */
  function hasStoredList() {
    return Array.isArray(Storage.get(STORAGE_KEY));
  }

  function generateId(taken) {
    let id;
    do {
      id = 'alarm-' + Date.now() + '-' + Math.random().toString(36).slice(2, 11);
    } while (taken(id));
    return id;
  }

  function hasId(id) {
    return alarms.some((a) => a.id === id);
  }

  function indexOf(id) {
    return alarms.findIndex((a) => a.id === id);
  }

  function timeKey(record) {
    // Records without a readable time sort after every real time.
    return typeof record.time === 'string' ? record.time : '\uffff';
  }

  // Array.prototype.sort is stable, so equal times keep list order.
  function byTime(list) {
    return list.slice().sort((a, b) => {
      const ka = timeKey(a);
      const kb = timeKey(b);
      return ka < kb ? -1 : ka > kb ? 1 : 0;
    });
  }

  function pad2(n) {
    return String(n).padStart(2, '0');
  }

  /**
   * All alarms ordered by time, equal times in list order. Reloads from storage
   * first while the in-memory list is empty.
   * @returns {object[]} a new list holding the records themselves
   */
  function getAlarms() {
    if (alarms.length === 0) load();
    return byTime(alarms);
  }

  /**
   * @param {string} id
   * @returns {object|undefined} the record with this id
   */
  function getAlarm(id) {
    return alarms.find((a) => a.id === id);
  }

  /**
   * Builds a full record from the given fields (all optional), appends it and
   * stores the list.
   * @param {object} data
   * @returns {object} the new record
   */
  function addAlarm(data = {}) {
    const input = isObject(data) ? data : {};
    const now = Date.now();
    const volumeIn = input.volume;
    // A plain-number volume is the ringing volume itself, as readers take it.
    const volume = isObject(volumeIn) ? volumeIn : typeof volumeIn === 'number' ? { end: volumeIn } : {};
    const snooze = isObject(input.snooze) ? input.snooze : {};
    const snoozeMinutes = snooze.duration;

    const record = {
      id: generateId(hasId),
      time: isMissing(input.time) || input.time === '' ? '07:00' : input.time,
      label: isMissing(input.label) ? '' : input.label,
      enabled: input.enabled !== false,
      repeatType: isMissing(input.repeatType) || input.repeatType === '' ? 'recurring' : input.repeatType,
      days: isMissing(input.days) ? DEFAULT_DAYS.slice() : Array.isArray(input.days) ? input.days.slice() : input.days,
      sound: input.sound,
      volume: {
        start: isMissing(volume.start) ? 0.1 : volume.start,
        end: isMissing(volume.end) ? 1.0 : volume.end,
        duration: isMissing(volume.duration) ? 30 : volume.duration,
      },
      snooze: {
        enabled: snooze.enabled !== false,
        duration:
          typeof snoozeMinutes === 'number' && !Number.isNaN(snoozeMinutes) && snoozeMinutes !== 0 ? snoozeMinutes : 5,
      },
    };
    if (input.fadeEnabled !== undefined) record.fadeEnabled = input.fadeEnabled;
    record.createdAt = new Date(now).toISOString();

    alarms.push(record);
    save();
    return record;
  }

  function mergeFields(oldValue, newValue) {
    if (!isObject(newValue)) return newValue;
    return Object.assign({}, isObject(oldValue) ? oldValue : {}, newValue);
  }

  /**
   * Merges the updates into the record (volume and snooze field by field) and
   * stores the list. The record keeps its place and its id.
   * @param {string} id
   * @param {object} updates
   * @returns {object|null} the new record object, or null for an unknown id
   */
  function updateAlarm(id, updates = {}) {
    const index = indexOf(id);
    if (index === -1) return null;
    const old = alarms[index];
    const changes = isObject(updates) ? updates : {};

    const merged = Object.assign({}, old, changes);
    if (changes.volume !== undefined) merged.volume = mergeFields(old.volume, changes.volume);
    if (changes.snooze !== undefined) merged.snooze = mergeFields(old.snooze, changes.snooze);
    merged.repeatType = changes.repeatType
      ? changes.repeatType
      : old.repeatType
        ? old.repeatType
        : 'recurring';
    // The id is the record's identity; an update cannot move it to another one.
    merged.id = old.id;
    merged.updatedAt = new Date().toISOString();

    alarms[index] = merged;
    save();
    return merged;
  }

  /**
   * @param {string} id
   * @returns {boolean} false when no record has the id
   */
  function deleteAlarm(id) {
    const index = indexOf(id);
    if (index === -1) return false;
    alarms.splice(index, 1);
    save();
    return true;
  }

  /**
   * Switches the record on or off.
   * @param {string} id
   * @returns {object|null}
   */
  function toggleAlarm(id) {
    const record = getAlarm(id);
    if (!record) return null;
    return updateAlarm(id, { enabled: !record.enabled });
  }

  /**
   * The alarm that rings next: among enabled usable alarms with a day, the
   * earliest later today, else the earliest on the first of the next seven days
   * that has one. A time equal to the current minute is not later.
   * @returns {object|null}
   */
  function getNextAlarm() {
    const now = new Date();
    const today = now.getDay();
    const currentMinute = pad2(now.getHours()) + ':' + pad2(now.getMinutes());

    // An alarm whose days hold no real day code never rings, so it is never next.
    const candidates = byTime(
      alarms.filter((a) => isUsable(a) && a.enabled && a.days.some((d) => DAY_CODES.includes(d))),
    );
    if (candidates.length === 0) return null;

    const todayCode = DAY_CODES[today];
    const later = candidates.find((a) => a.days.includes(todayCode) && a.time > currentMinute);
    if (later) return later;

    for (let i = 1; i <= 7; i++) {
      const code = DAY_CODES[(today + i) % 7];
      const found = candidates.find((a) => a.days.includes(code));
      if (found) return found;
    }
    return null;
  }

  /** Empties the list and stores the empty list. */
  function clearAllAlarms() {
    alarms = [];
    save();
  }

  /**
   * @returns {string} the list as JSON text indented by two spaces
   */
  function exportAlarms() {
    return JSON.stringify(alarms, null, 2);
  }

  /**
   * Replaces the whole list with the records in a JSON array text. Records
   * without an id (or with one already taken earlier in the array) get a fresh id.
   * @param {string} text
   * @returns {boolean} false, with the list unchanged, for text that is not such an array
   */
  function importAlarms(text) {
    try {
      const data = JSON.parse(text);
      // Elements that are not objects cannot be records or carry an id.
      if (!Array.isArray(data) || !data.every(isObject)) throw new Error('Invalid format');
      const seen = new Set();
      for (const record of data) {
        // A shared id would make edits and deletions hit the wrong alarm.
        if (typeof record.id !== 'string' || record.id === '' || seen.has(record.id)) {
          record.id = generateId((id) => seen.has(id) || data.some((r) => r.id === id));
        }
        seen.add(record.id);
      }
      alarms = data;
      save();
      return true;
    } catch (e) {
      console.error('Import failed:', e);
      return false;
    }
  }

  load();

  return {
    getAlarms,
    getAlarm,
    addAlarm,
    updateAlarm,
    deleteAlarm,
    toggleAlarm,
    getNextAlarm,
    clearAllAlarms,
    exportAlarms,
    importAlarms,
    isUsable,
    onSave,
    hasStoredList,
  };
})();
