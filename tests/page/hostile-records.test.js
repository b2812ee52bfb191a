'use strict';
// Hostile data: whatever a stored list, an import or a planted backup holds,
// no reader of the records throws (the manager, the list and its editor, the
// next-alarm line, the ring path, the wake sync, the missed-alarm notice), a
// field that is not of its type counts as missing, and one bad record never
// holds up the alarms after it.
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const fc = require('fast-check');
const { createPageEnv } = require('./support/page-env');
const { createAppEnv, alarmRecord, ALARMS_KEY } = require('./support/app-env');
const { HOSTILE_TEXTS, arbitraries: arb } = require('./support/hostile');

// 2 June 2025 is a Monday.
const mon = (time) => new Date('2025-06-02T' + time).getTime();
const LABEL_MAX_LENGTH = 100;
const SNOOZES_KEY = 'sunhollow-snoozes';
const WAKE_TIME = /^\d{4}-\d\d-\d\dT([01]\d|2[0-3]):[0-5]\d:00$/;
const HH_MM = /^([01]\d|2[0-3]):[0-5]\d$/;

/** fc.assert, with the failing run's own error in the message (the runner shows only that). */
async function check(property, params) {
  try {
    await fc.assert(property, params);
  } catch (error) {
    if (error.cause) error.message += '\nFailure: ' + (error.cause.stack || error.cause);
    throw error;
  }
}

/** The label a reader shows for a record: its own when it is a non-empty text, else the default. */
const shownLabel = (label, fallback = 'Alarm') => (typeof label === 'string' && label !== '' ? label : fallback);

/** Runs `body` and fails with what the page logged or let escape meanwhile. */
function noFaults(page, body, what) {
  const logsBefore = page.logs.length;
  const uncaughtBefore = page.uncaught.length;
  body();
  const errors = page.logs.slice(logsBefore).filter((l) => l.level === 'error').map((l) => l.text);
  const uncaught = page.uncaught.slice(uncaughtBefore).map((e) => String(e.detail || e.message || e));
  assert.deepEqual({ errors, uncaught }, { errors: [], uncaught: [] }, what);
}

/** The last wake schedule the page sent: empty, or a complete one with a text label. */
function assertWakeShape(env) {
  const calls = env.host.commands('update_wake_schedule');
  assert.ok(calls.length > 0, 'the wake schedule is sent');
  const args = calls[calls.length - 1].args;
  if (args.nextWake === null) {
    assert.deepEqual({ ...args }, { nextWake: null, alarmTime: null, label: null });
    return null;
  }
  assert.match(args.nextWake, WAKE_TIME);
  assert.match(args.alarmTime, HH_MM);
  assert.equal(typeof args.label, 'string');
  assert.ok(args.label.length > 0 && Array.from(args.label).length <= LABEL_MAX_LENGTH, 'label within the bound');
  return args;
}

test('the manager never throws on any stored list, any import text or any record handed to it', async () => {
  await check(
    fc.property(arb.storedValue, arb.listText, arb.alarmish, (stored, importText, data) => {
      const env = createPageEnv({
        now: mon('06:00:00'),
        scripts: ['storage', 'alarm-manager'],
        beforeScripts: (window) => window.localStorage.setItem(ALARMS_KEY, JSON.stringify(stored)),
      });
      try {
        const AM = env.get('AlarmManager');
        const list = AM.getAlarms();
        assert.ok(Array.isArray(list));
        const next = AM.getNextAlarm();
        assert.ok(next === null || list.includes(next), 'the next alarm is one of the list');
        for (const record of list) {
          if (record.id !== undefined) AM.getAlarm(record.id);
        }
        const exported = AM.exportAlarms();
        assert.ok(Array.isArray(JSON.parse(exported)));

        const before = AM.exportAlarms();
        const imported = AM.importAlarms(importText);
        assert.equal(typeof imported, 'boolean');
        if (!imported) assert.equal(AM.exportAlarms(), before, 'a refused import leaves the list as it was');
        AM.getAlarms();
        AM.getNextAlarm();

        const added = AM.addAlarm(data);
        assert.equal(typeof added.id, 'string');
        AM.updateAlarm(added.id, data);
        AM.toggleAlarm(added.id);
        for (const record of AM.getAlarms()) {
          if (typeof record.id === 'string') AM.updateAlarm(record.id, { enabled: false });
        }
        AM.getNextAlarm();
        assert.equal(AM.deleteAlarm(added.id), true);
        assert.ok(AM.importAlarms(AM.exportAlarms()), 'the list exported imports again');
        assert.deepEqual(env.uncaught, []);
      } finally {
        env.close();
      }
    }),
    { numRuns: 150 },
  );
});

test('the list, its editor, the next-alarm line and the wake sync read any imported list', async () => {
  const env = await createAppEnv({ now: mon('06:00:00') });
  const { page } = env;
  const list = env.byId('alarms-list');
  const line = env.byId('next-alarm-text');
  try {
    await check(
      fc.asyncProperty(arb.alarmList, async (records) => {
        const objects = records.filter((r) => r !== null && typeof r === 'object' && !Array.isArray(r));
        noFaults(
          page,
          () => {
            page.window.__text = JSON.stringify(objects);
            assert.equal(page.get('AlarmManager.importAlarms(window.__text)'), true);
            page.get('renderAlarms()');
          },
          'drawing the list',
        );
        await env.flush();
        const count = page.get('AlarmManager.getAlarms().length');
        assert.equal(list.querySelectorAll('.alarm-item').length, count, 'one item per record');
        if (count === 0) assert.ok(list.querySelector('.empty-state'));
        for (const item of list.querySelectorAll('.alarm-item')) assert.notEqual(item.textContent.trim(), '');

        const next = page.get('AlarmManager.getNextAlarm()');
        assert.notEqual(line.textContent.trim(), '');
        const wake = assertWakeShape(env);
        if (next) {
          assert.match(line.textContent, /, ([01]\d|2[0-3]):[0-5]\d$/);
          assert.ok(wake, 'a next alarm is sent to the host');
        } else {
          assert.equal(line.textContent, 'No alarm set');
          assert.equal(wake, null);
        }

        // Every item opens in the editor and is saved from it (or closed, with
        // no day to save on); every switch works.
        noFaults(
          page,
          () => {
            for (let i = 0; i < list.querySelectorAll('.alarm-item').length; i++) {
              const item = list.querySelectorAll('.alarm-item')[i];
              const info = item.querySelector('.alarm-info');
              if (info) {
                info.click();
                const days = env.document.querySelectorAll('#alarm-form input[name="days"]:checked');
                if (i % 2 === 0 && days.length > 0) env.byId('save-alarm').click();
                else page.get('closeModal()');
              }
              const box = list.querySelectorAll('.alarm-item')[i]?.querySelector('.alarm-toggle');
              if (box) {
                box.checked = !box.checked;
                box.dispatchEvent(new page.window.Event('change', { bubbles: true }));
              }
            }
          },
          'opening and switching the items',
        );
        await env.flush();
        assertWakeShape(env);
      }),
      { numRuns: 150 },
    );
  } finally {
    env.close();
  }
});

/** Dismisses rings until one with `label` shows; answers the labels dismissed on the way. */
function dismissUntil(env, label, limit) {
  const passed = [];
  const shown = () => !env.byId('alarm-notification').classList.contains('hidden');
  while (shown() && env.byId('alarm-display-label').textContent !== label && passed.length < limit) {
    passed.push(env.byId('alarm-display-label').textContent);
    env.byId('dismiss-btn').click();
  }
  return passed;
}

test('a due record with any fields rings with its sound and notice, and the next alarm rings after it', async () => {
  await check(
    fc.asyncProperty(arb.dueAt0700('hostile'), fc.array(arb.alarmish, { maxLength: 2 }), async (due, others) => {
      const next = alarmRecord('Next', '07:01', { id: 'next' });
      const env = await createAppEnv({ now: mon('06:59:00'), alarms: [due, ...others, next] });
      try {
        await env.flush();
        env.tickAt(mon('07:00:01'));
        await env.flush();
        assert.equal(env.byId('alarm-notification').classList.contains('hidden'), false, 'the due record rings');
        assert.equal(env.byId('alarm-display-time').textContent, '07:00');
        assert.equal(env.byId('alarm-display-label').textContent, shownLabel(due.label));
        assert.equal(env.plays.length, 1, 'its sound starts');
        const notes = env.host.commands('show_alarm_notification');
        assert.equal(notes.length, 1, 'its desktop notification is asked for');
        assert.equal(typeof notes[0].args.body, 'string');

        dismissUntil(env, 'Next', others.length + 1);
        env.tickAt(mon('07:01:01'));
        await env.flush();
        dismissUntil(env, 'Next', others.length + 1);
        assert.equal(env.byId('alarm-display-label').textContent, 'Next', 'the next alarm rings');
        assert.equal(env.byId('alarm-notification').classList.contains('hidden'), false);
        for (const play of env.plays) {
          assert.equal(typeof play.sound, 'string', 'a sound key');
          for (const v of [play.options.startVolume, play.options.endVolume, play.options.duration]) {
            assert.ok(Number.isFinite(v), 'finite sound options');
          }
        }
        assert.deepEqual(env.page.uncaught, []);
      } finally {
        env.close();
      }
    }),
    { numRuns: 40 },
  );
});

// Pending snoozes are stored with a copy of their record, which rings when they are due.
const storedSnoozes = fc.oneof(
  arb.anyJson,
  fc.array(
    fc.record({
      id: arb.anyField(fc.string({ minLength: 1, maxLength: 8 })),
      dueAt: arb.anyField(fc.integer({ min: mon('06:00:00'), max: mon('07:30:00') })),
      alarm: fc.oneof(arb.alarmish, arb.hostile),
    }),
    { maxLength: 3 },
  ),
);

test('start-up draws, syncs and rings whatever local storage and the backup hold', async () => {
  await check(
    fc.asyncProperty(arb.storedValue, arb.listText, fc.boolean(), storedSnoozes, async (stored, backup, storeIt, snoozes) => {
      const storage = { [SNOOZES_KEY]: JSON.stringify(snoozes) };
      if (storeIt) storage[ALARMS_KEY] = JSON.stringify(stored);
      const env = await createAppEnv({
        now: mon('06:00:00'),
        storage,
        host: { answers: { load_alarm_backup: () => backup } },
      });
      try {
        await env.flush();
        await env.flush();
        const errors = env.page.logsOf('error');
        assert.deepEqual(errors, [], 'nothing failed at start-up');
        assert.deepEqual(env.page.uncaught, []);
        assert.ok(env.byId('alarms-list').children.length > 0, 'the list is drawn');
        assert.notEqual(env.byId('next-alarm-text').textContent.trim(), '');
        assertWakeShape(env);
        // The tick runs through the morning without a fault, every ring with its
        // notice and its sound; each is stopped or snoozed in turn.
        for (const time of ['06:59:30', '07:00:01', '07:00:30', '07:10:00', '07:30:00', '07:45:00']) {
          env.tickAt(mon(time));
          await env.flush();
          if (!env.byId('alarm-notification').classList.contains('hidden')) {
            assert.ok(env.plays.length > 0, 'a ring has its sound');
            assert.equal(typeof env.plays.at(-1).sound, 'string');
            assert.notEqual(env.byId('alarm-display-label').textContent, '');
            const snooze = env.byId('snooze-btn');
            (snooze.style.display !== 'none' && time < '07:30' ? snooze : env.byId('dismiss-btn')).click();
          }
        }
        await env.flush();
        assert.deepEqual(env.page.logsOf('error'), []);
        assert.deepEqual(env.page.uncaught, []);
      } finally {
        env.close();
      }
    }),
    { numRuns: 40 },
  );
});

test('a label that is not a text rings with the default label and the next alarm rings after it', async (t) => {
  const huge = 'Wake '.repeat(200000);
  const cases = [
    ...HOSTILE_TEXTS.map((text) => ({ name: text, label: JSON.parse(text) })),
    { name: 'a one-megabyte text', label: huge },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const hostile = alarmRecord('', '07:00', { id: 'hostile', label: c.label });
      const next = alarmRecord('Next', '07:01', { id: 'next' });
      const env = await createAppEnv({ now: mon('06:59:00'), alarms: [hostile, next] });
      try {
        await env.flush();
        const isText = typeof c.label === 'string';
        const expected = isText ? c.label : 'Alarm';
        const item = env.byId('alarms-list').querySelector('[data-id="hostile"] .alarm-details');
        assert.equal(item.textContent, expected, 'the list shows it');
        assert.equal(env.byId('next-alarm-text').textContent, (isText ? c.label : 'Today') + ', 07:00');
        assert.equal(assertWakeShape(env).label, isText ? Array.from(c.label).slice(0, 100).join('') : 'Alarm');

        env.tickAt(mon('07:00:01'));
        await env.flush();
        assert.equal(env.byId('alarm-notification').classList.contains('hidden'), false, 'it rings');
        assert.equal(env.byId('alarm-display-label').textContent, expected);
        assert.equal(env.plays.length, 1, 'with its sound');
        const [note] = env.host.commands('show_alarm_notification');
        assert.ok(note, 'and its desktop notification');
        assert.ok(note.args.body.includes(isText ? c.label.slice(0, 100) : 'Alarm'));

        env.byId('dismiss-btn').click();
        await env.flush();
        assert.equal(env.byId('next-alarm-text').textContent, 'Next, 07:01');
        env.tickAt(mon('07:01:01'));
        await env.flush();
        assert.equal(env.byId('alarm-display-label').textContent, 'Next', 'the next alarm rings');
        assert.equal(env.plays.length, 2);
        assert.deepEqual(env.page.logsOf('error'), []);
        assert.deepEqual(env.page.uncaught, []);
      } finally {
        env.close();
      }
    });
  }
});

test('a missed record whose label is not a text is reported with the unlabelled notice', async () => {
  const alarms = HOSTILE_TEXTS.map((text, i) =>
    alarmRecord('', '07:' + String(i).padStart(2, '0'), { id: 'h' + i, label: JSON.parse(text) }),
  );
  const env = await createAppEnv({ now: mon('06:59:00'), alarms });
  try {
    await env.flush();
    // The machine slept across the alarms: the next tick comes half an hour later.
    env.tickAt(mon('07:40:00'));
    await env.flush();
    const lines = Array.from(env.byId('missed-alarm-list').children, (li) => li.textContent);
    assert.equal(lines.length, alarms.length);
    lines.forEach((line, i) => assert.equal(line, 'Missed alarm: 07:' + String(i).padStart(2, '0') + ', today'));
    assert.deepEqual(env.page.logsOf('error'), []);
    assert.deepEqual(env.page.uncaught, []);
  } finally {
    env.close();
  }
});
