'use strict';
// The page's start-up and its once-a-second tick (app.js).
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord } = require('./support/app-env');

const at = (text) => new Date(text).getTime();

/** What the clock face shows. */
function face(env) {
  const text = (id) => env.byId(id).textContent;
  const has = (el, cls) => el.classList.contains(cls);
  const ampm = env.document.querySelector('.ampm-indicator');
  return {
    digits: text('hour1') + text('hour2') + ':' + text('min1') + text('min2'),
    ampm: !has(ampm, 'visible') ? '' : has(env.byId('am-indicator'), 'active') ? 'AM' : 'PM',
    pmAndAm: has(env.byId('am-indicator'), 'active') && has(env.byId('pm-indicator'), 'active'),
    days: [...env.document.querySelectorAll('.weekday-item.active')].map((e) => e.getAttribute('data-day')),
  };
}

test('start-up runs the later features in order and survives a failing one', async () => {
  const order = [];
  const env = await createAppEnv({
    now: at('2025-06-02T06:00:00'),
    alarms: [alarmRecord('Gym', '06:30')],
    beforeReady: (page) => {
      // The list's own start-up steps run for real; each is wrapped to note when it runs.
      page.window.noteStep = (name) => order.push(name);
      page.run(`for (const name of ['wireAlarmListControls', 'wireRepeatTypeButtons', 'renderAlarms']) {
        const real = window[name];
        window[name] = function (...args) { noteStep(name); return real.apply(this, args); };
      }`);
      // The other features' page functions are replaced by recorders.
      const record = (name, fn) => {
        const wrapper = (...args) => {
          order.push(name);
          return fn ? fn(...args) : undefined;
        };
        page.window[name] = wrapper;
      };
      record('wireSettingsPanel', () => {
        throw new Error('settings broke');
      });
      record('syncWakeSchedule');
      record('loadSleepModeSettings');
      record('checkSleepModeTime');
      record('loadPowerSettings');
      record('initWakeHelper');
      // The look's start-up steps are page functions of their own.
      page.window.__startOrder = order;
      page.get(`initUiScale = ((real) => function () {
        __startOrder.push('initUiScale');
        return real();
      })(initUiScale)`);
      page.get(`initVariant = function () {
        __startOrder.push('initVariant');
        return Promise.reject('no variant');
      }`);
    },
  });
  try {
    await env.flush();
    assert.deepEqual(order, [
      'wireAlarmListControls',
      'wireSettingsPanel',
      'wireRepeatTypeButtons',
      'renderAlarms',
      'syncWakeSchedule',
      'loadSleepModeSettings',
      'checkSleepModeTime',
      'loadPowerSettings',
      'initWakeHelper',
      'initUiScale',
      'initVariant',
    ]);
    const errors = env.page.logsOf('error');
    assert.ok(errors.some((e) => e.includes('settings broke')));
    assert.ok(errors.includes('Could not initialize color scheme: no variant'));
    assert.ok(env.page.logsOf('log').includes('Sunhollow - Initialized'));

    // The list is drawn and its controls answer, although a step before them failed.
    assert.equal(env.document.querySelector('#alarms-list .alarm-details').textContent, 'Gym');
    assert.equal(env.byId('next-alarm-text').textContent, 'Gym, 06:30');
    env.document.querySelectorAll('.repeat-type-btn')[1].click();
    assert.equal(env.byId('alarm-repeat-type').value, 'once');
    env.byId('add-alarm-btn').click();
    assert.equal(env.byId('alarm-modal').classList.contains('hidden'), false);

    // Tick and sleep-mode timers run.
    order.length = 0;
    env.page.advance(60000);
    assert.equal(face(env).digits, '06:01');
    assert.deepEqual(order, ['checkSleepModeTime']);
  } finally {
    env.close();
  }
});

test('the tick runs on the wall clock\'s second from any start phase, and a late run moves no later one', async (t) => {
  const EVERY_SECOND = ['06:59:59.000', '07:00:00.000', '07:00:01.000', '07:00:02.000', '07:00:03.000'];
  // The page starts at 06:59:58 plus the phase; `late` holds back the run due at
  // 07:00:01 by that many ms (a busy or slowed page); `wallAhead` sets the wall
  // clock that far ahead of the timers' clock at 07:00:00.500 (set by hand, or
  // a suspend, which stops the timers' clock); ticks seen up to 07:00:03 by the
  // wall clock.
  const cases = [
    { phase: 0, ticks: EVERY_SECOND },
    { phase: 400, ticks: EVERY_SECOND },
    { phase: 999, ticks: EVERY_SECOND },
    { phase: 250, late: 700, ticks: ['06:59:59.000', '07:00:00.000', '07:00:01.700', '07:00:02.000', '07:00:03.000'] },
    { phase: 600, late: 1300, ticks: ['06:59:59.000', '07:00:00.000', '07:00:02.300', '07:00:03.000'] },
    { phase: 0, wallAhead: 400, ticks: ['06:59:59.000', '07:00:00.000', '07:00:01.400', '07:00:02.000', '07:00:03.000'] },
    { phase: 0, wallAhead: 990, ticks: ['06:59:59.000', '07:00:00.000', '07:00:01.990', '07:00:02.000', '07:00:03.000'] },
  ];
  const ms = (time) => at('2025-06-02T' + time);
  for (const c of cases) {
    await t.test(`phase ${c.phase} ms, late ${c.late ?? 0} ms, wall clock ahead ${c.wallAhead ?? 0} ms`, async () => {
      const env = await createAppEnv({ now: ms('06:59:58.000') + c.phase });
      try {
        const page = env.page;
        page.run('var tickTimes = []; var realUpdateClock = updateClock;' +
          'updateClock = function () { tickTimes.push(Date.now()); realUpdateClock(); };' +
          'var wallAhead = 0; var timersNow = Date.now; Date.now = function () { return timersNow() + wallAhead; };');
        if (c.late) {
          page.advance(ms('07:00:00.999') - page.now());
          page.setNow(ms('07:00:01.000') + c.late); // the clock moves on, the timer has not run
        }
        if (c.wallAhead) {
          page.advance(ms('07:00:00.500') - page.now());
          page.run(`wallAhead = ${c.wallAhead};`);
        }
        page.advance(ms('07:00:03.000') - (c.wallAhead ?? 0) - page.now());
        assert.deepEqual(page.get('tickTimes.join()'), c.ticks.map(ms).join());
      } finally {
        env.close();
      }
    });
  }
});

test('the digits change and the alarm starts as the minute begins', async () => {
  const alarm = { id: 'alarm-1', time: '07:00', label: '', enabled: true, repeatType: 'recurring', days: ['mo'] };
  const env = await createAppEnv({ now: at('2025-06-02T06:59:58.400'), alarms: [alarm] });
  try {
    env.page.advance(1599); // 06:59:59.999
    assert.equal(face(env).digits, '06:59');
    assert.equal(env.plays.length, 0);
    env.page.advance(1); // 07:00:00.000
    assert.equal(face(env).digits, '07:00');
    assert.equal(env.plays.length, 1);
    assert.equal(env.byId('alarm-notification').classList.contains('hidden'), false);
  } finally {
    env.close();
  }
});
