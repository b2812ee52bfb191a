'use strict';
// The look's start-up: which colour variant and which window size the page
// takes, how it takes a variant requested through the host, and what it sends
// to the host.

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv } = require('./support/app-env');

const NOW = new Date('2025-06-02T06:00:00').getTime();

function variantClasses(env) {
  return [...env.document.documentElement.classList].filter((c) => c.startsWith('variant-'));
}

function look(env) {
  return {
    classes: variantClasses(env),
    select: env.byId('variant-select').value,
    stored: env.page.window.localStorage.getItem('sunhollow-variant'),
  };
}

function choose(env, id, value) {
  const select = env.byId(id);
  select.value = value;
  select.dispatchEvent(new env.page.window.Event('change'));
}

test('the variant at start-up: stored, invalid, requested, requested outside the list', async (t) => {
  const cases = [
    // [name, stored, requested at start, expected classes, select]
    ['nothing stored', undefined, null, [], 'nebel'],
    ['stored winter', 'winter', null, ['variant-winter'], 'winter'],
    ['stored nebel', 'nebel', null, [], 'nebel'],
    ['stored in the wrong case', 'Holz', null, [], 'nebel'],
    ['stored nonsense', '{"x":1}', null, [], 'nebel'],
    ['requested over the stored one', 'holz', 'petrol', ['variant-petrol'], 'petrol'],
    ['requested nebel over a stored variant', 'silber', 'nebel', [], 'nebel'],
    ['requested outside the list', 'holz', 'blau', ['variant-holz'], 'holz'],
    ['requested as a non-text answer', 'graphit', 42, ['variant-graphit'], 'graphit'],
  ];
  for (const [name, stored, requested, classes, select] of cases) {
    await t.test(name, async () => {
      const storage = stored === undefined ? {} : { 'sunhollow-variant': stored };
      const env = await createAppEnv({ now: NOW, storage, host: { requestedVariant: requested } });
      try {
        await env.flush();
        assert.deepEqual(variantClasses(env), classes);
        assert.equal(env.byId('variant-select').value, select);
        // A request is shown, never stored.
        assert.equal(env.page.window.localStorage.getItem('sunhollow-variant'), stored ?? null);
        assert.deepEqual(env.host.commands('take_requested_variant').length, 1);
        assert.deepEqual(env.page.logsOf('error'), []);
      } finally {
        env.close();
      }
    });
  }
});

test('choosing a variant in the select stores and shows it; nebel removes every variant class', async () => {
  const env = await createAppEnv({ now: NOW, storage: { 'sunhollow-variant': 'winter' } });
  try {
    choose(env, 'variant-select', 'silber');
    assert.deepEqual(look(env), { classes: ['variant-silber'], select: 'silber', stored: 'silber' });
    choose(env, 'variant-select', 'nebel');
    assert.deepEqual(look(env), { classes: [], select: 'nebel', stored: 'nebel' });
    assert.ok(env.document.documentElement.classList.contains('nebel'), 'the theme class stays');

    // A value outside the list (an option the select should not have) is ignored.
    const bogus = env.document.createElement('option');
    bogus.value = 'rosa';
    env.byId('variant-select').append(bogus);
    choose(env, 'variant-select', 'rosa');
    assert.deepEqual(variantClasses(env), []);
    assert.equal(env.page.window.localStorage.getItem('sunhollow-variant'), 'nebel');
  } finally {
    env.close();
  }
});

test('requests while the page runs are fetched one after another, in order', async () => {
  const env = await createAppEnv({ now: NOW, storage: { 'sunhollow-variant': 'graphit' } });
  try {
    await env.flush();
    // The host answers slowly; record how many fetches are under way at once.
    const bridge = env.host.bridge;
    const plainInvoke = bridge.invoke;
    let running = 0;
    let most = 0;
    const answers = [];
    bridge.invoke = (command, args) => {
      if (command !== 'take_requested_variant') return plainInvoke(command, args);
      running += 1;
      most = Math.max(most, running);
      return new Promise((resolve) => setImmediate(resolve))
        .then(() => plainInvoke(command, args))
        .then((answer) => {
          running -= 1;
          answers.push(answer);
          return answer;
        });
    };

    // Two starts asked for a variant; the host keeps only the latest one.
    env.host.requestedVariant = 'holz';
    env.host.emit('sunhollow-variant-requested');
    env.host.emit('sunhollow-variant-requested');
    await env.page.get('variantRequests');
    assert.equal(most, 1, 'no two fetches overlap');
    assert.deepEqual(answers, ['holz', null], 'the second finds nothing pending');
    assert.deepEqual(look(env), { classes: ['variant-holz'], select: 'holz', stored: 'graphit' });

    // A failed fetch is logged, and the chain goes on with the next request.
    let failures = 1;
    bridge.invoke = (command, args) => {
      if (command !== 'take_requested_variant' || failures === 0) return plainInvoke(command, args);
      failures -= 1;
      return Promise.reject('bus gone');
    };
    env.host.emit('sunhollow-variant-requested');
    env.host.requestedVariant = 'winter';
    env.host.emit('sunhollow-variant-requested');
    await env.page.get('variantRequests');
    assert.deepEqual(env.page.logsOf('error'), ['Could not apply requested color scheme: bus gone']);
    assert.deepEqual(look(env), { classes: ['variant-winter'], select: 'winter', stored: 'graphit' });
  } finally {
    env.close();
  }
});

test('the colour-scheme start-up: listener before the first fetch, failures logged', async (t) => {
  await t.test('the listener is registered before the start-up fetch', async () => {
    const order = [];
    const env = await createAppEnv({
      now: NOW,
      beforeReady(page) {
        const bridge = page.window.SunhollowHost;
        const { listen } = bridge.event;
        bridge.event.listen = (name, handler) => {
          if (name === 'sunhollow-variant-requested') order.push('listen ' + name);
          return listen(name, handler);
        };
        const { invoke } = bridge;
        bridge.invoke = (command, args) => {
          if (command === 'take_requested_variant') order.push(command);
          return invoke(command, args);
        };
      },
    });
    try {
      await env.flush();
      assert.deepEqual(order, ['listen sunhollow-variant-requested', 'take_requested_variant']);
    } finally {
      env.close();
    }
  });

  await t.test('a failing listener registration', async () => {
    const env = await createAppEnv({
      now: NOW,
      storage: { 'sunhollow-variant': 'petrol' },
      beforeReady(page) {
        page.window.SunhollowHost.event.listen = () => Promise.reject('no events');
      },
    });
    try {
      await env.flush();
      // Other features that listen log their own failure; this is the look's.
      assert.deepEqual(
        env.page.logsOf('error').filter((line) => line.includes('color scheme')),
        ['Could not initialize color scheme: no events'],
      );
      assert.deepEqual(variantClasses(env), ['variant-petrol'], 'the stored look stays');
    } finally {
      env.close();
    }
  });

  await t.test('without the host: storage alone, nothing listened to', async () => {
    const env = await createAppEnv({ now: NOW, host: null, storage: { 'sunhollow-variant': 'holz' } });
    try {
      await env.flush();
      assert.deepEqual(look(env), { classes: ['variant-holz'], select: 'holz', stored: 'holz' });
      choose(env, 'variant-select', 'petrol');
      assert.deepEqual(look(env), { classes: ['variant-petrol'], select: 'petrol', stored: 'petrol' });
      assert.deepEqual(env.page.logsOf('error'), []);
    } finally {
      env.close();
    }
  });
});

test('the window size at start-up', async (t) => {
  const cases = [
    // [stored, select, scales sent]
    [undefined, '1', []],
    ['1', '1', []],
    ['0.5', '0.5', [0.5]],
    ['0.75', '0.75', [0.75]],
    ['1.25', '1.25', [1.25]],
    ['2', '1', []],
    ['big', '1', []],
    ['', '1', []],
    ['0', '1', []],
  ];
  for (const [stored, select, sent] of cases) {
    await t.test(`stored ${JSON.stringify(stored)}`, async () => {
      const storage = stored === undefined ? {} : { 'sunhollow-ui-scale': stored };
      const env = await createAppEnv({ now: NOW, storage });
      try {
        await env.flush();
        assert.equal(env.byId('scale-select').value, select);
        assert.deepEqual(env.host.commands('set_ui_scale').map((c) => c.args.scale), sent);
        assert.equal(env.page.get('savedUiScale()'), Number(select));
      } finally {
        env.close();
      }
    });
  }
});

test('choosing a size stores it and sends it, 1 included', async () => {
  const env = await createAppEnv({ now: NOW });
  try {
    choose(env, 'scale-select', '0.5');
    choose(env, 'scale-select', '1');
    await env.flush();
    assert.deepEqual(env.host.commands('set_ui_scale').map((c) => ({ ...c.args })), [{ scale: 0.5 }, { scale: 1 }]);
    assert.equal(env.page.window.localStorage.getItem('sunhollow-ui-scale'), '1');

    // An option outside the four is ignored.
    const bogus = env.document.createElement('option');
    bogus.value = '3';
    env.byId('scale-select').append(bogus);
    choose(env, 'scale-select', '3');
    await env.flush();
    assert.equal(env.host.commands('set_ui_scale').length, 2);
    assert.equal(env.page.window.localStorage.getItem('sunhollow-ui-scale'), '1');
  } finally {
    env.close();
  }
});

test('a refused size is only logged; without the host the choice is only stored', async () => {
  const refused = await createAppEnv({
    now: NOW,
    storage: { 'sunhollow-ui-scale': '0.75' },
    host: { failing: { set_ui_scale: 'Invalid UI scale' } },
  });
  try {
    await refused.flush();
    assert.deepEqual(refused.page.logsOf('warn'), ['UI scale could not be applied: Invalid UI scale']);
  } finally {
    refused.close();
  }

  const alone = await createAppEnv({ now: NOW, host: null, storage: { 'sunhollow-ui-scale': '1.25' } });
  try {
    assert.equal(alone.byId('scale-select').value, '1.25');
    choose(alone, 'scale-select', '0.5');
    await alone.flush();
    assert.equal(alone.page.window.localStorage.getItem('sunhollow-ui-scale'), '0.5');
    assert.deepEqual(alone.page.logsOf('warn').filter((line) => line.includes('UI scale')), []);
  } finally {
    alone.close();
  }
});
