/**
 * Storage: structured values in the web view's local storage.
 *
 * Every key is stored under the prefix "morrowset-", every value as JSON text.
 * No operation throws: a storage that is switched off, full or holding broken
 * text answers false, null or an empty list and the problem is logged.
 *
 * Idle costs nothing on disk: every write to local storage ends in a database
 * commit with a flush, so the availability test runs once and again only after
 * a failure, and a value is read from the backend only when it may have changed
 * since this module last saw it.
 */
const Storage = (() => {
  const PREFIX = 'morrowset-';
  const TEST_KEY = '__storage_test__';
  const AVAILABLE_BYTES = 5 * 1024 * 1024;
  const UNITS = ['Bytes', 'KB', 'MB'];

  /** The last test's result while it holds; null until the next test. */
  let available = null;
  /**
   * The stored text (or null for none) of each prefixed key as last read or
   * written here. The module owns these keys, so only its own writes, another
   * page of the origin (the "storage" event) or a failing backend change them.
   */
  const known = new Map();

  // Reached anew on every call: a browser with storage switched off throws on the
  // property access itself, not only on use.
  function backend() {
    return window.localStorage;
  }

  // After any failure nothing known is trusted: the next operation tests again
  // and reads afresh.
  function forget() {
    available = null;
    known.clear();
  }

  function probe() {
    try {
      const store = backend();
      store.setItem(TEST_KEY, TEST_KEY);
      store.removeItem(TEST_KEY);
      return true;
    } catch (e) {
      return false;
    }
  }

  /**
   * Whether local storage works: the first call writes and removes a test key
   * and the answer is kept; a failed test, or a failure of any later storage
   * operation, makes the next call test again.
   * @returns {boolean}
   */
  function isAvailable() {
    if (available === true) return true;
    available = probe();
    if (!available) known.clear();
    return available;
  }

  // Runs a backend operation; a throw drops what is known before it goes on up.
  function guarded(operation) {
    try {
      return operation();
    } catch (e) {
      forget();
      throw e;
    }
  }

  // The stored text of a prefixed key, from the backend only when not known.
  function storedText(fullKey) {
    if (known.has(fullKey)) return known.get(fullKey);
    const text = guarded(() => backend().getItem(fullKey));
    known.set(fullKey, text);
    return text;
  }

  // Another page of the origin changed the storage: the event names the key, or
  // none when the whole storage was cleared.
  window.addEventListener('storage', (event) => {
    if (event.key === null || event.key === undefined) known.clear();
    else known.delete(event.key);
  });

  // Every key of the backend that carries our prefix, collected before any removal
  // so that removing does not shift the indices being walked.
  function prefixedKeys(store) {
    const found = [];
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i);
      if (key !== null && key.startsWith(PREFIX)) found.push(key);
    }
    return found;
  }

  /**
   * Stores the JSON text of a value under "morrowset-" + key.
   * @param {string} key
   * @param {*} value any value JSON can encode
   * @returns {boolean} true when stored
   */
  function set(key, value) {
    if (!isAvailable()) {
      console.warn('LocalStorage is unavailable');
      return false;
    }
    try {
      const text = JSON.stringify(value);
      // JSON.stringify answers undefined for undefined and functions; storing that
      // would write the text "undefined", which no later get could read back.
      if (text === undefined) throw new TypeError('Value cannot be encoded as JSON');
      guarded(() => backend().setItem(PREFIX + key, text));
      known.set(PREFIX + key, text);
      return true;
    } catch (e) {
      console.error('Save error:', e);
      return false;
    }
  }

  /**
   * Reads and decodes the value stored under "morrowset-" + key.
   * @param {string} key
   * @returns {*} the value, or null when missing, empty, unreadable or unavailable
   */
  function get(key) {
    if (!isAvailable()) {
      console.warn('LocalStorage is unavailable');
      return null;
    }
    try {
      const text = storedText(PREFIX + key);
      if (text === null || text === '') return null;
      return JSON.parse(text);
    } catch (e) {
      console.error('Load error:', e);
      return null;
    }
  }

  /**
   * Removes the value stored under "morrowset-" + key.
   * @param {string} key
   * @returns {boolean}
   */
  function remove(key) {
    if (!isAvailable()) return false;
    try {
      guarded(() => backend().removeItem(PREFIX + key));
      known.set(PREFIX + key, null);
      return true;
    } catch (e) {
      console.error('Delete error:', e);
      return false;
    }
  }

  /**
   * Removes every prefixed key; keys of other owners stay.
   * @returns {boolean}
   */
  function clear() {
    if (!isAvailable()) return false;
    try {
      guarded(() => {
        const store = backend();
        for (const key of prefixedKeys(store)) store.removeItem(key);
      });
      known.clear();
      return true;
    } catch (e) {
      console.error('Delete error:', e);
      return false;
    }
  }

  /**
   * The stored keys, each without its leading prefix.
   * @returns {string[]}
   */
  function keys() {
    if (!isAvailable()) return [];
    try {
      return guarded(() => prefixedKeys(backend())).map((key) => key.slice(PREFIX.length));
    } catch (e) {
      return [];
    }
  }

  /**
   * Formats a byte count: "0 Bytes", "100 Bytes", "1.5 KB", "1.95 KB", "1 MB".
   * @param {number} bytes
   * @returns {string}
   */
  function formatBytes(bytes) {
    if (bytes === 0) return '0 Bytes';
    const i = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
    const value = parseFloat((bytes / Math.pow(1024, i)).toFixed(2));
    return value + ' ' + UNITS[i];
  }

  /**
   * Space taken by the prefixed values (two bytes per UTF-16 code unit).
   * @returns {{used: number, usedFormatted?: string, available: number, availableFormatted?: string}}
   */
  function getUsage() {
    if (!isAvailable()) return { used: 0, available: 0 };
    try {
      const used = guarded(() => {
        const store = backend();
        let sum = 0;
        for (const key of prefixedKeys(store)) {
          const value = store.getItem(key);
          if (value !== null) sum += value.length * 2;
        }
        return sum;
      });
      return {
        used,
        usedFormatted: formatBytes(used),
        available: AVAILABLE_BYTES,
        availableFormatted: '5 MB',
      };
    } catch (e) {
      return { used: 0, available: 0 };
    }
  }

  return { isAvailable, set, get, remove, clear, keys, getUsage };
})();
