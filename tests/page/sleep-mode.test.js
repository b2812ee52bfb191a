'use strict';
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv } = require('./support/app-env');

const KEY = 'sleepModeSettings';
const mon = (time) => new Date('2025-06-02T' + time).getTime();
const stored = (fields) => ({ [KEY]: JSON.stringify(fields) });

const dimmed = (env) => env.document.body.classList.contains('sleep-mode-active');
const brightnessProperty = (env) => env.document.documentElement.style.getPropertyValue('--sleep-brightness');

function controls(env) {
  return {
    enabled: env.byId('sleep-mode-toggle').checked,
    options: env.byId('sleep-mode-options').classList.contains('visible'),
    brightness: env.byId('sleep-brightness').value,
    shown: env.byId('brightness-value').textContent,
    start: env.byId('sleep-auto-start').value,
    end: env.byId('sleep-auto-end').value,
  };
}

const DEFAULT_CONTROLS = {
  enabled: false,
  options: false,
  brightness: '20',
  shown: '20%',
  start: '22:00',
  end: '06:00',
};

function change(env, id, value) {
  const input = env.byId(id);
  input.value = value;
  input.dispatchEvent(new env.page.window.Event('input', { bubbles: true }));
  input.dispatchEvent(new env.page.window.Event('change', { bubbles: true }));
}

test('the sleep window decides the dimming at start-up', async (t) => {
  const cases = [
    ['22:00', '06:00', '23:15', true],
    ['22:00', '06:00', '05:59', true],
    ['22:00', '06:00', '06:00', false],
    ['22:00', '06:00', '21:59', false],
    ['22:00', '06:00', '22:00', true],
    ['13:00', '14:00', '13:00', true],
    ['13:00', '14:00', '13:59', true],
    ['13:00', '14:00', '14:00', false],
    ['13:00', '14:00', '12:59', false],
    ['07:00', '07:00', '07:00', false],
    ['07:00', '07:00', '19:00', false],
    ['', '06:00', '23:15', false],
    ['22:00', '', '23:15', false],
  ];
  for (const [start, end, now, expected] of cases) {
    await t.test(`${start || '(empty)'}–${end || '(empty)'} at ${now}: ${expected ? 'dimmed' : 'not dimmed'}`, async () => {
      const env = await createAppEnv({
        now: mon(now + ':30'),
        storage: stored({ enabled: true, brightness: 20, autoStartTime: start, autoEndTime: end, isActive: false }),
      });
      try {
        assert.equal(dimmed(env), expected);
        if (expected) assert.equal(brightnessProperty(env), '0.2');
      } finally {
        env.close();
      }
    });
  }
});

test('the once-a-minute check starts and ends the dimming at the window edges', async () => {
  const env = await createAppEnv({
    now: mon('05:58:30'),
    storage: stored({ enabled: true, brightness: 35, autoStartTime: '05:59', autoEndTime: '06:01', isActive: false }),
  });
  try {
    assert.equal(dimmed(env), false);
    env.page.advance(60000);
    assert.equal(dimmed(env), true);
    assert.equal(brightnessProperty(env), '0.35');
    assert.ok(env.page.logsOf('log').includes('Sleep Mode activated - Brightness: 35%'));
    env.page.advance(60000);
    assert.equal(dimmed(env), true);
    env.page.advance(60000);
    assert.equal(dimmed(env), false);
    assert.ok(env.page.logsOf('log').includes('Sleep Mode deactivated'));
  } finally {
    env.close();
  }
});

test('the stored record restores the controls, field by field', async (t) => {
  const cases = [
    { name: 'nothing stored: the document defaults', storage: {}, controls: DEFAULT_CONTROLS, dimmed: false },
    {
      name: 'a full record, stored while dimmed: dimmed again at start-up',
      storage: stored({ enabled: true, brightness: 5, autoStartTime: '22:00', autoEndTime: '06:00', isActive: true }),
      controls: { enabled: true, options: true, brightness: '5', shown: '5%', start: '22:00', end: '06:00' },
      dimmed: true,
    },
    {
      name: 'not JSON: the defaults',
      storage: { [KEY]: '{"enabled": tru' },
      controls: DEFAULT_CONTROLS,
      dimmed: false,
      warned: true,
    },
    {
      name: 'JSON but not a record: the defaults',
      storage: { [KEY]: '[true, 20]' },
      controls: DEFAULT_CONTROLS,
      dimmed: false,
    },
    {
      name: 'only the switch stored: the rest from the defaults',
      storage: stored({ enabled: true }),
      controls: { ...DEFAULT_CONTROLS, enabled: true, options: true },
      dimmed: true,
    },
    {
      name: 'malformed fields fall back one by one; an out-of-range brightness is clamped',
      storage: stored({ enabled: 'yes', brightness: 500, autoStartTime: '25:00', autoEndTime: '05:00' }),
      controls: { ...DEFAULT_CONTROLS, brightness: '100', shown: '100%', end: '05:00' },
      dimmed: false,
    },
    {
      name: 'a fractional brightness is rounded',
      storage: stored({ enabled: true, brightness: 42.6, autoStartTime: '23:00', autoEndTime: '23:59' }),
      controls: { enabled: true, options: true, brightness: '43', shown: '43%', start: '23:00', end: '23:59' },
      dimmed: true,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const env = await createAppEnv({ now: mon('23:15:00'), storage: c.storage });
      try {
        assert.deepEqual(controls(env), c.controls);
        assert.equal(dimmed(env), c.dimmed);
        assert.ok(env.page.logsOf('log').includes('Sunhollow - Initialized'), 'start-up goes on');
        if (c.warned) assert.ok(env.page.logsOf('warn').some((w) => w.startsWith('Sleep mode settings unreadable')));
      } finally {
        env.close();
      }
    });
  }
});

test('the controls switch, tune and move the dimming at once and store the record', async () => {
  const env = await createAppEnv({ now: mon('23:15:00') });
  try {
    const readStored = () => env.page.window.localStorage.getItem(KEY);
    assert.equal(dimmed(env), false);

    env.byId('sleep-mode-toggle').click();
    assert.equal(controls(env).options, true);
    assert.equal(dimmed(env), true);
    assert.equal(
      readStored(),
      '{"enabled":true,"brightness":20,"autoStartTime":"22:00","autoEndTime":"06:00","isActive":false}',
    );

    // The slider works live; the record is stored when it is released.
    const slider = env.byId('sleep-brightness');
    slider.value = '5';
    slider.dispatchEvent(new env.page.window.Event('input', { bubbles: true }));
    assert.equal(brightnessProperty(env), '0.05');
    assert.equal(env.byId('brightness-value').textContent, '5%');
    assert.equal(JSON.parse(readStored()).brightness, 20);
    slider.dispatchEvent(new env.page.window.Event('change', { bubbles: true }));
    assert.equal(JSON.parse(readStored()).brightness, 5);

    // Moving the end to the current minute ends the window now.
    change(env, 'sleep-auto-end', '23:15');
    assert.equal(dimmed(env), false);
    assert.equal(JSON.parse(readStored()).autoEndTime, '23:15');
    change(env, 'sleep-auto-end', '23:16');
    assert.equal(dimmed(env), true);

    // An emptied time leaves no window.
    change(env, 'sleep-auto-start', '');
    assert.equal(dimmed(env), false);
    assert.equal(JSON.parse(readStored()).autoStartTime, '');
    change(env, 'sleep-auto-start', '23:00');
    assert.equal(dimmed(env), true);

    env.byId('sleep-mode-toggle').click();
    assert.equal(dimmed(env), false);
    assert.equal(controls(env).options, false);
    assert.equal(JSON.parse(readStored()).enabled, false);
  } finally {
    env.close();
  }
});

test('an emptied time is stored and survives a restart without dimming', async () => {
  const env = await createAppEnv({
    now: mon('23:15:00'),
    storage: stored({ enabled: true, brightness: 20, autoStartTime: '', autoEndTime: '06:00', isActive: false }),
  });
  try {
    assert.equal(controls(env).start, '');
    assert.equal(dimmed(env), false);
    env.page.advance(60000);
    assert.equal(dimmed(env), false);
  } finally {
    env.close();
  }
});
