'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPageEnv, plain } = require('./support/page-env');

const LIST_KEY = 'morrowset-morrowset-alarms';
// 2024-01-01 is a Monday; local times, so the weekday is the page's own.
const at = (day, hh, mm, ss = 0) => new Date(2024, 0, day, hh, mm, ss).getTime();
const MONDAY = 1;
const SUNDAY = 7;

/** A page with Storage and AlarmManager, the list seeded as stored text. */
function managerEnv({ stored, now = at(MONDAY, 12, 0), beforeScripts } = {}) {
  const env = createPageEnv({
    now,
    scripts: ['storage', 'alarm-manager'],
    beforeScripts(window) {
      if (stored !== undefined) {
        window.localStorage.setItem(LIST_KEY, typeof stored === 'string' ? stored : JSON.stringify(stored));
      }
      if (beforeScripts) beforeScripts(window);
    },
  });
  const AM = env.get('AlarmManager');
  const storedList = () => JSON.parse(env.window.localStorage.getItem(LIST_KEY));
  return { env, AM, storedList };
}

const rec = (id, time, days = ['mo'], extra = {}) => ({ id, time, days, enabled: true, ...extra });

test('addAlarm fills the documented defaults and stores the list under the doubled prefix', () => {
  const { env, AM, storedList } = managerEnv();
  const now = env.now();
  const a = plain(AM.addAlarm({}));
  assert.match(a.id, new RegExp(`^alarm-${now}-[0-9a-z]{1,9}$`));
  assert.deepEqual(a, {
    id: a.id,
    time: '07:00',
    label: '',
    enabled: true,
    repeatType: 'recurring',
    days: ['mo', 'di', 'mi', 'do', 'fr'],
    volume: { start: 0.1, end: 1.0, duration: 30 },
    snooze: { enabled: true, duration: 5 },
    createdAt: new Date(now).toISOString(),
  });
  assert.deepEqual(plain(env.get('Storage.keys()')), ['morrowset-alarms']);
  assert.deepEqual(storedList(), [a]);
  assert.equal(env.window.localStorage.getItem(LIST_KEY), JSON.stringify([a]), 'compact JSON');
  env.close();
});

test('addAlarm keeps given values, replacing only what is missing', () => {
  // given data -> fields expected in the record
  const cases = [
    [{ time: '' }, { time: '07:00' }],
    [{ time: '06:15', label: 'Gym', sound: 'harp' }, { time: '06:15', label: 'Gym', sound: 'harp' }],
    [{ enabled: false }, { enabled: false }],
    [{ enabled: 0 }, { enabled: true }],
    [{ repeatType: '' }, { repeatType: 'recurring' }],
    [{ repeatType: 'once' }, { repeatType: 'once' }],
    [{ days: [] }, { days: [] }],
    [{ days: ['sa', 'so'] }, { days: ['sa', 'so'] }],
    [{ volume: { start: 0, end: 0.7, duration: 0 } }, { volume: { start: 0, end: 0.7, duration: 0 } }],
    [{ volume: { end: 0.5, start: null } }, { volume: { start: 0.1, end: 0.5, duration: 30 } }],
    [{ volume: 0.4 }, { volume: { start: 0.1, end: 0.4, duration: 30 } }],
    [{ snooze: { duration: 0 } }, { snooze: { enabled: true, duration: 5 } }],
    [{ snooze: { duration: '10' } }, { snooze: { enabled: true, duration: 5 } }],
    [{ snooze: { duration: NaN, enabled: false } }, { snooze: { enabled: false, duration: 5 } }],
    [{ snooze: { duration: 12 } }, { snooze: { enabled: true, duration: 12 } }],
    [{ fadeEnabled: false }, { fadeEnabled: false }],
    [{}, { fadeEnabled: undefined }],
  ];
  const { env, AM } = managerEnv();
  for (const [data, expected] of cases) {
    const record = AM.addAlarm(data);
    for (const [field, value] of Object.entries(expected)) {
      assert.deepEqual(plain(record[field]), value, `${JSON.stringify(data)} -> ${field}`);
    }
  }
  assert.equal(Object.hasOwn(AM.getAlarms()[0], 'extra'), false);
  const ids = AM.getAlarms().map((a) => a.id);
  assert.equal(new Set(ids).size, cases.length, 'ids are unique even within one millisecond');
  env.close();
});

test('updateAlarm merges field by field, keeps place and id, and stamps updatedAt', () => {
  const { env, AM, storedList } = managerEnv();
  const first = AM.addAlarm({ time: '08:00', label: 'first', volume: { start: 0.1, end: 0.9, duration: 30 } });
  const second = AM.addAlarm({ time: '06:00', label: 'second', repeatType: 'once' });
  env.setNow(at(MONDAY, 13, 30));

  const off = AM.updateAlarm(first.id, { enabled: false });
  assert.deepEqual(plain(off), { ...plain(first), enabled: false, updatedAt: new Date(at(MONDAY, 13, 30)).toISOString() });
  assert.notEqual(off, first, 'a new object');
  assert.equal(first.enabled, true, 'the old object is left as it was');
  assert.deepEqual(storedList().map((a) => a.label), ['first', 'second'], 'place kept');

  const louder = AM.updateAlarm(first.id, { volume: { end: 0.3 }, snooze: { duration: 9 }, fadeEnabled: false, id: 'other' });
  assert.deepEqual(plain(louder.volume), { start: 0.1, end: 0.3, duration: 30 });
  assert.deepEqual(plain(louder.snooze), { enabled: true, duration: 9 });
  assert.equal(louder.fadeEnabled, false);
  assert.equal(louder.id, first.id, 'the id cannot be changed by an update');

  // repeatType: the update's if non-empty, else the old one if non-empty, else recurring
  assert.equal(AM.updateAlarm(second.id, { repeatType: '' }).repeatType, 'once');
  assert.equal(AM.updateAlarm(second.id, { repeatType: 'recurring' }).repeatType, 'recurring');
  assert.deepEqual(storedList(), plain(AM.getAlarms().slice().reverse()), 'stored in list order');
  env.close();
});

test('updateAlarm on a record with a plain-number volume keeps that volume unless the update sets one', () => {
  const { env, AM } = managerEnv({ stored: [rec('n', '07:00', ['mo'], { volume: 0.4 })] });
  assert.equal(AM.updateAlarm('n', { label: 'x' }).volume, 0.4);
  assert.deepEqual(plain(AM.updateAlarm('n', { volume: { end: 0.6 } }).volume), { end: 0.6 });
  env.close();
});

test('unknown ids change nothing and store nothing', () => {
  const { env, AM } = managerEnv({ stored: [rec('a', '07:00')] });
  const before = env.window.localStorage.getItem(LIST_KEY);
  env.window.localStorage.setItem(LIST_KEY, 'sentinel');
  assert.equal(AM.updateAlarm('nope', { enabled: false }), null);
  assert.equal(AM.toggleAlarm('nope'), null);
  assert.equal(AM.deleteAlarm('nope'), false);
  assert.equal(AM.getAlarm('nope'), undefined);
  assert.equal(env.window.localStorage.getItem(LIST_KEY), 'sentinel', 'nothing written');
  assert.ok(before);
  env.close();
});

test('deleteAlarm closes the gap, toggleAlarm flips enabled, clearAllAlarms stores "[]"', () => {
  const { env, AM, storedList } = managerEnv({
    stored: [rec('a', '07:00'), rec('b', '08:00'), rec('c', '09:00')],
  });
  assert.equal(AM.deleteAlarm('b'), true);
  assert.deepEqual(storedList().map((a) => a.id), ['a', 'c']);
  assert.equal(AM.toggleAlarm('c').enabled, false);
  assert.equal(AM.toggleAlarm('c').enabled, true);
  assert.equal(AM.getAlarm('c').enabled, true);
  AM.clearAllAlarms();
  assert.equal(env.window.localStorage.getItem(LIST_KEY), '[]');
  assert.deepEqual(plain(AM.getAlarms()), []);
  env.close();
});

test('removeRecord takes out the very record, whatever its id, and nothing for a record not in the list', () => {
  const { env, AM, storedList } = managerEnv({
    stored: [rec('same', '07:00'), { time: 'x' }, rec('same', '08:00'), { time: 'y' }],
  });
  const [first, second] = AM.getAlarms().filter((a) => a.id === 'same');
  assert.equal(AM.removeRecord(second), true);
  assert.deepEqual(storedList(), [rec('same', '07:00'), { time: 'x' }, { time: 'y' }]);
  const withoutId = AM.getAlarms().find((a) => a.time === 'y');
  assert.equal(AM.removeRecord(withoutId), true);
  assert.deepEqual(storedList(), [rec('same', '07:00'), { time: 'x' }]);

  env.window.localStorage.setItem(LIST_KEY, 'sentinel');
  assert.equal(AM.removeRecord(second), false);
  assert.equal(AM.removeRecord(rec('same', '07:00')), false, 'an equal copy is not the record');
  assert.equal(env.window.localStorage.getItem(LIST_KEY), 'sentinel', 'nothing written');
  assert.equal(first, AM.getAlarm('same'));
  env.close();
});

test('getAlarms sorts a copy by time, ties in list order, unreadable times last', () => {
  const stored = [
    rec('late', '21:00'),
    rec('tie-1', '07:00'),
    { id: 'no-time', days: ['mo'], enabled: true },
    rec('early', '05:30'),
    rec('tie-2', '07:00'),
    rec('num-time', 700),
  ];
  const { env, AM } = managerEnv({ stored });
  const sorted = AM.getAlarms();
  assert.deepEqual(plain(sorted.map((a) => a.id)), ['early', 'tie-1', 'tie-2', 'late', 'no-time', 'num-time']);
  sorted.pop();
  assert.equal(AM.getAlarms().length, 6, 'callers get a copy');
  assert.equal(AM.getAlarms()[0], AM.getAlarm('early'), 'holding the records themselves');
  assert.equal(JSON.parse(AM.exportAlarms())[0].id, 'late', 'the list itself keeps its order');
  env.close();
});

test('loading: missing, broken or non-list text gives an empty list; an empty list reloads on getAlarms', () => {
  const cases = [
    [undefined, 0],
    ['{broken', 1],
    ['{"id":"a"}', 0],
    ['"text"', 0],
  ];
  for (const [stored, loadErrors] of cases) {
    const { env, AM } = managerEnv({ stored });
    assert.deepEqual(plain(AM.getAlarms()), [], String(stored));
    // Every read of the empty list goes back to storage.
    AM.getAlarms();
    assert.equal(env.logsOf('error').filter((l) => l.startsWith('Load error:')).length, loadErrors * 3, String(stored));
    assert.equal(env.window.localStorage.getItem(LIST_KEY), stored ?? null, 'loading never writes');
    // Another page of the origin stores a list: the window hears of it.
    const text = JSON.stringify([rec('later', '07:00')]);
    env.window.localStorage.setItem(LIST_KEY, text);
    env.window.dispatchEvent(new env.window.StorageEvent('storage', { key: LIST_KEY, newValue: text }));
    assert.deepEqual(plain(AM.getAlarms().map((a) => a.id)), ['later'], 'picked up once stored');
    env.close();
  }
});

test('stored elements that are no objects are left out instead of breaking every reader', () => {
  const { env, AM } = managerEnv({ stored: [null, 5, 'x', [1], rec('ok', '07:00')] });
  assert.deepEqual(plain(AM.getAlarms().map((a) => a.id)), ['ok']);
  assert.equal(AM.getNextAlarm().id, 'ok');
  assert.equal(AM.getAlarm(undefined), undefined);
  env.close();
});

test('isUsable accepts only records with HH:MM time, a list of day texts and a boolean enabled', () => {
  const good = rec('g', '23:59', []);
  const cases = [
    [good, true],
    [{ ...good, time: '00:00', days: ['mo', 'xx'] }, true],
    [{ ...good, enabled: false }, true],
    [null, false],
    [[], false],
    ['07:00', false],
    [{ ...good, time: undefined }, false],
    [{ ...good, time: 700 }, false],
    [{ ...good, time: '7:00' }, false],
    [{ ...good, time: '24:00' }, false],
    [{ ...good, time: '07:60' }, false],
    [{ ...good, time: '07:00 ' }, false],
    [{ ...good, days: undefined }, false],
    [{ ...good, days: 'mo' }, false],
    [{ ...good, days: [1] }, false],
    [{ ...good, enabled: undefined }, false],
    [{ ...good, enabled: 'true' }, false],
  ];
  const { env, AM } = managerEnv();
  for (const [record, usable] of cases) {
    assert.equal(AM.isUsable(record), usable, JSON.stringify(record));
  }
  env.close();
});

test('getNextAlarm follows the next-alarm rule', () => {
  // [what, now, alarms in list order, expected id or null]
  const cases = [
    ['no alarms', at(MONDAY, 12, 0), [], null],
    ['today, later', at(MONDAY, 6, 59), [rec('a', '07:00')], 'a'],
    ['the same minute is not later: next week', at(MONDAY, 7, 0, 30), [rec('a', '07:00')], 'a'],
    [
      'the same minute gives way to a later one today',
      at(MONDAY, 7, 0, 0),
      [rec('now', '07:00'), rec('later', '07:01')],
      'later',
    ],
    ['equal times: first added', at(MONDAY, 6, 0), [rec('first', '07:00'), rec('second', '07:00')], 'first'],
    ['disabled only', at(MONDAY, 6, 0), [rec('off', '07:00', ['mo'], { enabled: false })], null],
    ['empty days never next', at(MONDAY, 6, 0), [rec('none', '07:00', [])], null],
    ['day codes that name no day never next', at(MONDAY, 6, 0), [rec('bad', '07:00', ['xx', 'Mo'])], null],
    ['Sunday evening: Monday morning', at(SUNDAY, 22, 0), [rec('tue', '06:00', ['di']), rec('mon', '07:00')], 'mon'],
    ['later today beats earlier tomorrow', at(MONDAY, 6, 0), [rec('tue', '05:00', ['di']), rec('mon', '23:00')], 'mon'],
    ['past today: earliest tomorrow', at(MONDAY, 23, 0), [rec('mon', '22:00'), rec('tue-b', '09:00', ['di']), rec('tue-a', '06:00', ['di'])], 'tue-a'],
    ['only on today, passed: found as next week', at(MONDAY, 8, 0), [rec('mon', '07:00'), rec('fri', '09:00', ['fr'])], 'fri'],
    ['Saturday to Sunday wraps', at(6, 23, 30), [rec('sun', '08:00', ['so'])], 'sun'],
    ['once alarms count like recurring ones', at(MONDAY, 6, 0), [rec('once', '07:00', ['mo'], { repeatType: 'once' })], 'once'],
    [
      'unusable records are skipped, not chosen and not fatal',
      at(MONDAY, 6, 0),
      [
        { id: 'no-time', days: ['mo'], enabled: true },
        { id: 'no-days', time: '06:01', enabled: true },
        { id: 'no-enabled', time: '06:02', days: ['mo'] },
        rec('num-time', 601),
        rec('short-time', '6:03'),
        rec('days-text', '06:04', 'mo'),
        rec('enabled-text', '06:05', ['mo'], { enabled: 'true' }),
        rec('days-null', '06:06', null),
        rec('good', '09:00'),
      ],
      'good',
    ],
  ];
  const { env, AM } = managerEnv();
  for (const [what, now, alarms, expected] of cases) {
    assert.equal(AM.importAlarms(JSON.stringify(alarms)), true, what);
    env.setNow(now);
    const next = AM.getNextAlarm();
    assert.equal(next === null ? null : next.id, expected, what);
  }
  assert.deepEqual(env.uncaught, []);
  env.close();
});

test('exportAlarms writes the list in list order, two-space indented, no trailing newline', () => {
  const { env, AM } = managerEnv();
  assert.equal(AM.exportAlarms(), '[]');
  AM.addAlarm({ time: '09:00', label: 'b' });
  AM.addAlarm({ time: '08:00', label: 'a' });
  const text = AM.exportAlarms();
  assert.equal(text, JSON.stringify(plain(AM.getAlarms()).reverse(), null, 2));
  assert.match(text, /^\[\n {2}\{\n {4}"id": "alarm-/);
  assert.ok(!text.endsWith('\n'));
  env.close();
});

test('importAlarms replaces the list, carries every field and gives missing, foreign or shared ids fresh ones', () => {
  const { env, AM, storedList } = managerEnv({ stored: [rec('old', '07:00')] });
  const incoming = [
    { time: '10:00', days: ['sa'], enabled: true, custom: { keep: [1, 2] } },
    { id: '', time: '09:00' },
    { id: 'x', label: 'kept id' },
    { id: 'x', label: 'second x' },
    { id: 17, label: 'number id' },
  ];
  assert.equal(AM.importAlarms(JSON.stringify(incoming)), true);
  const list = storedList();
  assert.deepEqual(list.map((a) => a.label), [undefined, undefined, 'kept id', 'second x', 'number id']);
  assert.deepEqual(list[0].custom, { keep: [1, 2] });
  assert.equal(list[2].id, 'x');
  for (const i of [0, 1, 3, 4]) assert.match(list[i].id, /^alarm-\d+-[0-9a-z]{1,9}$/);
  assert.equal(new Set(list.map((a) => a.id)).size, 5);
  assert.equal(AM.getAlarm('old'), undefined, 'not merged with the old list');
  assert.equal(AM.getAlarm('x').label, 'kept id');
  assert.deepEqual(JSON.parse(AM.exportAlarms()), list);
  env.close();
});

test('importAlarms refuses text that is no array of objects, logs "Import failed:" and keeps the list', () => {
  const cases = [
    ['{}', /^Import failed: Invalid format$/],
    ['null', /^Import failed: Invalid format$/],
    ['[1, 2]', /^Import failed: Invalid format$/],
    ['[{"id":"a"}, null]', /^Import failed: Invalid format$/],
    ['not json', /^Import failed: SyntaxError: /],
    ['', /^Import failed: SyntaxError: /],
  ];
  for (const [text, line] of cases) {
    const { env, AM } = managerEnv({ stored: [rec('old', '07:00')] });
    const storedBefore = env.window.localStorage.getItem(LIST_KEY);
    assert.equal(AM.importAlarms(text), false, text);
    assert.deepEqual(env.logsOf('error').length, 1, text);
    assert.match(env.logsOf('error')[0], line, text);
    assert.deepEqual(plain(AM.getAlarms().map((a) => a.id)), ['old'], text);
    assert.equal(env.window.localStorage.getItem(LIST_KEY), storedBefore, text);
    env.close();
  }
});

test('with storage switched off changes still work in memory and nothing throws', () => {
  const { env, AM } = managerEnv({
    beforeScripts(window) {
      Object.defineProperty(window, 'localStorage', {
        configurable: true,
        get() {
          throw new window.DOMException('denied', 'SecurityError');
        },
      });
    },
  });
  const a = AM.addAlarm({ time: '13:00', days: ['mo'] });
  assert.equal(AM.getNextAlarm().id, a.id);
  assert.equal(AM.updateAlarm(a.id, { label: 'x' }).label, 'x');
  assert.equal(AM.deleteAlarm(a.id), true);
  assert.ok(env.logsOf('warn').every((l) => l === 'LocalStorage is unavailable'));
  assert.ok(env.logsOf('warn').length >= 3);
  assert.deepEqual(env.uncaught, []);
  env.close();
});

test('every change of the list is announced after it is stored, with what changed', () => {
  const { env, AM, storedList } = managerEnv({ stored: [rec('a', '07:00'), rec('b', '08:00')] });
  const seen = [];
  env.window.addEventListener('sunhollow-alarms-changed', (event) => {
    // The listener finds the change already stored.
    seen.push([event.detail.reason, storedList().map((r) => r.id).join()]);
  });
  const changes = [
    [() => AM.updateAlarm('a', { label: 'x' }), 'update', 'a,b'],
    [() => AM.toggleAlarm('b'), 'update', 'a,b'],
    [() => AM.toggleSkipNext('a'), 'skip', 'a,b'],
    [() => AM.deleteAlarm('b'), 'delete', 'a'],
    [() => AM.addAlarm({ id: 'ignored', time: '09:00' }), 'add', null],
    [() => AM.removeRecord(AM.getAlarm('a')), 'delete', null],
    [() => AM.importAlarms(JSON.stringify([{ time: '06:00', days: ['mo'], enabled: true }])), 'import', null],
    [() => AM.assignFreshId(AM.getAlarms()[0]), 'repair', null],
    [() => AM.clearAllAlarms(), 'clear', ''],
  ];
  for (const [change, reason, ids] of changes) {
    seen.length = 0;
    change();
    assert.equal(seen.length, 1, reason);
    assert.equal(seen[0][0], reason);
    if (ids !== null) assert.equal(seen[0][1], ids);
  }

  // What changes nothing announces nothing.
  seen.length = 0;
  assert.equal(AM.updateAlarm('missing', { label: 'x' }), null);
  assert.equal(AM.deleteAlarm('missing'), false);
  assert.equal(AM.importAlarms('{}'), false);
  AM.getAlarms();
  assert.deepEqual(seen, []);
});

test('a listener that throws neither stops nor undoes the change', () => {
  const { env, AM, storedList } = managerEnv({ stored: [] });
  let later = 0;
  env.window.addEventListener('sunhollow-alarms-changed', () => {
    throw new Error('broken view');
  });
  env.window.addEventListener('sunhollow-alarms-changed', () => (later += 1));
  const added = AM.addAlarm({ time: '06:30' });
  assert.equal(storedList()[0].id, added.id);
  assert.equal(later, 1, 'the next listener still hears it');
});

test('the record reader takes a field not of its type as missing, whatever the record holds', () => {
  const { AM } = managerEnv({ stored: [] });
  const stored = AM.RECORD_DEFAULTS.stored;
  const cases = [
    { record: { label: { toString: 0 } }, label: '' },
    { record: { label: ['a', 'b'] }, label: '' },
    { record: { label: 42 }, label: '' },
    { record: { label: null }, label: '' },
    { record: { label: 'Work' }, label: 'Work' },
    { record: { volume: '0.5' }, volume: stored.volume },
    { record: { volume: { end: NaN } }, volume: stored.volume },
    { record: { volume: 0.4 }, volume: 0.4 },
    { record: { volume: { end: 0.2 } }, volume: 0.2 },
    { record: { snooze: { enabled: 'yes', duration: '5' } }, snoozeOffered: false, snoozeMinutes: stored.snoozeMinutes },
    { record: { snooze: { enabled: true, duration: 0 } }, snoozeOffered: true, snoozeMinutes: stored.snoozeMinutes },
    { record: { snooze: { enabled: true, duration: 3 } }, snoozeOffered: true, snoozeMinutes: 3 },
    { record: { sound: 7, fadeEnabled: 'no' }, sound: stored.sound, fadeEnabled: true },
    { record: null, label: '' },
    { record: ['not', 'a', 'record'], label: '' },
    { record: 'text', label: '' },
  ];
  for (const c of cases) {
    const ring = plain(AM.ringSettingsOf(c.record));
    const { record, ...expected } = c;
    for (const [field, value] of Object.entries(expected)) {
      assert.deepEqual(ring[field], value, `${JSON.stringify(record)}: ${field}`);
    }
  }
  // A getter that throws is a field that is missing, not an exception.
  const hostile = Object.defineProperty({}, 'label', {
    get() {
      throw new Error('no');
    },
  });
  assert.equal(AM.ringSettingsOf(hostile).label, '');
  // The editor shows such records with snooze ticked unless it is off.
  assert.equal(AM.editorValuesOf({ snooze: { enabled: false } }).snoozeEnabled, false);
  assert.equal(AM.editorValuesOf({}).snoozeEnabled, true);
  assert.equal(AM.ringSettingsOf({}).snoozeOffered, false);
});

test('the label cut: whole characters up to the longest label, anything else gives nothing', () => {
  const { AM } = managerEnv({ stored: [] });
  const max = AM.LABEL_MAX_LENGTH;
  const cases = [
    ['Work', 'Work'],
    ['x'.repeat(max), 'x'.repeat(max)],
    ['x'.repeat(max + 5), 'x'.repeat(max)],
    // A character outside the basic plane is one character, never split.
    ['😀'.repeat(max + 1), '😀'.repeat(max)],
    [{ toString: () => 'x' }, ''],
    [12, ''],
  ];
  for (const [label, cut] of cases) assert.equal(AM.cutLabel(label), cut, JSON.stringify(label));
});
