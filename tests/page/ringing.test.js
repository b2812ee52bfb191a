'use strict';
// The ring's start and end: the window, the notice, the sound, stop, snooze and Escape.
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord } = require('./support/app-env');

// 2 June 2025 is a Monday; every alarm here is due at 07:00 on Mondays.
const mon = (time) => new Date('2025-06-02T' + time).getTime();
const MINUTE = 60000;

const alarm = (label, extra = {}) => alarmRecord(label, '07:00', extra);

/** The page started in the alarm's minute, so start-up's first tick rings it. */
async function ringing(alarms, options = {}) {
  const env = await createAppEnv({ now: mon('07:00:05'), alarms, ...options });
  await env.flush();
  return env;
}

const WINDOW_COMMANDS = new Set(['is_window_visible', 'show_window', 'hide_window']);
const windowCalls = (env) => env.host.names().filter((n) => WINDOW_COMMANDS.has(n));
const notice = (env) => env.byId('alarm-notification');
const ringingLabel = (env) => env.page.get('currentlyRingingAlarm && currentlyRingingAlarm.label');

test('ringing brings the window forward and puts it back as it was', async (t) => {
  const cases = [
    {
      name: 'hidden before: shown for the ring, hidden after the stop',
      host: { visible: false },
      act: (env) => env.byId('dismiss-btn').click(),
      calls: ['is_window_visible', 'show_window', 'hide_window'],
      visibleAfter: false,
    },
    {
      name: 'shown before: stays shown after the stop',
      host: { visible: true },
      act: (env) => env.byId('dismiss-btn').click(),
      calls: ['is_window_visible', 'show_window'],
      visibleAfter: true,
    },
    {
      name: 'hidden before, snoozed: hides at the snooze, shows for the snooze ring, hides at the stop',
      host: { visible: false },
      act: async (env) => {
        env.byId('snooze-btn').click();
        await env.flush();
        assert.equal(env.host.visible, false);
        env.page.advance(5 * MINUTE);
        await env.flush();
        assert.equal(env.host.visible, true);
        env.byId('dismiss-btn').click();
      },
      calls: ['is_window_visible', 'show_window', 'hide_window', 'is_window_visible', 'show_window', 'hide_window'],
      visibleAfter: false,
    },
    {
      name: 'a failed visibility query leaves the window alone',
      host: { visible: false, failing: { is_window_visible: 'No window' } },
      act: (env) => env.byId('dismiss-btn').click(),
      calls: ['is_window_visible'],
      visibleAfter: false,
      errors: ['Show window error: No window'],
    },
    {
      name: 'failed show and hide are logged, not retried',
      host: { visible: false, failing: { show_window: 'Cannot show', hide_window: 'Cannot hide' } },
      act: (env) => env.byId('dismiss-btn').click(),
      calls: ['is_window_visible', 'show_window', 'hide_window'],
      visibleAfter: false,
      errors: ['Show window error: Cannot show', 'Hide window error: Cannot hide'],
    },
  ];

  for (const c of cases) {
    await t.test(c.name, async () => {
      const env = await ringing([alarm('A')], { host: c.host });
      try {
        assert.equal(notice(env).classList.contains('hidden'), false);
        await c.act(env);
        await env.flush();
        assert.deepEqual(windowCalls(env), c.calls);
        assert.equal(env.host.visible, c.visibleAfter);
        assert.deepEqual(env.page.logsOf('error'), c.errors ?? []);
      } finally {
        env.close();
      }
    });
  }
});

test('the notice and the sound follow the ringing record', async (t) => {
  const cases = [
    {
      name: 'label, volume record, fade on by default',
      record: alarm('Gym', { sound: 'harp', volume: { start: 0.1, end: 0.5, duration: 30 } }),
      label: 'Gym',
      snoozeShown: 'block',
      play: { sound: 'harp', options: { startVolume: 0.1, endVolume: 0.5, duration: 30 } },
    },
    {
      name: 'empty label, plain-number volume, fade off, no sound key',
      record: alarm('', { sound: undefined, volume: 0.4, fadeEnabled: false }),
      label: 'Alarm',
      snoozeShown: 'block',
      play: { sound: 'gentle-rise', options: { startVolume: 0.4, endVolume: 0.4, duration: 0 } },
    },
    {
      name: 'no volume and no snooze record',
      record: alarm('Late', { volume: undefined, snooze: undefined }),
      label: 'Late',
      snoozeShown: 'none',
      play: { sound: 'gentle-rise', options: { startVolume: 0.1, endVolume: 0.7, duration: 30 } },
    },
    {
      name: 'volume record without end, snooze switched off',
      record: alarm('X', { volume: { start: 0.3, duration: 10 }, snooze: { enabled: false, duration: 5 } }),
      label: 'X',
      snoozeShown: 'none',
      play: { sound: 'gentle-rise', options: { startVolume: 0.1, endVolume: 0.7, duration: 30 } },
    },
  ];

  for (const c of cases) {
    await t.test(c.name, async () => {
      const env = await ringing([c.record]);
      try {
        assert.equal(env.byId('alarm-display-time').textContent, '07:00');
        assert.equal(env.byId('alarm-display-label').textContent, c.label);
        assert.equal(env.byId('snooze-btn').style.display, c.snoozeShown);
        assert.deepEqual(env.plays, [c.play]);
      } finally {
        env.close();
      }
    });
  }

  await t.test('the notice shows the stored 24-hour time in 12-hour mode', async () => {
    const env = await createAppEnv({
      now: new Date('2025-06-02T19:30:10').getTime(),
      alarms: [alarm('Eve', { time: '19:30' })],
      storage: { use24HourFormat: 'false' },
    });
    try {
      assert.equal(env.byId('hour2').textContent, '7');
      assert.equal(env.byId('alarm-display-time').textContent, '19:30');
    } finally {
      env.close();
    }
  });
});

test('snooze length: the record\'s minutes, else 9', async (t) => {
  const cases = [
    { snooze: { enabled: true, duration: 5 }, minutes: 5 },
    { snooze: { enabled: true, duration: 0 }, minutes: 9 },
    { snooze: { enabled: true, duration: null }, minutes: 9 },
    { snooze: { enabled: true }, minutes: 9 },
    { snooze: { enabled: true, duration: -3 }, minutes: 9 },
    { snooze: { enabled: true, duration: '5' }, minutes: 9 },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.snooze), async () => {
      const env = await ringing([alarm('A', { snooze: c.snooze })]);
      try {
        env.byId('snooze-btn').click();
        assert.equal(env.stops, 1);
        assert.equal(notice(env).classList.contains('hidden'), true);
        assert.equal(env.page.get('currentlyRingingAlarm'), null);
        // The line says when the snooze rings: the ring was at 07:00.
        const line = env.byId('next-alarm-text');
        assert.equal(line.textContent, `Snoozed until 07:${String(c.minutes).padStart(2, '0')} · A`);
        assert.equal(line.classList.contains('alarm-set'), true);

        env.page.advance(c.minutes * MINUTE - 1);
        assert.equal(env.plays.length, 1);
        env.page.advance(1);
        assert.equal(env.plays.length, 2);
        assert.equal(ringingLabel(env), 'A');
      } finally {
        env.close();
      }
    });
  }
});

test('a snooze rings the alarm as it was, even after its label and sound were edited', async () => {
  const env = await ringing([alarm('Before', { sound: 'harp', volume: 0.4 })]);
  try {
    env.byId('snooze-btn').click();
    const manager = env.page.get('AlarmManager');
    // Its time, days, type and switch stay: the snooze still stands for it.
    manager.updateAlarm('alarm-Before', { label: 'After', sound: 'rooster' });
    env.page.advance(5 * MINUTE);
    assert.equal(env.byId('alarm-display-time').textContent, '07:00');
    assert.equal(env.byId('alarm-display-label').textContent, 'Before');
    assert.deepEqual(env.plays[1], { sound: 'harp', options: { startVolume: 0.1, endVolume: 0.4, duration: 30 } });
  } finally {
    env.close();
  }
});

test('a "once" alarm stays while snoozed and is deleted when its snooze ring is stopped', async () => {
  const env = await ringing([alarm('Once', { repeatType: 'once' }), alarm('', { id: 'alarm-Weekly', time: '08:00' })]);
  try {
    const manager = env.page.get('AlarmManager');
    env.byId('snooze-btn').click();
    assert.ok(manager.getAlarm('alarm-Once'));

    env.page.advance(5 * MINUTE);
    assert.equal(ringingLabel(env), 'Once');
    env.byId('dismiss-btn').click();
    await env.flush();

    assert.equal(manager.getAlarm('alarm-Once'), undefined);
    assert.deepEqual([...manager.getAlarms().map((a) => a.id)], ['alarm-Weekly']);
    assert.ok(env.page.logsOf('log').includes('Once alarm deleted: alarm-Once'));
    // The stop redraws the line over the snooze text.
    assert.equal(env.byId('next-alarm-text').textContent, 'Today, 08:00');
    // Stored, not only in memory.
    const stored = JSON.parse(env.page.window.localStorage.getItem('morrowset-morrowset-alarms'));
    assert.deepEqual(
      stored.map((a) => a.id),
      ['alarm-Weekly'],
    );
  } finally {
    env.close();
  }
});

test('a snooze that comes due while another alarm rings waits and rings after it', async () => {
  const env = await ringing([alarm('A'), alarm('B', { time: '07:05' })]);
  try {
    env.byId('snooze-btn').click(); // A is due again at 07:05:05
    env.page.advance(5 * MINUTE); // 07:05:05: B rings from 07:05:00, the snooze comes due under it
    assert.equal(ringingLabel(env), 'B');
    env.byId('dismiss-btn').click();
    assert.equal(ringingLabel(env), 'A', 'the snooze rings as soon as B is stopped');
    assert.equal(env.byId('alarm-display-time').textContent, '07:00');
    env.byId('dismiss-btn').click();
    env.page.advance(30 * MINUTE);
    assert.equal(env.plays.length, 3);
    assert.equal(env.page.get('currentlyRingingAlarm'), null);
    assert.equal(env.page.get('AlarmManager.getAlarms().length'), 2);
    assert.equal(env.page.window.localStorage.getItem('sunhollow-snoozes'), null, 'no snooze left pending');
  } finally {
    env.close();
  }
});

test('Escape stops a ringing alarm and otherwise closes the editor', async (t) => {
  const escape = (env) =>
    env.document.dispatchEvent(new env.page.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  const editorShown = (env) => !env.byId('alarm-modal').classList.contains('hidden');

  await t.test('while ringing with the editor open: only the alarm is dismissed', async () => {
    const env = await ringing([alarm('A', { snooze: { enabled: false } })]);
    try {
      env.byId('add-alarm-btn').click();
      assert.equal(editorShown(env), true);
      escape(env);
      assert.equal(notice(env).classList.contains('hidden'), true);
      assert.equal(env.page.get('currentlyRingingAlarm'), null);
      assert.equal(editorShown(env), true);
    } finally {
      env.close();
    }
  });

  await t.test('without a ringing: the open editor is closed unsaved, nothing else', async () => {
    const env = await createAppEnv({ now: mon('06:00:00'), alarms: [alarm('A')] });
    try {
      escape(env); // editor closed: nothing
      env.document.querySelector('.alarm-info').click();
      assert.equal(editorShown(env), true);
      env.byId('alarm-label').value = 'Changed';
      escape(env);
      assert.equal(editorShown(env), false);
      assert.equal(env.page.get('editingAlarmId'), null);
      assert.equal(env.page.get('AlarmManager.getAlarms()[0].label'), 'A');
      assert.equal(env.stops, 0);
    } finally {
      env.close();
    }
  });
});

test('without the host bridge the notice and the sound work alone', async () => {
  const env = await ringing([alarm('A')], { host: null });
  try {
    assert.equal(notice(env).classList.contains('hidden'), false);
    assert.equal(env.plays.length, 1);
    env.byId('dismiss-btn').click();
    assert.equal(notice(env).classList.contains('hidden'), true);
    assert.deepEqual(env.page.logsOf('error'), []);
    assert.deepEqual(env.page.uncaught, []);
  } finally {
    env.close();
  }
});

test('a language change rewrites the fallback label of a ringing alarm, not a user label', async (t) => {
  for (const [label, english, german] of [['', 'Alarm', null], ['Aufstehen', 'Aufstehen', 'Aufstehen']]) {
    await t.test(label || 'no label', async () => {
      const env = await ringing([alarm(label)]);
      try {
        const shown = () => env.byId('alarm-display-label').textContent;
        assert.equal(shown(), english);
        env.page.get('I18n').setLanguage('de');
        const expected = german === null ? env.page.get("I18n.t('alarm')") : german;
        assert.notEqual(expected, 'alarm');
        assert.equal(shown(), expected);
        if (!label) assert.notEqual(shown(), english, 'the German word differs');
      } finally {
        env.close();
      }
    });
  }
});

test('the notice says when no sound could be played', async (t) => {
  const noSound = (env) => {
    const line = env.byId('alarm-display-no-sound');
    return line.classList.contains('hidden') ? null : line.textContent;
  };
  const cases = [
    { name: 'the host hears a sound server', host: { answers: { has_sound_output: true } }, shown: null },
    { name: 'the host finds no sound output', host: { answers: { has_sound_output: false } }, shown: 'No sound could be played' },
    {
      name: 'German',
      host: { answers: { has_sound_output: false } },
      storage: { 'sunhollow-language': 'de' },
      shown: 'Es konnte kein Ton abgespielt werden',
    },
    { name: 'the check fails: logged, nothing claimed', host: { failing: { has_sound_output: 'Unknown command' } }, shown: null, errors: ['Sound output check error: Unknown command'] },
    { name: 'no Web Audio at all, no host', host: null, noAudio: true, shown: 'No sound could be played', errors: ['Play alarm error: TypeError: Ctor is not a constructor'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const env = await ringing([alarm('A')], {
        host: c.host,
        storage: c.storage ?? {},
        beforeReady: c.noAudio
          ? (page) => {
              page.window.AudioContext = undefined;
            }
          : undefined,
      });
      try {
        assert.equal(notice(env).classList.contains('hidden'), false, 'the notice shows in any case');
        assert.equal(noSound(env), c.shown);
        assert.deepEqual(env.page.logsOf('error'), c.errors ?? []);
      } finally {
        env.close();
      }
    });
  }
});
