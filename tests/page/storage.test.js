'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPageEnv, plain } = require('./support/page-env');

function storageEnv(options = {}) {
  const env = createPageEnv({ scripts: ['storage'], ...options });
  return { env, Storage: env.get('Storage'), local: env.window.localStorage };
}

// A stand-in for a browser's local storage with some operations refused.
function refusingStore(refuse) {
  const data = new Map();
  const check = (op, key) => {
    if (refuse(op, key)) throw new Error(`refused ${op}`);
  };
  return {
    data,
    get length() {
      return data.size;
    },
    key: (i) => [...data.keys()][i] ?? null,
    getItem: (k) => (check('get', k), data.has(k) ? data.get(k) : null),
    setItem: (k, v) => (check('set', k), data.set(k, String(v))),
    removeItem: (k) => (check('remove', k), data.delete(k)),
  };
}

// Records every call the page makes on the window's real local storage.
function recordBackend(window) {
  const calls = [];
  const proto = window.Storage.prototype;
  for (const name of ['getItem', 'setItem', 'removeItem']) {
    const original = proto[name];
    proto[name] = function (...args) {
      calls.push([name, args[0]]);
      return original.apply(this, args);
    };
  }
  return calls;
}

test('the availability test runs once and again after any failure, the answers unchanged', () => {
  let refuseWrites = false;
  const store = refusingStore((op, key) => refuseWrites && op === 'set' && key !== 'free');
  let probes = 0;
  const setItem = store.setItem;
  store.setItem = (k, v) => {
    if (k === '__storage_test__') probes += 1;
    return setItem(k, v);
  };
  const env = createPageEnv({
    scripts: ['storage'],
    beforeScripts(window) {
      Object.defineProperty(window, 'localStorage', { configurable: true, get: () => store });
    },
  });
  const Storage = env.get('Storage');
  for (let i = 0; i < 20; i++) {
    assert.equal(Storage.set('k', i), true);
    assert.equal(Storage.get('k'), i);
  }
  assert.equal(Storage.isAvailable(), true);
  assert.deepEqual(plain(Storage.keys()), ['k']);
  assert.equal(probes, 1, 'tested once for all of them');

  // Writes start failing: the failure is reported as before and the next
  // operation tests again, which now fails too, until writes work again.
  refuseWrites = true;
  assert.equal(Storage.set('k', 'new'), false);
  assert.match(env.logsOf('error')[0], /^Save error: refused set$/);
  assert.equal(Storage.get('k'), null);
  assert.equal(Storage.isAvailable(), false);
  assert.equal(Storage.set('k', 'new'), false);
  assert.equal(probes, 4);
  assert.deepEqual(env.logsOf('warn'), ['LocalStorage is unavailable', 'LocalStorage is unavailable']);

  refuseWrites = false;
  assert.equal(Storage.get('k'), 19, 'the refused write changed nothing');
  assert.equal(Storage.set('k', 'new'), true);
  assert.equal(Storage.get('k'), 'new');
  assert.equal(probes, 5, 'kept again once it passed');
  assert.equal(store.data.has('__storage_test__'), false);
  env.close();
});

test('a stored value is read from the backend only when it may have changed', () => {
  let calls;
  const env = createPageEnv({
    scripts: ['storage'],
    beforeScripts(window) {
      window.localStorage.setItem('morrowset-list', '[1]');
      window.localStorage.setItem('morrowset-bad', '{oops');
      calls = recordBackend(window);
    },
  });
  const Storage = env.get('Storage');
  const local = env.window.localStorage;
  const reads = (key) => calls.filter(([op, k]) => op === 'getItem' && k === 'morrowset-' + key).length;
  const StorageEvent = env.window.StorageEvent;

  for (let i = 0; i < 30; i++) assert.deepEqual(plain(Storage.get('list')), [1]);
  assert.equal(Storage.get('missing'), null);
  assert.equal(Storage.get('missing'), null);
  assert.deepEqual([reads('list'), reads('missing')], [1, 1]);

  // Each answer is a fresh value: a caller changing it cannot change the next one.
  Storage.get('list').push(2);
  assert.deepEqual(plain(Storage.get('list')), [1]);

  // Broken text answers and logs as before on every call.
  assert.equal(Storage.get('bad'), null);
  assert.equal(Storage.get('bad'), null);
  assert.equal(env.logsOf('error').filter((l) => l.startsWith('Load error:')).length, 2);
  assert.equal(reads('bad'), 1);

  // The module's own writes are known without reading them back.
  Storage.set('list', [3]);
  assert.deepEqual(plain(Storage.get('list')), [3]);
  Storage.remove('list');
  assert.equal(Storage.get('list'), null);
  assert.equal(reads('list'), 1);

  // Another page of the origin: its change of this key, or a clear, is read afresh.
  local.setItem('morrowset-list', '[4]');
  env.window.dispatchEvent(new StorageEvent('storage', { key: 'morrowset-other' }));
  assert.equal(Storage.get('list'), null, 'a change of another key leaves this one');
  env.window.dispatchEvent(new StorageEvent('storage', { key: 'morrowset-list', newValue: '[4]' }));
  assert.deepEqual(plain(Storage.get('list')), [4]);
  local.setItem('morrowset-list', '[5]');
  env.window.dispatchEvent(new StorageEvent('storage', { key: null }));
  assert.deepEqual(plain(Storage.get('list')), [5]);
  assert.equal(reads('list'), 3);

  // Nothing but the one availability test was ever written.
  assert.deepEqual(
    calls.filter(([op, key]) => op !== 'getItem' && !key.startsWith('morrowset-')),
    [['setItem', '__storage_test__'], ['removeItem', '__storage_test__']],
  );
  env.close();
});

test('after a failed operation values are read afresh', () => {
  let failReads = false;
  const store = refusingStore((op) => failReads && op === 'get');
  const env = createPageEnv({
    scripts: ['storage'],
    beforeScripts(window) {
      Object.defineProperty(window, 'localStorage', { configurable: true, get: () => store });
    },
  });
  const Storage = env.get('Storage');
  Storage.set('a', 'one');
  failReads = true;
  assert.equal(Storage.get('a'), 'one', 'known, so the failing read is not needed');
  assert.equal(Storage.get('b'), null);
  assert.match(env.logsOf('error')[0], /^Load error: refused get$/);
  failReads = false;
  store.data.set('morrowset-a', '"two"');
  assert.equal(Storage.get('a'), 'two', 'the failure dropped what was known');
  env.close();
});

test('module is the page script object, not the DOM Storage interface', () => {
  const { env, Storage } = storageEnv();
  assert.equal(typeof Storage.get, 'function');
  assert.notEqual(Storage, env.window.Storage);
  env.close();
});

test('set and get store JSON text under the prefix, added once per call', () => {
  const { env, Storage, local } = storageEnv();
  const values = [{ a: 1, nested: ['ü', null] }, [1, 2], 'text', 42, 0, false, true, null, ''];
  for (const value of values) {
    assert.equal(Storage.set('k', value), true);
    assert.equal(local.getItem('morrowset-k'), JSON.stringify(value));
    assert.deepEqual(plain(Storage.get('k')), value);
  }
  assert.equal(Storage.set('morrowset-alarms', []), true);
  assert.equal(local.getItem('morrowset-morrowset-alarms'), '[]');
  assert.equal(local.getItem('__storage_test__'), null, 'the test key never stays');
  assert.deepEqual(plain(Storage.keys()).sort(), ['k', 'morrowset-alarms']);
  assert.deepEqual(env.logs, []);
  env.close();
});

test('get answers null for a missing key or empty text, and the stored value for "false" and "0"', () => {
  const { env, Storage, local } = storageEnv();
  local.setItem('morrowset-f', 'false');
  local.setItem('morrowset-z', '0');
  local.setItem('morrowset-e', '');
  local.setItem('f', 'true');
  assert.equal(Storage.get('f'), false);
  assert.equal(Storage.get('z'), 0);
  assert.equal(Storage.get('e'), null);
  assert.equal(Storage.get('missing'), null);
  assert.deepEqual(env.logs, []);
  env.close();
});

test('text that is not JSON answers null, logs "Load error:" and stays stored', () => {
  const { env, Storage, local } = storageEnv();
  local.setItem('morrowset-bad', '{oops');
  assert.equal(Storage.get('bad'), null);
  const errors = env.logsOf('error');
  assert.equal(errors.length, 1);
  assert.match(errors[0], /^Load error: SyntaxError: /);
  assert.equal(local.getItem('morrowset-bad'), '{oops');
  env.close();
});

test('values JSON cannot encode log "Save error:" and store nothing', () => {
  const { env, Storage, local } = storageEnv();
  Storage.set('keep', 'old');
  const cyclic = { name: 'x' };
  cyclic.self = cyclic;
  for (const value of [cyclic, undefined, () => 1, 10n]) {
    assert.equal(Storage.set('keep', value), false);
    assert.equal(local.getItem('morrowset-keep'), '"old"');
  }
  const errors = env.logsOf('error');
  assert.equal(errors.length, 4);
  for (const line of errors) assert.match(line, /^Save error: /);
  env.close();
});

test('full storage: a write that does not fit logs "Save error:", one that leaves no room for the test key is "unavailable"', () => {
  const { env, Storage, local } = storageEnv({ storageQuota: 200 });
  assert.equal(Storage.set('a', 'small'), true);
  assert.equal(Storage.set('a', 'x'.repeat(300)), false);
  assert.match(env.logsOf('error')[0], /^Save error: QuotaExceededError/);
  assert.equal(Storage.get('a'), 'small', 'the refused write changed nothing');

  // Fill the rest so that even the test key no longer fits. The kept test result
  // does not see that; the first refused write does, and the test runs again.
  local.setItem('filler', 'y'.repeat(200 - 'filler'.length - 'morrowset-a'.length - 7 - 2));
  assert.equal(Storage.set('b', 1), false);
  assert.match(env.logsOf('error')[1], /^Save error: QuotaExceededError/);
  assert.equal(Storage.isAvailable(), false);
  assert.equal(Storage.set('b', 1), false);
  assert.equal(Storage.get('a'), null);
  assert.deepEqual(env.logsOf('warn'), ['LocalStorage is unavailable', 'LocalStorage is unavailable']);

  // Room again: the next operation finds it.
  local.removeItem('filler');
  assert.equal(Storage.get('a'), 'small');
  assert.equal(env.logsOf('warn').length, 2);
  env.close();
});

test('switched-off storage: every operation answers plainly, only set and get log', () => {
  // Each case makes the window's localStorage getter for a disabled storage.
  const cases = [
    [
      'access throws',
      (window) => () => {
        throw new window.DOMException('denied', 'SecurityError');
      },
    ],
    ['every write refused', () => () => refusingStore((op) => op === 'set')],
  ];
  for (const [name, makeGetter] of cases) {
    const env = createPageEnv({
      scripts: ['storage'],
      beforeScripts(window) {
        Object.defineProperty(window, 'localStorage', { configurable: true, get: makeGetter(window) });
      },
    });
    const Storage = env.get('Storage');
    assert.equal(Storage.isAvailable(), false, name);
    assert.equal(Storage.set('k', 1), false, name);
    assert.equal(Storage.get('k'), null, name);
    assert.equal(Storage.remove('k'), false, name);
    assert.equal(Storage.clear(), false, name);
    assert.deepEqual(plain(Storage.keys()), [], name);
    assert.deepEqual(plain(Storage.getUsage()), { used: 0, available: 0 }, name);
    assert.deepEqual(env.logs.map((l) => [l.level, l.text]), [
      ['warn', 'LocalStorage is unavailable'],
      ['warn', 'LocalStorage is unavailable'],
    ], name);
    assert.deepEqual(env.uncaught, [], name);
    env.close();
  }
});

test('a refused removal logs "Delete error:" and answers false', () => {
  const store = refusingStore((op, key) => op === 'remove' && key !== '__storage_test__');
  const env = createPageEnv({
    scripts: ['storage'],
    beforeScripts(window) {
      Object.defineProperty(window, 'localStorage', { configurable: true, get: () => store });
    },
  });
  const Storage = env.get('Storage');
  assert.equal(Storage.set('k', 1), true);
  assert.equal(Storage.remove('k'), false);
  assert.equal(Storage.clear(), false);
  const errors = env.logsOf('error');
  assert.equal(errors.length, 2);
  for (const line of errors) assert.match(line, /^Delete error: refused remove$/);
  assert.equal(store.data.get('morrowset-k'), '1');
  env.close();
});

test('remove, clear and keys touch only prefixed keys', () => {
  const { env, Storage, local } = storageEnv();
  const others = {
    use24HourFormat: 'true',
    sleepModeSettings: '{"enabled":false}',
    preventSleepEnabled: 'false',
    'sunhollow-ui-scale': '1',
    'sunhollow-variant': 'holz',
    'sunhollow-language': 'de',
  };
  for (const [k, v] of Object.entries(others)) local.setItem(k, v);
  Storage.set('morrowset-alarms', [{ id: 'a' }]);
  Storage.set('one', 1);
  Storage.set('two', 2);
  assert.deepEqual(plain(Storage.keys()).sort(), ['morrowset-alarms', 'one', 'two']);

  assert.equal(Storage.remove('one'), true);
  assert.equal(Storage.remove('never-there'), true);
  assert.deepEqual(plain(Storage.keys()).sort(), ['morrowset-alarms', 'two']);

  assert.equal(Storage.clear(), true);
  assert.deepEqual(plain(Storage.keys()), []);
  for (const [k, v] of Object.entries(others)) assert.equal(local.getItem(k), v, k);
  assert.equal(local.length, Object.keys(others).length);
  env.close();
});

test('getUsage counts two bytes per code unit of prefixed values and formats the count', () => {
  // Stored value lengths -> expected used bytes and text.
  const cases = [
    [[], 0, '0 Bytes'],
    [[50], 100, '100 Bytes'],
    [[511], 1022, '1022 Bytes'],
    [[512], 1024, '1 KB'],
    [[768], 1536, '1.5 KB'],
    [[1000], 2000, '1.95 KB'],
    [[1024], 2048, '2 KB'],
    [[300, 212], 1024, '1 KB'],
    [[524288], 1048576, '1 MB'],
    [[600000], 1200000, '1.14 MB'],
  ];
  for (const [lengths, used, text] of cases) {
    const { env, Storage, local } = storageEnv();
    local.setItem('unprefixed', 'z'.repeat(5000));
    lengths.forEach((n, i) => local.setItem(`morrowset-v${i}`, 'a'.repeat(n)));
    assert.deepEqual(
      plain(Storage.getUsage()),
      { used, usedFormatted: text, available: 5242880, availableFormatted: '5 MB' },
      `lengths ${lengths}`,
    );
    env.close();
  }
});
