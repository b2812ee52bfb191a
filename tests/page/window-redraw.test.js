'use strict';
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv } = require('./support/app-env');

const NOW = new Date('2025-06-02T06:00:00').getTime();

test('a layer that closes, a language and a variant get the window drawn afresh, once per burst', async () => {
  const env = await createAppEnv({ now: NOW });
  try {
    await env.flush();
    env.page.advance(1000);
    const redraws = () => env.host.commands('redraw_window').length;
    const before = redraws();
    env.byId('settings-btn').click();
    env.byId('add-alarm-btn').click();
    env.byId('close-modal').click();
    env.byId('settings-btn').click();
    await env.flush();
    assert.equal(redraws(), before, 'not before the changes settle');
    env.page.advance(200);
    assert.equal(redraws(), before + 1, 'one fresh drawing for the burst');

    const select = env.byId('language-select');
    select.value = 'de';
    select.dispatchEvent(new env.page.window.Event('change'));
    env.page.advance(200);
    assert.equal(redraws(), before + 2);
    env.page.get('document').documentElement.classList.add('variant-holz');
    await env.flush();
    env.page.advance(200);
    assert.equal(redraws(), before + 3);
  } finally {
    env.close();
  }
});

test('a layer that comes up asks for nothing: it paints over what was there', async () => {
  const env = await createAppEnv({ now: NOW });
  try {
    await env.flush();
    env.page.advance(1000);
    const before = env.host.commands('redraw_window').length;
    env.byId('settings-btn').click();
    await env.flush();
    env.page.advance(200);
    assert.equal(env.host.commands('redraw_window').length, before);
    env.byId('settings-btn').click();
    await env.flush();
    env.page.advance(200);
    assert.equal(env.host.commands('redraw_window').length, before + 1, 'its going does');
  } finally {
    env.close();
  }
});

test('a hidden window and a page without the host ask for nothing', async () => {
  const env = await createAppEnv({ now: NOW });
  try {
    await env.flush();
    env.page.advance(1000);
    const before = env.host.commands('redraw_window').length;
    Object.defineProperty(env.document, 'hidden', { configurable: true, get: () => true });
    env.byId('settings-btn').click();
    await env.flush();
    env.byId('settings-btn').click();
    await env.flush();
    env.page.advance(500);
    assert.equal(env.host.commands('redraw_window').length, before);
  } finally {
    env.close();
  }
  const bare = await createAppEnv({ now: NOW, host: null });
  try {
    bare.byId('settings-btn').click();
    await bare.flush();
    bare.page.advance(500);
    assert.deepEqual(bare.page.logsOf('error'), []);
  } finally {
    bare.close();
  }
});
