'use strict';
// The alarm backup: every save of the list hands the same text to the host, and
// a page whose own list is missing or unreadable takes the alarms back from the
// host's copy, says so in one line, and stores them again as they were.
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord, ALARMS_KEY } = require('./support/app-env');

const NOW = new Date('2025-06-02T06:00:00').getTime();
const A = alarmRecord('Work', '07:00');
const B = alarmRecord('Gym', '18:30', { days: ['di', 'do'] });

/** The page started with `stored` as the raw local-storage text (undefined: none). */
async function startWith(stored, backup, hostOptions = {}) {
  const storage = stored === undefined ? {} : { [ALARMS_KEY]: stored };
  const env = await createAppEnv({
    now: NOW,
    storage,
    host: { answers: { load_alarm_backup: () => backup }, ...hostOptions },
  });
  await env.flush();
  await env.flush();
  return env;
}

function noticeShown(env) {
  return !env.byId('backup-notice').classList.contains('hidden');
}

test('start-up restores from the backup only when the own list is missing or unreadable', async (t) => {
  const backupOf = (list) => JSON.stringify(list);
  const cases = [
    { name: 'no list stored', stored: undefined, backup: backupOf([A, B]), restored: [A, B] },
    { name: 'broken text stored', stored: '[{"id":', backup: backupOf([A]), restored: [A] },
    { name: 'a non-list stored', stored: '"oops"', backup: backupOf([B]), restored: [B] },
    { name: 'an empty list is a real list', stored: '[]', backup: backupOf([A]), restored: null },
    { name: 'a stored list wins', stored: backupOf([B]), backup: backupOf([A]), restored: null },
    { name: 'no backup', stored: undefined, backup: null, restored: null },
    { name: 'an empty backup', stored: undefined, backup: '[]', restored: null },
    { name: 'a backup without usable alarms', stored: undefined, backup: '[{"x":1},5]', restored: null },
    {
      name: 'values that are no record beside the alarms are left out',
      stored: undefined,
      backup: JSON.stringify([A, 5, 'x', null, [B], true, B]),
      restored: [A, B],
    },
    { name: 'a broken backup', stored: undefined, backup: '[{"id"', restored: null },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const env = await startWith(c.stored, c.backup);
      try {
        const manager = env.page.get('AlarmManager');
        const ids = Array.from(manager.getAlarms(), (a) => a.id);
        if (c.restored) {
          assert.deepEqual(ids, c.restored.map((a) => a.id));
          // Stored again as the list always is, so the next start needs no backup.
          assert.deepEqual(JSON.parse(env.page.window.localStorage.getItem(ALARMS_KEY)), c.restored);
          assert.ok(noticeShown(env));
          assert.equal(env.byId('backup-notice').textContent.trim(), 'Alarms restored from the backup copy.');
          assert.match(env.byId('next-alarm-text').textContent, /07:00|18:30/);
          env.byId('backup-notice').click();
          assert.ok(!noticeShown(env));
        } else {
          assert.ok(!noticeShown(env));
          assert.equal(env.page.window.localStorage.getItem(ALARMS_KEY), c.stored ?? null);
        }
      } finally {
        env.close();
      }
    });
  }
});

test('every save hands the stored text to the host; a failing backup loses nothing', async () => {
  const env = await startWith(JSON.stringify([A]), null, { failing: {} });
  try {
    const manager = env.page.get('AlarmManager');
    manager.addAlarm({ time: '09:15', label: 'Later', days: ['mo'] });
    manager.deleteAlarm(A.id);
    await env.flush();
    const saves = env.host.commands('save_alarm_backup');
    assert.equal(saves.length, 2);
    assert.equal(saves[1].args.text, env.page.window.localStorage.getItem(ALARMS_KEY));
    assert.deepEqual(JSON.parse(saves[1].args.text).map((a) => a.label), ['Later']);
  } finally {
    env.close();
  }

  const failing = await startWith(JSON.stringify([A]), null, {
    failing: { save_alarm_backup: 'Cannot write alarm backup: No space left on device' },
  });
  try {
    failing.page.get('AlarmManager').addAlarm({ time: '10:00', label: 'Kept', days: ['mo'] });
    await failing.flush();
    const stored = JSON.parse(failing.page.window.localStorage.getItem(ALARMS_KEY));
    assert.deepEqual(stored.map((a) => a.label), ['Work', 'Kept']);
    assert.ok(
      failing.page.logsOf('error').some((text) =>
        text.startsWith('Save alarm backup error: Cannot write alarm backup: No space left on device'),
      ),
    );
  } finally {
    failing.close();
  }
});

test('a failing read of the backup is logged and changes nothing', async () => {
  const env = await startWith(undefined, null, { failing: { load_alarm_backup: 'boom' } });
  try {
    assert.ok(!noticeShown(env));
    assert.equal(env.page.get('AlarmManager').getAlarms().length, 0);
    assert.ok(env.page.logsOf('error').some((text) => text.startsWith('Restore alarm backup error: boom')));
  } finally {
    env.close();
  }
});

test('without the host nothing is saved or restored and the page still works', async () => {
  const env = await createAppEnv({ now: NOW, host: null });
  try {
    env.page.get('AlarmManager').addAlarm({ time: '07:30', days: ['mo'] });
    assert.equal(env.page.get('AlarmManager').getAlarms().length, 1);
    assert.ok(!noticeShown(env));
  } finally {
    env.close();
  }
});
