'use strict';
process.env.TZ = 'Europe/Berlin';
// The page's half of the alarms on the session bus: requests from the host are
// answered by their id with the list's results or the editor's reasons, and
// rings and list changes go to the host as signals.

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord } = require('./support/app-env');

// 2 June 2025 is a Monday.
const mon = (time) => new Date('2025-06-02T' + time).getTime();

async function page(alarms = [], now = mon('06:00:00'), host = {}) {
  const env = await createAppEnv({ now, alarms, host });
  await env.flush();
  let next = 1;
  /** Sends one request as the host does and answers the page's reply to it. */
  env.call = async (method, args = {}) => {
    const requestId = next++;
    env.host.emit('sunhollow-remote-request', { requestId, method, args });
    await env.flush();
    const answers = env.host.commands('remote_answer').filter((c) => c.args.requestId === requestId);
    assert.equal(answers.length, 1, method + ' is answered once');
    const { result, error, errorCode } = answers[0].args;
    return error === null ? { result: JSON.parse(result) } : { error, errorCode };
  };
  env.stored = () => JSON.parse(env.page.window.localStorage.getItem('morrowset-morrowset-alarms'));
  env.signals = () => JSON.parse(JSON.stringify(env.host.commands('remote_signal').map((c) => c.args)));
  return env;
}

test('start-up listens for requests before it tells the host it is ready', async () => {
  const env = await page();
  const names = env.host.names();
  assert.ok(names.includes('remote_ready'));
  assert.ok(env.host.listeners.some((l) => l.name === 'sunhollow-remote-request'));
  env.close();
});

test('a page without the host starts without the remote control', async () => {
  const env = await createAppEnv({ now: mon('06:00:00'), alarms: [], host: null });
  assert.equal(env.page.get("typeof startRemoteControl"), 'function');
  env.close();
});

test('Add stores what the editor stores for a new alarm, with the fields given', async () => {
  const env = await page();
  const { result: id } = await env.call('Add', { fields: { time: '07:30', days: ['fr', 'mo', 'fr'], label: 'Work' } });
  const [stored] = env.stored();
  assert.equal(stored.id, id);
  assert.deepEqual(
    {
      time: stored.time,
      days: stored.days,
      label: stored.label,
      repeatType: stored.repeatType,
      enabled: stored.enabled,
      sound: stored.sound,
      volume: stored.volume,
      fadeEnabled: stored.fadeEnabled,
      snooze: stored.snooze,
    },
    {
      time: '07:30',
      days: ['mo', 'fr'], // Sunday first, each once, as the editor's boxes give them
      label: 'Work',
      repeatType: 'recurring',
      enabled: true,
      sound: 'gentle-rise',
      volume: { start: 0.1, end: 0.7, duration: 30 },
      fadeEnabled: true,
      snooze: { enabled: true, duration: 9 },
    },
  );
  // The window's list shows it at once.
  assert.ok(env.document.querySelector('.alarm-item[data-id="' + id + '"]'));

  const { result: bare } = await env.call('Add', { fields: { snooze: 0, repeatType: 'once', sound: 'harp' } });
  const record = env.stored().find((a) => a.id === bare);
  assert.equal(record.time, '07:00');
  assert.deepEqual(record.days, ['mo', 'di', 'mi', 'do', 'fr']);
  assert.equal(record.repeatType, 'once');
  assert.equal(record.sound, 'harp');
  assert.equal(record.snooze.enabled, false);
  env.close();
});

test('Add and Update refuse what the editor refuses, naming the field, and store nothing', async () => {
  const env = await page([alarmRecord('Keep', '08:00')]);
  const before = env.stored();
  const cases = [
    [{ time: '7:30' }, 'The time "7:30" is not HH:MM (00:00 to 23:59)'],
    [{ time: '24:00' }, 'The time "24:00" is not HH:MM (00:00 to 23:59)'],
    [{ time: 730 }, 'The time must be a text HH:MM'],
    [{ days: [] }, 'Please select at least one day.'],
    [{ days: ['mo', 'xx'] }, 'Unknown day code "xx"; the day codes are so, mo, di, mi, do, fr, sa'],
    [{ days: 'mo' }, 'The days must be a list of day codes'],
    [{ repeatType: 'weekly' }, 'The repeat type must be "recurring" or "once"'],
    [{ enabled: 1 }, 'Enabled must be true or false'],
    [{ label: 'x'.repeat(101) }, 'The label is longer than 100 characters'],
    [{ label: 5 }, 'The label must be a text'],
    [{ sound: 'siren' }, /^Unknown sound "siren"; the sounds are gentle-rise, morning-birds, .*harp$/],
    [{ snooze: 31 }, 'Snooze must be 0 (no snooze) or 1 to 30 minutes'],
    [{ snooze: 2.5 }, 'Snooze must be 0 (no snooze) or 1 to 30 minutes'],
    [{ volume: 1 }, 'Unknown field "volume"; an alarm has time, days, repeatType, enabled, label, sound, snooze'],
  ];
  for (const [fields, reason] of cases) {
    for (const [method, args] of [
      ['Add', { fields }],
      ['Update', { id: 'alarm-Keep', fields }],
    ]) {
      const answer = await env.call(method, args);
      assert.equal(answer.errorCode, 'InvalidArgs', method + ' ' + JSON.stringify(fields));
      if (reason instanceof RegExp) assert.match(answer.error, reason);
      else assert.equal(answer.error, reason);
    }
  }
  assert.deepEqual(env.stored(), before);
  // The longest label counts characters, not code units.
  assert.deepEqual(await env.call('Update', { id: 'alarm-Keep', fields: { label: '😀'.repeat(100) } }), {
    result: null,
  });
  assert.equal(env.stored()[0].label, '😀'.repeat(100));
  env.close();
});

test('calls naming an id no alarm has are refused as unknown', async () => {
  const env = await page([alarmRecord('Keep', '08:00')]);
  for (const [method, args] of [
    ['Update', { id: 'alarm-x', fields: { label: 'y' } }],
    ['Remove', { id: 'alarm-x' }],
    ['SetEnabled', { id: 'alarm-x', enabled: false }],
    ['SkipNext', { id: 'alarm-x' }],
    ['Remove', { id: '' }],
  ]) {
    assert.deepEqual(await env.call(method, args), {
      error: 'No alarm has the id "' + args.id + '"',
      errorCode: 'UnknownAlarm',
    });
  }
  assert.equal(env.stored().length, 1);
  env.close();
});

test('List, Update, SetEnabled, SkipNext and Remove work on the stored list', async () => {
  const env = await page([
    alarmRecord('Late', '09:00', { days: ['mo', 'di'] }),
    alarmRecord('Early', '07:00', { repeatType: 'once', snooze: { enabled: false, duration: 5 } }),
  ]);
  assert.deepEqual((await env.call('List')).result, [
    {
      id: 'alarm-Early',
      time: '07:00',
      days: ['mo'],
      repeatType: 'once',
      enabled: true,
      label: 'Early',
      sound: 'gentle-rise',
      snooze: 0,
      skip: '',
      next: '2025-06-02T07:00',
    },
    {
      id: 'alarm-Late',
      time: '09:00',
      days: ['mo', 'di'],
      repeatType: 'recurring',
      enabled: true,
      label: 'Late',
      sound: 'gentle-rise',
      snooze: 5,
      skip: '',
      next: '2025-06-02T09:00',
    },
  ]);

  assert.deepEqual(await env.call('SkipNext', { id: 'alarm-Late' }), { result: null });
  // Twice: the skip stays as it is.
  assert.deepEqual(await env.call('SkipNext', { id: 'alarm-Late' }), { result: null });
  let late = (await env.call('List')).result.find((a) => a.id === 'alarm-Late');
  assert.equal(late.skip, '2025-06-02T09:00');
  assert.equal(late.next, '2025-06-03T09:00');
  assert.deepEqual(await env.call('SkipNext', { id: 'alarm-Early' }), {
    error: 'A one-time alarm has no next occurrence to skip',
    errorCode: 'Refused',
  });

  // A new label keeps the skip; a new time drops it, as the editor's save does.
  await env.call('Update', { id: 'alarm-Late', fields: { label: 'Later', days: ['di', 'mo'] } });
  assert.equal((await env.call('List')).result.find((a) => a.id === 'alarm-Late').skip, '2025-06-02T09:00');
  await env.call('Update', { id: 'alarm-Late', fields: { time: '10:15', snooze: 12 } });
  late = (await env.call('List')).result.find((a) => a.id === 'alarm-Late');
  assert.deepEqual([late.time, late.skip, late.next, late.snooze], ['10:15', '', '2025-06-02T10:15', 12]);
  assert.equal(env.stored().find((a) => a.id === 'alarm-Late').label, 'Later', 'fields not given stay');

  await env.call('SetEnabled', { id: 'alarm-Late', enabled: false });
  assert.equal(env.stored().find((a) => a.id === 'alarm-Late').enabled, false);
  assert.ok(env.document.querySelector('.alarm-item.disabled[data-id="alarm-Late"]'));
  assert.deepEqual(await env.call('SkipNext', { id: 'alarm-Late' }), {
    error: 'The alarm does not ring again, so there is nothing to skip',
    errorCode: 'Refused',
  });

  await env.call('Remove', { id: 'alarm-Early' });
  assert.deepEqual(env.stored().map((a) => a.id), ['alarm-Late']);
  assert.equal(env.document.querySelector('[data-id="alarm-Early"]'), null);
  env.close();
});

test('NextAlarm answers the next occurrence, a sooner snooze, or nothing', async () => {
  const env = await page([alarmRecord('Work', '07:00', { days: ['mo', 'fr'] })], mon('06:59:50'));
  assert.deepEqual((await env.call('NextAlarm')).result, {
    id: 'alarm-Work',
    time: '07:00',
    label: 'Work',
    at: mon('07:00:00') / 1000,
    when: '2025-06-02T07:00',
    snoozed: false,
  });
  assert.deepEqual(await env.call('Snooze'), { error: 'No alarm is ringing', errorCode: 'NotRinging' });
  assert.deepEqual(await env.call('Stop'), { error: 'No alarm is ringing', errorCode: 'NotRinging' });

  env.tickAt(mon('07:00:01'));
  await env.flush();
  assert.deepEqual(await env.call('Snooze'), { result: null });
  assert.equal(env.page.get('currentRing'), null);
  assert.deepEqual((await env.call('NextAlarm')).result, {
    id: 'alarm-Work',
    time: '07:05', // the minute the snooze rings
    label: 'Work',
    at: Math.floor((mon('07:00:01') + 5 * 60000) / 1000),
    when: '2025-06-02T07:05',
    snoozed: true,
  });

  // The snooze rings; Stop ends it, and what is next is Friday's.
  env.page.advance(5 * 60000);
  await env.flush();
  assert.ok(env.page.get('currentRing'));
  assert.deepEqual(await env.call('Stop'), { result: null });
  assert.equal(env.page.get('currentRing'), null);
  assert.equal((await env.call('NextAlarm')).result.when, '2025-06-06T07:00');

  await env.call('SetEnabled', { id: 'alarm-Work', enabled: false });
  assert.deepEqual(await env.call('NextAlarm'), { result: null });

  // The real ring and the real store reported the same as signals.
  assert.deepEqual(env.signals(), [
    { signal: 'Ringing', alarmId: 'alarm-Work', time: '07:00', label: 'Work' },
    { signal: 'RingEnded', alarmId: 'alarm-Work', how: 'snooze' },
    { signal: 'Ringing', alarmId: 'alarm-Work', time: '07:00', label: 'Work' },
    { signal: 'RingEnded', alarmId: 'alarm-Work', how: 'stop' },
    { signal: 'AlarmsChanged' },
  ]);
  env.close();
});

test('Snooze is refused for a ring that offers none, and leaves it ringing', async () => {
  const env = await page([alarmRecord('NoSnooze', '07:00', { snooze: { enabled: false, duration: 5 } })], mon('07:00:02'));
  assert.ok(env.page.get('currentRing'));
  assert.deepEqual(await env.call('Snooze'), { error: 'The ringing alarm offers no snooze', errorCode: 'Refused' });
  assert.ok(env.page.get('currentRing'));
  env.close();
});

test('an unknown method and a failing list are answered, not left waiting', async () => {
  const env = await page();
  assert.deepEqual(await env.call('Format', {}), { error: 'Unknown method Format', errorCode: 'Refused' });
  assert.deepEqual(await env.call('toString', {}), { error: 'Unknown method toString', errorCode: 'Refused' });
  env.page.get('AlarmManager').addAlarm = () => {
    throw new Error('disk full');
  };
  assert.deepEqual(await env.call('Add', { fields: { time: '07:00' } }), {
    error: 'The alarm page failed: disk full',
    errorCode: 'Refused',
  });
  env.close();
});

test('rings and list changes reach the host as signals', async () => {
  const env = await page();
  const { window } = env.page;
  const send = (name, detail) => window.dispatchEvent(new window.CustomEvent(name, { detail }));
  send('sunhollow-ring-started', { alarmId: 'alarm-a', time: '07:00', label: 'Work', snoozed: false });
  send('sunhollow-ring-ended', { alarmId: 'alarm-a', how: 'snooze' });
  send('sunhollow-ring-ended', { alarmId: 'alarm-a', how: 'stop' });
  send('sunhollow-alarms-changed', { reason: 'add' });
  await env.flush();
  assert.deepEqual(env.signals(), [
    { signal: 'Ringing', alarmId: 'alarm-a', time: '07:00', label: 'Work' },
    { signal: 'RingEnded', alarmId: 'alarm-a', how: 'snooze' },
    { signal: 'RingEnded', alarmId: 'alarm-a', how: 'stop' },
    { signal: 'AlarmsChanged' },
  ]);
  env.close();
});
