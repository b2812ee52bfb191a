'use strict';
// Local time is Berlin's in every test here, so daylight-saving days are real.
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord } = require('./support/app-env');

// 2 June 2025 is a Monday.
const at = (text) => new Date(text).getTime();
const mon = (time) => at('2025-06-02T' + time);

const alarm = alarmRecord;

/** The alarm check's decisions, read from its log lines. */
function events(env) {
  const out = [];
  for (const { text } of env.page.logs) {
    let m = /^Waking screen, alarm in (\d+) seconds$/.exec(text);
    if (m) out.push('wake ' + m[1]);
    m = /^Triggering alarm: (.*) at second: (\d+)$/.exec(text);
    if (m) out.push('ring ' + m[1] + '@' + m[2]);
  }
  return out;
}

/**
 * Starts the page at `start` (start-up runs the first tick), then plays the
 * steps: a time string is one tick at that instant, "dismiss" presses stop.
 */
async function play({ alarms, start, steps, host = {} }) {
  const env = await createAppEnv({ now: start, alarms, host });
  for (const step of steps) {
    if (step === 'dismiss') env.byId('dismiss-btn').click();
    else env.tickAt(step);
  }
  await env.flush();
  return env;
}

test('alarm check: screen wakes and rings for a table of tick times', async (t) => {
  const A = alarm('A', '07:00');
  const cases = [
    {
      name: 'throttled ticks wake once at 34 s, ring at the first tick of the minute, once',
      alarms: [A],
      start: mon('06:59:24'),
      steps: [mon('06:59:26'), mon('06:59:28'), mon('06:59:58'), mon('07:00:00'), mon('07:00:02'), 'dismiss', mon('07:00:04'), mon('07:00:51')],
      expected: ['wake 34', 'ring A@0'],
    },
    {
      name: 'a page started mid-minute rings at once, the time standing in for an empty label',
      alarms: [alarm('', '07:00')],
      start: mon('07:00:40'),
      steps: [mon('07:00:41')],
      expected: ['ring 07:00@40'],
    },
    {
      name: 'a slowed tick that skips second 0 still rings',
      alarms: [A],
      start: mon('06:59:59'),
      steps: [mon('07:00:01')],
      expected: ['ring A@1'],
    },
    {
      name: 'a minute without any tick rings after the gap, once',
      alarms: [A],
      start: mon('06:59:50'),
      steps: [mon('07:01:05'), mon('07:01:07')],
      expected: ['ring A@5'],
    },
    {
      name: 'two alarms in one minute: the second rings as soon as the first is dismissed',
      alarms: [A, alarm('B', '07:00')],
      start: mon('06:59:30'),
      steps: [mon('07:00:00'), mon('07:00:01'), 'dismiss', mon('07:00:02'), 'dismiss', mon('07:00:03')],
      expected: ['wake 30', 'wake 30', 'ring A@0', 'ring B@1'],
    },
    {
      name: 'the second alarm waits for the first past its minute',
      alarms: [A, alarm('B', '07:00')],
      start: mon('07:00:00'),
      steps: [mon('07:00:30'), mon('07:01:00'), 'dismiss', mon('07:01:02'), 'dismiss', mon('07:01:03')],
      expected: ['ring A@0', 'ring B@0'],
    },
    {
      name: 'a dismissal in a later minute clears the sets; the alarm rings again next week only',
      alarms: [A],
      start: mon('07:00:00'),
      steps: [mon('07:02:00'), 'dismiss', mon('07:02:01'), at('2025-06-09T07:00:00')],
      expected: ['ring A@0', 'ring A@0'],
    },
    {
      name: 'disabled alarms and alarms of other days neither wake nor ring',
      alarms: [alarm('A', '07:00', { enabled: false }), alarm('B', '07:00', { days: ['di', 'mi'] })],
      start: mon('06:59:30'),
      steps: [mon('07:00:00')],
      expected: [],
    },
    {
      name: 'the wake reaches across midnight to the next day',
      alarms: [alarm('T', '00:00', { days: ['di'] }), alarm('M', '00:00', { days: ['mo'] })],
      start: mon('23:59:30'),
      steps: [at('2025-06-03T00:00:00')],
      expected: ['wake 30', 'ring T@0'],
    },
    {
      name: 'without the host bridge the alarm still rings, with no wake',
      alarms: [A],
      start: mon('06:59:30'),
      steps: [mon('07:00:00')],
      host: null,
      expected: ['ring A@0'],
    },
  ];

  for (const c of cases) {
    await t.test(c.name, async () => {
      const env = await play(c);
      try {
        assert.deepEqual(events(env), c.expected);
        if (env.host) {
          const wakes = c.expected.filter((e) => e.startsWith('wake')).length;
          assert.equal(env.host.commands('wake_screen').length, wakes);
        }
        assert.deepEqual(env.page.uncaught, []);
      } finally {
        env.close();
      }
    });
  }
});

test('alarm check: broken records are skipped and never stop the others', async () => {
  const broken = [
    { id: 'no-time', days: ['mo'], enabled: true },
    { id: 'number-time', time: 700, days: ['mo'], enabled: true },
    { id: 'bad-time', time: '7:00', days: ['mo'], enabled: true },
    { id: 'days-text', time: '07:00', days: 'mo', enabled: true },
    { id: 'enabled-text', time: '07:00', days: ['mo'], enabled: 'yes' },
    { id: 'no-enabled', time: '07:00', days: ['mo'] },
    'not a record',
    null,
  ];
  const env = await play({
    alarms: [...broken, alarm('A', '07:00')],
    start: mon('06:59:30'),
    steps: [mon('07:00:00'), 'dismiss', mon('07:00:01')],
  });
  try {
    assert.deepEqual(events(env), ['wake 30', 'ring A@0']);
    assert.deepEqual(env.page.uncaught, []);
    assert.deepEqual(env.page.logsOf('error'), []);
    // The tick is still running: the next minute is drawn.
    env.page.advance(60000);
    assert.equal(env.byId('min2').textContent, '1');
  } finally {
    env.close();
  }
});

test('alarm check: a failed screen wake is logged once and the alarm rings', async () => {
  const env = await play({
    alarms: [alarm('A', '07:00')],
    start: mon('06:59:26'),
    steps: [mon('06:59:28'), mon('06:59:30'), mon('07:00:00')],
    host: { failing: { wake_screen: 'No screen wake available' } },
  });
  try {
    assert.deepEqual(events(env), ['wake 34', 'ring A@0']);
    assert.equal(env.host.commands('wake_screen').length, 1);
    assert.deepEqual(
      env.page.logsOf('error').filter((l) => l.startsWith('Wake screen error:')),
      ['Wake screen error: No screen wake available'],
    );
    assert.equal(env.plays.length, 1);
  } finally {
    env.close();
  }
});

test('alarm check on daylight-saving days: every alarm rings once', async (t) => {
  await t.test('clocks go back: an alarm in the repeated hour rings in the first pass only', async () => {
    // 26 October 2025, a Sunday: 03:00 CEST becomes 02:00 CET.
    const env = await createAppEnv({
      now: at('2025-10-26T00:29:00Z'),
      alarms: [alarm('A', '02:30', { days: ['so'] })],
    });
    try {
      const ringsAt = [];
      const dismissWhenRinging = () => {
        if (env.page.get('currentlyRingingAlarm') !== null) {
          ringsAt.push(new Date(env.page.now()).toISOString());
          env.byId('dismiss-btn').click();
        }
      };
      // The page's own 1000 ms tick, second by second through both passes.
      for (let s = 0; s < 2 * 3600; s++) {
        env.page.advance(1000);
        dismissWhenRinging();
      }
      assert.deepEqual(ringsAt, ['2025-10-26T00:30:00.000Z']);
      assert.deepEqual(events(env), ['wake 35', 'ring A@0']);
    } finally {
      env.close();
    }
  });

  await t.test('clocks go forward: an alarm in the skipped hour rings at the first minute after it', async () => {
    // 30 March 2025, a Sunday: 02:00 CET becomes 03:00 CEST.
    const env = await createAppEnv({
      now: at('2025-03-30T00:58:00Z'),
      alarms: [alarm('B', '02:30', { days: ['so'] }), alarm('C', '03:00', { days: ['so'] })],
    });
    try {
      env.page.advance(5 * 60 * 1000);
      // Both are due at 03:00 CEST, with their screen wakes half a minute before.
      assert.deepEqual(events(env), ['wake 35', 'wake 35', 'ring B@0']);
      assert.equal(env.host.commands('wake_screen').length, 2);
      const rang = env.plays.length;
      assert.equal(env.byId('alarm-display-time').textContent, '02:30');
      assert.equal(env.byId('alarm-display-late').classList.contains('hidden'), true, 'not late');
      env.byId('dismiss-btn').click();
      assert.equal(env.page.get('currentlyRingingAlarm.label'), 'C');
      assert.equal(env.plays.length, rang + 1);
      env.byId('dismiss-btn').click();
      env.page.advance(2 * 3600 * 1000);
      assert.equal(env.page.get('currentlyRingingAlarm'), null, 'neither rings again');
    } finally {
      env.close();
    }
  });
});

test('the sound is made ready in the wake window, with or without the host', async (t) => {
  for (const host of [{}, null]) {
    await t.test(host ? 'with the host' : 'without the host', async () => {
      const env = await createAppEnv({ now: mon('06:59:20'), alarms: [alarm('A', '07:00')], host });
      try {
        const player = env.page.get('AudioPlayer');
        let prepared = 0;
        player.prepare = () => prepared++;
        env.tickAt(mon('06:59:24'));
        assert.equal(prepared, 0, 'not yet: 36 s ahead');
        env.tickAt(mon('06:59:26'));
        env.tickAt(mon('06:59:28'));
        assert.equal(prepared, 1, 'once per alarm');
        env.tickAt(mon('07:00:00'));
        assert.equal(env.plays.length, 1);
      } finally {
        env.close();
      }
    });
  }
});

test('an idle page leaves local storage alone, with or without alarms, until the list changes', async (t) => {
  for (const alarms of [undefined, [], [alarm('Gym', '07:00')]]) {
    await t.test(alarms ? `${alarms.length} stored` : 'nothing stored', async () => {
      const calls = [];
      const env = await createAppEnv({
        now: mon('06:00:00.300'),
        alarms,
        beforeReady(page) {
          const proto = page.window.Storage.prototype;
          for (const name of ['getItem', 'setItem', 'removeItem']) {
            const original = proto[name];
            proto[name] = function (...args) {
              calls.push(name + ' ' + args[0]);
              return original.apply(this, args);
            };
          }
        },
      });
      try {
        calls.length = 0;
        env.page.advance(5 * 60 * 1000);
        assert.deepEqual(calls, []);
        // A change is written once, and the ticks after it still read nothing.
        env.page.get('AlarmManager').addAlarm({ time: '08:00' });
        env.page.advance(60 * 1000);
        assert.deepEqual(calls, ['setItem morrowset-morrowset-alarms']);
      } finally {
        env.close();
      }
    });
  }
});

test('alarm check: the seconds it leaves out change nothing that rings', async (t) => {
  const addAlarm = (label) => (env) =>
    env.page.run(`AlarmManager.addAlarm({ time: '07:00', label: '${label}', days: ['mo'] })`);
  // A time string is one tick at that instant (the clock may jump there); a
  // function acts on the page between ticks.
  const cases = [
    {
      name: 'an alarm added in the middle of a quiet minute still wakes the screen and rings on time',
      start: mon('06:59:05'),
      steps: [mon('06:59:06'), addAlarm('N'), mon('06:59:07'), mon('06:59:25'), mon('07:00:00')],
      expected: ['wake 35', 'ring N@0'],
    },
    {
      name: 'an alarm added inside its own minute rings at the next tick',
      start: mon('07:00:05'),
      steps: [mon('07:00:06'), addAlarm('L'), mon('07:00:21')],
      expected: ['ring L@21'],
    },
    {
      name: 'a hidden page: an alarm added a minute ahead',
      start: mon('06:58:40'),
      hidden: true,
      steps: [mon('06:58:41'), addAlarm('H'), mon('06:59:30'), mon('07:00:00')],
      expected: ['wake 30', 'ring H@0'],
    },
    {
      name: 'the clock set back into the minute before an alarm',
      alarms: [alarm('A', '07:00')],
      start: mon('07:30:20'),
      steps: [mon('07:30:21'), mon('06:59:59'), mon('07:00:00')],
      expected: ['ring A@0'],
    },
    {
      name: 'the clock set forward past the quiet minute\'s end, into the screen wake',
      alarms: [alarm('A', '07:00')],
      start: mon('06:58:05'),
      hidden: true,
      steps: [mon('06:58:06'), mon('06:59:30'), mon('07:00:00')],
      expected: ['wake 30', 'ring A@0'],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const env = await createAppEnv({ now: c.start, alarms: c.alarms || [] });
      try {
        Object.defineProperty(env.document, 'hidden', { configurable: true, get: () => c.hidden === true });
        for (const step of c.steps) {
          if (typeof step === 'function') step(env);
          else env.tickAt(step);
        }
        assert.deepEqual(events(env), c.expected);
      } finally {
        env.close();
      }
    });
  }
});

test('alarm check: once a minute while nothing is near, every second close to an alarm', async () => {
  const env = await createAppEnv({ now: mon('06:55:30'), alarms: [alarm('A', '07:00')] });
  try {
    env.page.run(
      'var fullChecks = []; var realCheckAlarms = checkAlarms;' +
        'checkAlarms = function (now) { fullChecks.push(now.getTime()); return realCheckAlarms(now); };',
    );
    const checks = (from, to) => {
      env.page.advance(to - env.page.now());
      const times = env.page.get('fullChecks').filter((ms) => ms > from && ms <= to);
      return [...times].map((ms) => new Date(ms).toTimeString().slice(0, 8));
    };
    assert.deepEqual(checks(mon('06:55:30'), mon('06:58:30')), ['06:56:00', '06:57:00', '06:58:00']);
    // From 06:59 on, 07:00 lies within a minute and its wake window.
    assert.deepEqual(checks(mon('06:58:30'), mon('06:59:03')), ['06:59:00', '06:59:01', '06:59:02', '06:59:03']);
    env.page.advance(mon('07:00:00') - env.page.now());
    assert.deepEqual(events(env), ['wake 35', 'ring A@0']);
  } finally {
    env.close();
  }
});
