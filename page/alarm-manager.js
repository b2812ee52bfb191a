/**
 * AlarmManager: the alarm store. Owns the alarm list, keeps it in memory and
 * writes the whole list back through Storage after every change; owns the
 * record's schema with every default, each named by the reader it is for;
 * and announces every change with the window event "sunhollow-alarms-changed"
 * ({ reason }), which the list, the ringing, the next-alarm line, the wake
 * schedule and the backup listen to.
 *
 * The list keeps insertion order (after an import, the imported order); readers
 * that need time order get a sorted copy from getAlarms.
 */
const AlarmManager = (() => {
  const STORAGE_KEY = 'morrowset-alarms';
  const CHANGED_EVENT = 'sunhollow-alarms-changed';
  // Day codes by local weekday number, Sunday first.
  const DAY_CODES = ['so', 'mo', 'di', 'mi', 'do', 'fr', 'sa'];
  const TIME_PATTERN = /^([01]\d|2[0-3]):[0-5]\d$/;
  const REPEAT_TYPES = ['recurring', 'once'];
  /** The sound key of an alarm that plays the user's own file (`soundFile`). */
  const OWN_SOUND = 'own-sound';
  /** A copy's name in the host's sounds folder: the content's SHA-256 and an extension. */
  const SOUND_FILE_PATTERN = /^[0-9a-f]{64}\.[a-z0-9]{1,5}$/;
  /** The minutes after which an unanswered ring may stop; 'never' rings until answered. */
  const STOP_AFTER_CHOICES = Object.freeze([5, 10, 15, 30, 60]);
  const STOP_NEVER = 'never';
  /**
   * The longest label the editor takes, in characters; what the page shows in
   * a line of its own or sends to the host is cut to it too (cutLabel), so an
   * imported long label never costs the wake or the notification.
   */
  const LABEL_MAX_LENGTH = 100;

  function deepFreeze(value) {
    for (const inner of Object.values(value)) if (inner && typeof inner === 'object') deepFreeze(inner);
    return Object.freeze(value);
  }

  /**
   * Every default of the alarm record, in one place. They differ by reader,
   * on purpose: a new alarm in the editor, a record built by addAlarm from
   * what a caller (a script, a test, an older page) left out, and a stored
   * record read back with a field missing or not of its type.
   */
  const RECORD_DEFAULTS = deepFreeze({
    /** What the editor shows for a new alarm, and stores when nothing is changed. */
    newAlarm: {
      time: '07:00',
      label: '',
      repeatType: 'recurring',
      days: ['mo', 'di', 'mi', 'do', 'fr'],
      sound: 'gentle-rise',
      volume: 0.7,
      fadeEnabled: true,
      snoozeEnabled: true,
      snoozeMinutes: 9,
      soundFile: null,
      soundName: '',
      stopAfter: 'never',
    },
    /** What addAlarm fills in for a field the caller left out. */
    added: {
      time: '07:00',
      label: '',
      repeatType: 'recurring',
      days: ['mo', 'di', 'mi', 'do', 'fr'],
      volume: { start: 0.1, end: 1.0, duration: 30 },
      snoozeMinutes: 5,
    },
    /**
     * What the ringing and the editor take for a stored field that is missing
     * or not of its type. A record without a snooze setting offers none when
     * it rings; the editor shows such a record with snooze ticked, as a box
     * that is not unticked reads (editorValuesOf).
     */
    stored: {
      label: '',
      repeatType: 'recurring',
      sound: 'gentle-rise',
      volume: 0.7,
      fadeEnabled: true,
      snoozeOffered: false,
      snoozeMinutes: 9,
      // An own sound without a readable copy name rings with the fallback.
      soundFile: null,
      soundName: '',
      // Every record stored before the limit existed rings until answered.
      stopAfter: 'never',
      /** What rings when an alarm's own sound cannot be played. */
      ownSoundFallback: 'gentle-rise',
    },
    /** The rise the editor stores with fade-in on: from this volume, over these seconds. */
    fade: { startVolume: 0.1, seconds: 30 },
  });

  let alarms = [];

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function isMissing(value) {
    return value === undefined || value === null;
  }

  function isFiniteNumber(value) {
    return typeof value === 'number' && Number.isFinite(value);
  }

  /**
   * A record's fields as the page reads them: each one that is not of its
   * type counts as missing (undefined), so a hostile or damaged record (a
   * label that is an object, a volume that is a text) can never throw in a
   * reader. Never throws, whatever it is given.
   * @param {*} record
   * @returns {{id: *, time?: string, label?: string, enabled?: boolean,
   *   repeatType?: string, days?: string[], sound?: string, volume?: number,
   *   fadeEnabled?: boolean, snoozeEnabled?: boolean, snoozeMinutes?: number,
   *   skipUntil?: string, soundFile?: string, soundName?: string,
   *   stopAfter?: number|string}}
   */
  function readRecord(record) {
    if (!isObject(record)) return { id: undefined };
    const field = (name) => {
      try {
        return record[name];
      } catch (error) {
        return undefined;
      }
    };
    const out = { id: field('id') };
    const time = field('time');
    if (typeof time === 'string' && TIME_PATTERN.test(time)) out.time = time;
    const label = field('label');
    if (typeof label === 'string') out.label = label;
    const enabled = field('enabled');
    if (typeof enabled === 'boolean') out.enabled = enabled;
    const repeatType = field('repeatType');
    if (REPEAT_TYPES.includes(repeatType)) out.repeatType = repeatType;
    const days = field('days');
    if (Array.isArray(days)) out.days = days.filter((d) => typeof d === 'string');
    const sound = field('sound');
    if (typeof sound === 'string' && sound !== '') out.sound = sound;
    // A plain-number volume is the ringing volume itself; a record's is its end.
    const volume = field('volume');
    if (isFiniteNumber(volume)) out.volume = volume;
    else if (isObject(volume) && isFiniteNumber(volume.end)) out.volume = volume.end;
    const fade = field('fadeEnabled');
    if (typeof fade === 'boolean') out.fadeEnabled = fade;
    const snooze = field('snooze');
    if (isObject(snooze)) {
      if (typeof snooze.enabled === 'boolean') out.snoozeEnabled = snooze.enabled;
      // Zero or less would ring again at once, or never.
      if (isFiniteNumber(snooze.duration) && snooze.duration > 0) out.snoozeMinutes = snooze.duration;
    }
    const skipUntil = field('skipUntil');
    if (typeof skipUntil === 'string') out.skipUntil = skipUntil;
    // Only a name of the copy form reaches the sounds path.
    const soundFile = field('soundFile');
    if (typeof soundFile === 'string' && SOUND_FILE_PATTERN.test(soundFile)) out.soundFile = soundFile;
    const soundName = field('soundName');
    if (typeof soundName === 'string') out.soundName = soundName;
    const stopAfter = field('stopAfter');
    if (STOP_AFTER_CHOICES.includes(stopAfter) || stopAfter === STOP_NEVER) out.stopAfter = stopAfter;
    return out;
  }

  /**
   * How a record rings: sound (with its copy and original name for an own
   * sound), volume, fade, whether snooze is offered and for how many minutes,
   * the label (empty when it has none), and after how many minutes an
   * unanswered ring stops (`stopAfterMinutes`, null for never).
   * @param {*} record
   */
  function ringSettingsOf(record) {
    const r = readRecord(record);
    const d = RECORD_DEFAULTS.stored;
    return {
      label: r.label !== undefined ? r.label : d.label,
      sound: r.sound !== undefined ? r.sound : d.sound,
      volume: r.volume !== undefined ? r.volume : d.volume,
      fadeEnabled: r.fadeEnabled !== undefined ? r.fadeEnabled : d.fadeEnabled,
      snoozeOffered: r.snoozeEnabled !== undefined ? r.snoozeEnabled : d.snoozeOffered,
      snoozeMinutes: r.snoozeMinutes !== undefined ? r.snoozeMinutes : d.snoozeMinutes,
      soundFile: r.soundFile !== undefined ? r.soundFile : d.soundFile,
      soundName: r.soundName !== undefined ? r.soundName : d.soundName,
      stopAfter: r.stopAfter !== undefined ? r.stopAfter : d.stopAfter,
      stopAfterMinutes: typeof r.stopAfter === 'number' ? r.stopAfter : null,
    };
  }

  /**
   * What the editor shows for a stored record: its fields, and for a missing
   * one what the ringing would do, except that snooze shows ticked unless the
   * record says it is off.
   * @param {*} record
   */
  function editorValuesOf(record) {
    const r = readRecord(record);
    const ring = ringSettingsOf(record);
    return {
      time: r.time !== undefined ? r.time : '',
      label: ring.label,
      repeatType: r.repeatType !== undefined ? r.repeatType : RECORD_DEFAULTS.stored.repeatType,
      days: r.days !== undefined ? r.days : [],
      sound: ring.sound,
      volume: ring.volume,
      fadeEnabled: ring.fadeEnabled,
      snoozeEnabled: r.snoozeEnabled !== false,
      snoozeMinutes: ring.snoozeMinutes,
      soundFile: ring.soundFile,
      soundName: ring.soundName,
      stopAfter: ring.stopAfter,
    };
  }

  /**
   * A label cut to LABEL_MAX_LENGTH whole characters (a pair of surrogates
   * stays whole); anything but a text gives ''.
   * @param {*} label
   * @returns {string}
   */
  function cutLabel(label) {
    if (typeof label !== 'string') return '';
    const characters = Array.from(label);
    return characters.length > LABEL_MAX_LENGTH ? characters.slice(0, LABEL_MAX_LENGTH).join('') : label;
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

  /**
   * Stores the list and announces the change. The event goes out after the
   * list is stored, and a listener that throws cannot undo or stop the change.
   * @param {string} reason what changed: "add", "update", "delete", "repair",
   *   "skip", "clear" or "import"
   */
  function save(reason) {
    revision += 1;
    Storage.set(STORAGE_KEY, alarms);
    if (typeof window === 'undefined' || typeof window.dispatchEvent !== 'function') return;
    try {
      window.dispatchEvent(new CustomEvent(CHANGED_EVENT, { detail: { reason } }));
    } catch (error) {
      console.error('Alarms changed event error:', error);
    }
  }

  /** The list in list order, as stored: a new array holding the records themselves. */
  function getList() {
    return alarms.slice();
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

    const d = RECORD_DEFAULTS.added;

    const record = {
      id: generateId(hasId),
      time: isMissing(input.time) || input.time === '' ? d.time : input.time,
      label: isMissing(input.label) ? d.label : input.label,
      enabled: input.enabled !== false,
      repeatType: isMissing(input.repeatType) || input.repeatType === '' ? d.repeatType : input.repeatType,
      days: isMissing(input.days) ? d.days.slice() : Array.isArray(input.days) ? input.days.slice() : input.days,
      sound: input.sound,
      volume: {
        start: isMissing(volume.start) ? d.volume.start : volume.start,
        end: isMissing(volume.end) ? d.volume.end : volume.end,
        duration: isMissing(volume.duration) ? d.volume.duration : volume.duration,
      },
      snooze: {
        enabled: snooze.enabled !== false,
        duration:
          typeof snoozeMinutes === 'number' && !Number.isNaN(snoozeMinutes) && snoozeMinutes !== 0
            ? snoozeMinutes
            : d.snoozeMinutes,
      },
    };
    if (input.fadeEnabled !== undefined) record.fadeEnabled = input.fadeEnabled;
    // Fields of later features are stored only when given, as the caller gave them.
    for (const name of ['soundFile', 'soundName', 'stopAfter']) {
      if (!isMissing(input[name])) record[name] = input[name];
    }
    record.createdAt = new Date(now).toISOString();

    alarms.push(record);
    save('add');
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
        : RECORD_DEFAULTS.added.repeatType;
    // The id is the record's identity; an update cannot move it to another one.
    merged.id = old.id;
    merged.updatedAt = new Date().toISOString();

    alarms[index] = merged;
    save('update');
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
    save('delete');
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
    save('delete');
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
    save('repair');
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
    save('skip');
    return updated;
  }

  /** Empties the list and stores the empty list. */
  function clearAllAlarms() {
    alarms = [];
    save('clear');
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
      save('import');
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
    hasStoredList,
    getList,
    readRecord,
    ringSettingsOf,
    editorValuesOf,
    cutLabel,
    LABEL_MAX_LENGTH,
    RECORD_DEFAULTS,
    CHANGED_EVENT,
    OWN_SOUND,
    STOP_AFTER_CHOICES,
  };
})();
