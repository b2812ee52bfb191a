'use strict';
// I18n: lookup with groups and placeholders, language detection and the stored
// choice, the two tables, and translating the document.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { createPageEnv, plain, PAGE_DIR } = require('./support/page-env');

const INDEX_HTML = fs.readFileSync(path.join(PAGE_DIR, 'index.html'), 'utf8');
const LANGUAGE_KEY = 'sunhollow-language';

/**
 * A window with i18n.js loaded. `languages` is the system's preference list
 * (null: navigator.languages empty, so navigator.language counts); `stored`
 * seeds the stored choice.
 */
function loadI18n({ html, languages = ['en-US'], language, stored } = {}) {
  const env = createPageEnv({
    html,
    scripts: ['i18n'],
    beforeScripts(window) {
      const list = languages === null ? [] : languages;
      Object.defineProperty(window.navigator, 'languages', { configurable: true, get: () => list });
      Object.defineProperty(window.navigator, 'language', {
        configurable: true,
        get: () => (language !== undefined ? language : list[0]),
      });
      if (stored !== undefined) window.localStorage.setItem(LANGUAGE_KEY, stored);
    },
  });
  const I18n = env.window.I18n;
  return { env, I18n, window: env.window, document: env.window.document };
}

/** Every leaf key of a nested table, dotted. */
function leafKeys(table, prefix = '') {
  return Object.entries(table).flatMap(([name, value]) =>
    value && typeof value === 'object' ? leafKeys(value, `${prefix}${name}.`) : [`${prefix}${name}`],
  );
}

test('t follows dotted keys, falls back to the key, and fills placeholders', async (t) => {
  const { env, I18n } = loadI18n();
  t.after(() => env.close());

  const cases = [
    // [language, key, values, expected]
    ['en', 'noAlarmSet', undefined, 'No alarm set'],
    ['de', 'noAlarmSet', undefined, 'Kein Wecker gestellt'],
    ['de', 'weekdays.full.mo', undefined, 'Montag'],
    ['en', 'weekdays.short.do', undefined, 'THU'],
    ['de', 'sounds.gentleRise', undefined, '🌅 Sanftes Erwachen'],
    // A group is no text: the key itself.
    ['en', 'weekdays', undefined, 'weekdays'],
    ['de', 'weekdays.full', undefined, 'weekdays.full'],
    // Missing at any step: the key itself.
    ['en', 'noSuchKey', undefined, 'noSuchKey'],
    ['de', 'weekdays.full.xx', undefined, 'weekdays.full.xx'],
    ['en', 'noAlarmSet.deeper', undefined, 'noAlarmSet.deeper'],
    ['en', '', undefined, ''],
    // Names on Object's prototype are not keys of the table.
    ['en', 'constructor', undefined, 'constructor'],
    ['de', 'weekdays.toString', undefined, 'weekdays.toString'],
    ['en', '__proto__', undefined, '__proto__'],
    // Placeholders.
    ['en', 'nextWake', undefined, 'Next wake: {value}'],
    ['en', 'nextWake', {}, 'Next wake: {value}'],
    ['en', 'nextWake', { value: null }, 'Next wake: {value}'],
    ['en', 'nextWake', { value: '2025-01-06 06:59' }, 'Next wake: 2025-01-06 06:59'],
    ['en', 'nextWake', { value: 0 }, 'Next wake: 0'],
    ['en', 'nextWake', { value: '' }, 'Next wake: '],
    ['de', 'snoozeMinutes', { minutes: 9 }, 'Schlummern: 9 Min.'],
    ['en', 'snoozeMinutes', { value: 9 }, 'Snooze: {minutes} min'],
    ['en', 'error', { value: 'Cannot write schedule: $& {value}' }, 'Error: Cannot write schedule: $& {value}'],
    ['en', 'nextWake', null, 'Next wake: {value}'],
  ];
  for (const [language, key, values, expected] of cases) {
    I18n.setLanguage(language, false);
    const got = values === undefined ? I18n.t(key) : I18n.t(key, values);
    assert.equal(got, expected, `${language} t(${JSON.stringify(key)}, ${JSON.stringify(values)})`);
  }
});

test('a key missing in German falls back to English', async (t) => {
  // A German table without one key, loaded from a copy of the real script.
  const source = fs.readFileSync(path.join(PAGE_DIR, 'i18n.js'), 'utf8');
  const trimmed = source.replace(/(\n  de: \{[\s\S]*?)\n    today: "Heute",/, '$1');
  assert.notEqual(trimmed, source, 'fixture: the German "today" entry was removed');
  const env = createPageEnv({
    beforeScripts: (window) => window.localStorage.setItem(LANGUAGE_KEY, 'de'),
  });
  t.after(() => env.close());
  env.run(trimmed, 'i18n-without-today.js');
  const I18n = env.window.I18n;
  assert.equal(I18n.getLanguage(), 'de');
  assert.equal(I18n.t('today'), 'Today');
  assert.equal(I18n.t('tomorrow'), 'Morgen');
});

test('language detection from the preference list and the stored choice', async (t) => {
  const cases = [
    // [languages, navigator.language, stored, expected]
    [['en-GB', 'de-AT'], undefined, undefined, 'de'],
    [['DE-CH'], undefined, undefined, 'de'],
    [['en-US'], undefined, undefined, 'en'],
    [['en-US', 'en'], undefined, undefined, 'en'],
    [['fr-FR', 'de'], undefined, undefined, 'de'],
    [['fr'], undefined, undefined, 'en'],
    [['en-US', undefined, 'de-DE'], undefined, undefined, 'de'],
    // An empty list: the single preferred language counts.
    [null, 'de-DE', undefined, 'de'],
    [null, 'en-GB', undefined, 'en'],
    [null, undefined, undefined, 'en'],
    // A valid stored choice wins over the system.
    [['de-DE'], undefined, 'en', 'en'],
    [['en-US'], undefined, 'de', 'de'],
    // Anything else stored is ignored.
    [['de-DE'], undefined, 'fr', 'de'],
    [['de-DE'], undefined, 'DE', 'de'],
    [['en-US'], undefined, 'de-DE', 'en'],
    [['en-US'], undefined, '', 'en'],
  ];
  for (const [languages, language, stored, expected] of cases) {
    const { env, I18n, document } = loadI18n({ languages, language, stored });
    const what = `languages ${JSON.stringify(languages)}, language ${language}, stored ${stored}`;
    assert.equal(I18n.getLanguage(), expected, what);
    assert.equal(document.documentElement.getAttribute('lang'), expected, what);
    // Detection never stores anything.
    assert.equal(env.window.localStorage.getItem(LANGUAGE_KEY), stored ?? null, what);
    env.close();
  }
});

test('setLanguage stores the choice, translates and announces it', async (t) => {
  const { env, I18n, window, document } = loadI18n({ html: INDEX_HTML, languages: ['de-DE'] });
  t.after(() => env.close());
  const events = [];
  window.addEventListener('sunhollow-language-changed', (event) => {
    // Delivered within setLanguage: the document is already translated.
    events.push({ ...plain(event.detail), title: document.getElementById('modal-title').textContent });
  });

  assert.equal(I18n.getLanguage(), 'de');
  assert.equal(events.length, 0, 'init dispatches no event');

  I18n.setLanguage('en');
  assert.deepEqual(events, [{ language: 'en', title: 'New Alarm' }]);
  assert.equal(window.localStorage.getItem(LANGUAGE_KEY), 'en');

  // Unsupported values select English and store English.
  window.localStorage.setItem(LANGUAGE_KEY, 'de');
  for (const value of ['fr', '', undefined, 'DE']) {
    I18n.setLanguage(value);
    assert.equal(I18n.getLanguage(), 'en', `setLanguage(${value})`);
    assert.equal(window.localStorage.getItem(LANGUAGE_KEY), 'en', `stored after ${value}`);
  }

  // Without persist nothing is written.
  I18n.setLanguage('de', false);
  assert.equal(I18n.getLanguage(), 'de');
  assert.equal(window.localStorage.getItem(LANGUAGE_KEY), 'en');
  assert.equal(document.documentElement.lang, 'de');
  assert.equal(document.getElementById('modal-title').textContent, 'Neuer Wecker');
  assert.deepEqual(events.at(-1), { language: 'de', title: 'Neuer Wecker' });
});

test('the language select switches the language, and a pick survives the next start', async (t) => {
  const first = loadI18n({ html: INDEX_HTML, languages: ['de-DE', 'en'] });
  const select = first.document.getElementById('language-select');
  assert.equal(select.value, 'de');

  select.value = 'en';
  select.dispatchEvent(new first.window.Event('change'));
  assert.equal(first.I18n.getLanguage(), 'en');
  assert.equal(first.document.getElementById('settings-btn').title, 'Settings');
  const stored = first.window.localStorage.getItem(LANGUAGE_KEY);
  first.env.close();

  // The next start on the same German system stays English.
  const second = loadI18n({ html: INDEX_HTML, languages: ['de-DE', 'en'], stored });
  t.after(() => second.env.close());
  assert.equal(second.I18n.getLanguage(), 'en');
  assert.equal(second.document.getElementById('language-select').value, 'en');

  // A second init does not wire the select twice: one change, one event.
  second.I18n.init();
  let count = 0;
  second.window.addEventListener('sunhollow-language-changed', () => count++);
  const again = second.document.getElementById('language-select');
  again.value = 'de';
  again.dispatchEvent(new second.window.Event('change'));
  assert.equal(count, 1);
});

test('both tables have the same keys, every key the page uses, all non-empty texts with the same placeholders', async (t) => {
  const { env, I18n } = loadI18n();
  t.after(() => env.close());
  const { en, de } = I18n.translations;

  const enKeys = leafKeys(en);
  const deKeys = leafKeys(de);
  assert.deepEqual([...deKeys].sort(), [...enKeys].sort());
  // Every key the document names and every literal key a page script asks
  // for has a text, so no text shows as its key.
  const used = new Set();
  for (const match of INDEX_HTML.matchAll(/data-i18n(?:-[a-z]+)?="([^"]+)"/g)) used.add(match[1]);
  for (const file of fs.readdirSync(PAGE_DIR).filter((name) => name.endsWith('.js'))) {
    const source = fs.readFileSync(path.join(PAGE_DIR, file), 'utf8');
    for (const match of source.matchAll(/\bt\('([A-Za-z.]*[A-Za-z])'[,)]/g)) used.add(match[1]);
  }
  assert.ok(used.size > 50, 'the page\'s keys were found');
  const missing = [...used].filter((key) => !enKeys.includes(key));
  assert.deepEqual(missing, [], 'keys without a text');
  assert.equal(enKeys.filter((k) => k.startsWith('weekdays.')).length, 28);
  assert.equal(enKeys.filter((k) => k.startsWith('sounds.')).length, 11);
  assert.equal(enKeys.filter((k) => k.startsWith('alarmNotification.')).length, 1);

  const days = ['so', 'mo', 'di', 'mi', 'do', 'fr', 'sa'];
  for (const group of ['full', 'short', 'narrow', 'abbr']) {
    assert.deepEqual(Object.keys(en.weekdays[group]), days, `weekdays.${group} is Sunday first`);
    assert.deepEqual(Object.keys(de.weekdays[group]), days, `German weekdays.${group}`);
  }

  const placeholders = (text) => (text.match(/\{\w+\}/g) || []).sort();
  for (const key of enKeys) {
    for (const language of ['en', 'de']) {
      I18n.setLanguage(language, false);
      const text = I18n.t(key);
      assert.equal(typeof text, 'string');
      assert.ok(text.trim().length > 0 && text !== key, `${language} ${key} has a text`);
    }
    I18n.setLanguage('en', false);
    const english = placeholders(I18n.t(key));
    I18n.setLanguage('de', false);
    assert.deepEqual(placeholders(I18n.t(key)), english, `placeholders of ${key}`);
  }

  // Sample values straight from the table, in both languages.
  I18n.setLanguage('de', false);
  assert.equal(I18n.t('hideWindow'), 'Ausblenden – der Wecker bleibt aktiv');
  assert.equal(I18n.t('weekdays.narrow.di'), 'D');
  assert.match(I18n.t('hostUnavailable'), /Sunhollow/);
  I18n.setLanguage('en', false);
  assert.equal(I18n.t('checking'), 'Checking…');
  assert.match(I18n.t('hostUnavailable'), /Sunhollow/);

  // The table cannot be changed from outside.
  assert.throws(() => {
    'use strict';
    en.noAlarmSet = 'changed';
  }, TypeError);
  assert.equal(I18n.t('noAlarmSet'), 'No alarm set');
});

test('apply translates every attribute kind, only inside the given subtree', async (t) => {
  const html = `<!DOCTYPE html><html lang="en"><body>
    <div id="outside" data-i18n="save">Save</div>
    <section id="part" data-i18n-title="settings" title="Settings">
      <span id="text" data-i18n="alarmRinging">⏰ ALARM!<b>child</b></span>
      <button id="both" data-i18n-title="quit" data-i18n-aria-label="quit">x</button>
      <input id="field" data-i18n-placeholder="labelPlaceholder" placeholder="e.g. Wake up" />
      <span id="missing" data-i18n="notAKey">old</span>
    </section>
    <select id="language-select"><option value="en">English</option><option value="de">Deutsch</option></select>
  </body></html>`;
  const { env, I18n, document } = loadI18n({ html, languages: ['en-US'] });
  t.after(() => env.close());
  const $ = (id) => document.getElementById(id);
  assert.equal($('missing').textContent, 'notAKey', 'init applied the whole document');

  I18n.setLanguage('de', false);
  $('outside').textContent = 'written at run time';
  $('text').textContent = 'run-time';
  I18n.apply($('part'));

  assert.equal(document.documentElement.getAttribute('lang'), 'de');
  assert.equal($('part').getAttribute('title'), 'Einstellungen', 'the subtree root itself');
  assert.equal($('text').textContent, '⏰ WECKER!');
  assert.equal($('text').children.length, 0);
  assert.equal($('both').getAttribute('title'), 'Sunhollow beenden');
  assert.equal($('both').getAttribute('aria-label'), 'Sunhollow beenden');
  assert.equal($('both').textContent, 'x', 'title and aria-label leave the text alone');
  assert.equal($('field').getAttribute('placeholder'), 'z. B. Aufstehen');
  assert.equal($('outside').textContent, 'written at run time', 'outside the subtree untouched');
  assert.equal($('language-select').value, 'de');

  I18n.apply();
  assert.equal($('outside').textContent, 'Speichern');
});

test('the real document is translated at load and reads German throughout', async (t) => {
  const { env, I18n, document } = loadI18n({ html: INDEX_HTML, languages: ['de-AT'] });
  t.after(() => env.close());
  assert.equal(I18n.getLanguage(), 'de');
  assert.equal(document.documentElement.lang, 'de');

  const kinds = [
    ['data-i18n', (el) => el.textContent],
    ['data-i18n-title', (el) => el.getAttribute('title')],
    ['data-i18n-aria-label', (el) => el.getAttribute('aria-label')],
    ['data-i18n-placeholder', (el) => el.getAttribute('placeholder')],
  ];
  for (const [attribute, read] of kinds) {
    const elements = [...document.querySelectorAll(`[${attribute}]`)];
    assert.ok(elements.length > 0, `the document carries ${attribute}`);
    for (const el of elements) {
      assert.equal(read(el), I18n.t(el.getAttribute(attribute)), `${attribute}="${el.getAttribute(attribute)}"`);
    }
  }
  assert.equal(document.querySelector('.weekday-item[data-day="mi"]').textContent, 'MI');
  assert.equal(document.getElementById('hide-btn').getAttribute('aria-label'), 'Ausblenden – der Wecker bleibt aktiv');
  assert.equal(document.getElementById('alarm-label').placeholder, 'z. B. Aufstehen');
  assert.equal(document.querySelector('.title-bar .title').textContent, 'Sunhollow', 'the title stays');
  assert.equal(document.getElementById('variant-select').getAttribute('aria-label'), '🎨 Farbgebung');
  assert.equal(env.uncaught.length, 0);
});
