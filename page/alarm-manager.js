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

  /**
   * Counts every load and save: whoever keeps something worked out from the
   * list (the alarm check's quiet span) sees from it that the list may have
   * changed since.
   */
  let revision = 0;

  function load() {
    const stored = Storage.get(STORAGE_KEY);
    // Only objects can be records; anything else in the stored array would make
    // every reader fail, and a non-array value is no list at all.
    alarms = Array.isArray(stored) ? stored.filter(isObject) : [];
    revision += 1;
  }

  let saveListener = null;

  function save() {
    revision += 1;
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

  /** @returns {number} a count that changes whenever the list may have changed */
  function getRevision() {
    return revision;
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
   * Removes this very record, found by identity rather than by id: a record
   * read from storage may have no id, or one that another record shares.
   * @param {object} record one of the records getAlarms returned
   * @returns {boolean} false when the list no longer holds it
   */
  function removeRecord(record) {
    const index = alarms.indexOf(record);
    if (index === -1) return false;
    alarms.splice(index, 1);
    save();
    return true;
  }

  /**
   * Gives this very record (found by identity) a fresh id of its own and
   * stores the list, so that id-based changes reach it and no other record:
   * a record read from storage may have no id, or one another record shares.
   * @param {object} record one of the records getAlarms returned
   * @returns {string|null} the new id, or null when the list no longer holds it
   */
  function assignFreshId(record) {
    const index = alarms.indexOf(record);
    if (index === -1) return null;
    // In place: whoever holds the record (the list's items) keeps holding it.
    record.id = generateId(hasId);
    save();
    return record.id;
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

  // The local date-time naming one occurrence of an alarm: YYYY-MM-DDTHH:MM.
  const OCCURRENCE_PATTERN = /^(\d{4})-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d$/;

  function dateText(date) {
    return String(date.getFullYear()).padStart(4, '0') + '-' + pad2(date.getMonth() + 1) + '-' + pad2(date.getDate());
  }

  /** The name of the current minute, as occurrences are named. */
  function minuteText(now) {
    return dateText(now) + 'T' + pad2(now.getHours()) + ':' + pad2(now.getMinutes());
  }

  /**
   * The record's skipped occurrence: its `skipUntil` when that names a real
   * local date-time YYYY-MM-DDTHH:MM, else null (anything else is ignored).
   * @param {object} record
   * @returns {string|null}
   */
  function skipUntilOf(record) {
    if (!isObject(record) || typeof record.skipUntil !== 'string') return null;
    const match = OCCURRENCE_PATTERN.exec(record.skipUntil);
    if (!match) return null;
    const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
    // 31 February and the like are no date at all.
    const date = new Date(year, month - 1, day, 12);
    if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
    return record.skipUntil;
  }

  /**
   * The skip that still lies ahead (its occurrence not yet past), with the
   * skipped occurrence's day code; null when there is none.
   * @param {object} record
   * @param {Date} [now]
   * @returns {{text: string, day: string}|null}
   */
  function pendingSkip(record, now = new Date()) {
    const skip = skipUntilOf(record);
    if (skip === null || skip < minuteText(now)) return null;
    const day = new Date(Number(skip.slice(0, 4)), Number(skip.slice(5, 7)) - 1, Number(skip.slice(8, 10)), 12);
    return { text: skip, day: DAY_CODES[day.getDay()] };
  }

  /**
   * Whether the occurrence on local `date` at the record's time is skipped:
   * occurrences at or before `skipUntil` do not ring.
   * @param {object} record
   * @param {Date} date any instant of the occurrence's local day
   * @returns {boolean}
   */
  function isSkipped(record, date) {
    const skip = skipUntilOf(record);
    return skip !== null && isUsable(record) && dateText(date) + 'T' + record.time <= skip;
  }

  /**
   * The record's next occurrence that rings: strictly later than the current
   * minute of `now`, on one of its days, and not skipped. Null for a disabled
   * or unusable record and for one whose days hold no real day code.
   * @param {object} record
   * @param {Date} [now]
   * @returns {{text: string, days: number, day: string}|null} the occurrence's
   *   name YYYY-MM-DDTHH:MM, how many days from today it lies, its day code
   */
  function nextOccurrence(record, now = new Date()) {
    if (!isUsable(record) || !record.enabled || !record.days.some((d) => DAY_CODES.includes(d))) return null;
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 12);
    let after = minuteText(now);
    let first = 0;
    const skip = skipUntilOf(record);
    if (skip !== null && skip > after) {
      // The search starts on the skipped day, however far ahead it lies.
      after = skip;
      const skipDay = new Date(Number(skip.slice(0, 4)), Number(skip.slice(5, 7)) - 1, Number(skip.slice(8, 10)), 12);
      first = Math.round((skipDay - today) / 86400000);
    }
    // Noon keeps the day arithmetic clear of the clock changes.
    for (let offset = first; offset <= first + 7; offset++) {
      const day = new Date(today.getFullYear(), today.getMonth(), today.getDate() + offset, 12);
      const code = DAY_CODES[day.getDay()];
      if (!record.days.includes(code)) continue;
      const text = dateText(day) + 'T' + record.time;
      if (text > after) return { text, days: offset, day: code };
    }
    return null;
  }

  /**
   * The alarm that rings next: the enabled usable alarm whose next occurrence
   * that rings (skipped ones left out) comes first; equal occurrences go by
   * list order. A time equal to the current minute is not later.
   * @returns {object|null}
   */
  function getNextAlarm() {
    const now = new Date();
    let next = null;
    let nextText = null;
    for (const record of byTime(alarms)) {
      const occurrence = nextOccurrence(record, now);
      if (occurrence && (nextText === null || occurrence.text < nextText)) {
        next = record;
        nextText = occurrence.text;
      }
    }
    return next;
  }

  /**
   * Skips the next occurrence of a recurring alarm, or, when one is skipped
   * and still ahead, undoes the skip.
   * @param {string} id
   * @returns {object|null} the updated record; null when there is no such
   *   recurring alarm or it has no occurrence to skip
   */
  function toggleSkipNext(id) {
    const index = indexOf(id);
    if (index === -1) return null;
    const record = alarms[index];
    if (record.repeatType === 'once') return null;
    const now = new Date();
    const updated = Object.assign({}, record, { updatedAt: now.toISOString() });
    if (pendingSkip(record, now) !== null) {
      delete updated.skipUntil;
    } else {
      const unskipped = Object.assign({}, record);
      delete unskipped.skipUntil;
      const occurrence = nextOccurrence(unskipped, now);
      if (!occurrence) return null;
      updated.skipUntil = occurrence.text;
    }
    alarms[index] = updated;
    save();
    return updated;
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
      // Every id the array holds, looked up in a set: a fresh id must not take
      // one a later record carries, and a scan of the array per fresh id made
      // a large import quadratic.
      const held = new Set(data.map((r) => r.id));
      const seen = new Set();
      for (const record of data) {
        // A shared id would make edits and deletions hit the wrong alarm.
        if (typeof record.id !== 'string' || record.id === '' || seen.has(record.id)) {
          record.id = generateId((id) => seen.has(id) || held.has(id));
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
    getRevision,
    getAlarm,
    addAlarm,
    updateAlarm,
    deleteAlarm,
    removeRecord,
    assignFreshId,
    toggleAlarm,
    getNextAlarm,
    nextOccurrence,
    isSkipped,
    skipUntilOf,
    pendingSkip,
    toggleSkipNext,
    clearAllAlarms,
    exportAlarms,
    importAlarms,
    isUsable,
    onSave,
    hasStoredList,
  };
})();
