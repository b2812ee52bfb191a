'use strict';
// The page document: head order, the element ids other scripts rely on, the
// scripts, the one inline script and what it does, the English texts, and the
// style-sheet facts the transparent window and the idle cost depend on.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');
const { createPageEnv, PAGE_DIR } = require('./support/page-env');

const INDEX_HTML = fs.readFileSync(path.join(PAGE_DIR, 'index.html'), 'utf8');
const STYLES = fs.readFileSync(path.join(PAGE_DIR, 'styles.css'), 'utf8');
const THEME = fs.readFileSync(path.join(PAGE_DIR, 'theme-nebel.css'), 'utf8');
const DAYS = ['so', 'mo', 'di', 'mi', 'do', 'fr', 'sa'];

/** The document as parsed, no script run. */
function parse() {
  return new JSDOM(INDEX_HTML).window.document;
}

const normalise = (text) => (text ?? '').replace(/\s+/g, ' ').trim();

// [id, tag, input type or null]
const ID_TABLE = [
  ['clock-body', 'div'],
  ['digit-glow', 'canvas'],
  ['digit-glow-probe', 'span'],
  ['hour1', 'span'],
  ['hour2', 'span'],
  ['min1', 'span'],
  ['min2', 'span'],
  ['am-indicator', 'span'],
  ['pm-indicator', 'span'],
  ['next-alarm-text', 'span'],
  ['missed-alarms', 'div'],
  ['missed-alarm-list', 'ul'],
  ['missed-alarm-ack', 'button'],
  ['backup-notice', 'p'],
  ['sound-warning', 'p'],
  ['time-format-btn', 'button'],
  ['format-label', 'span'],
  ['settings-btn', 'button'],
  ['hide-btn', 'button'],
  ['quit-btn', 'button'],
  ['language-select', 'select'],
  ['add-alarm-btn', 'button'],
  ['alarms-list', 'div'],
  ['variant-select', 'select'],
  ['scale-select', 'select'],
  ['sleep-mode-toggle', 'input', 'checkbox'],
  ['sleep-mode-options', 'div'],
  ['sleep-brightness', 'input', 'range'],
  ['brightness-value', 'span'],
  ['sleep-auto-start', 'input', 'time'],
  ['sleep-auto-end', 'input', 'time'],
  ['prevent-sleep-toggle', 'input', 'checkbox'],
  ['power-status', 'p'],
  ['ring-when-muted-toggle', 'input', 'checkbox'],
  ['alarm-minimum-level', 'input', 'range'],
  ['alarm-minimum-level-value', 'span'],
  ['sound-warning-panel', 'p'],
  ['autostart-section', 'div'],
  ['autostart-toggle', 'input', 'checkbox'],
  ['wake-helper-section', 'div'],
  ['wake-helper-status', 'div'],
  ['helper-status-dot', 'span'],
  ['helper-status-text', 'span'],
  ['install-helper-btn', 'button'],
  ['wake-helper-info', 'div'],
  ['wake-helper-next', 'small'],
  ['rtc-wake-info', 'div'],
  ['rtc-wake-line', 'small'],
  ['rtc-wake-warning', 'small'],
  ['alarm-modal', 'div'],
  ['modal-title', 'h3'],
  ['close-modal', 'button'],
  ['alarm-form', 'form'],
  ['alarm-id', 'input', 'hidden'],
  ['alarm-time', 'input', 'text'],
  ['alarm-time-error', 'p'],
  ['alarm-days-error', 'p'],
  ['autostart-message', 'div'],
  ['wake-helper-message', 'div'],
  ['alarm-label', 'input', 'text'],
  ['alarm-repeat-type', 'input', 'hidden'],
  ['alarm-sound', 'select'],
  ['preview-sound', 'button'],
  ['own-sound-row', 'div'],
  ['own-sound-name', 'span'],
  ['own-sound-choose', 'button'],
  ['own-sound-message', 'p'],
  ['stop-after', 'select'],
  ['volume-slider', 'input', 'range'],
  ['fade-enabled', 'input', 'checkbox'],
  ['snooze-enabled', 'input', 'checkbox'],
  ['snooze-duration', 'input', 'number'],
  ['delete-alarm', 'button'],
  ['save-alarm', 'button'],
  ['alarm-notification', 'div'],
  ['alarm-display-time', 'div'],
  ['alarm-display-label', 'div'],
  ['alarm-display-late', 'div'],
  ['alarm-display-no-sound', 'div'],
  ['alarm-display-own-sound-failed', 'div'],
  ['snooze-btn', 'button'],
  ['dismiss-btn', 'button'],
];

test('head: title, meta, style sheets, the early script and the fonts, in order', () => {
  const document = parse();
  const root = document.documentElement;
  assert.equal(root.getAttribute('lang'), 'en');
  assert.ok(root.classList.contains('nebel'));
  assert.equal(document.title, 'Sunhollow');
  assert.equal(document.querySelector('meta[charset]').getAttribute('charset'), 'UTF-8');
  assert.equal(
    document.querySelector('meta[name="viewport"]').getAttribute('content'),
    'width=device-width, initial-scale=1.0',
  );

  const head = [...document.head.children];
  const at = (predicate, what) => {
    const index = head.findIndex(predicate);
    assert.ok(index >= 0, `head has ${what}`);
    return index;
  };
  const isSheet = (href) => (el) => el.tagName === 'LINK' && el.rel === 'stylesheet' && el.getAttribute('href') === href;
  const order = [
    at((el) => el.tagName === 'TITLE', 'the title'),
    at(isSheet('styles.css'), 'styles.css'),
    at(isSheet('theme-nebel.css'), 'theme-nebel.css'),
    at((el) => el.tagName === 'SCRIPT' && !el.hasAttribute('src'), 'the early variant script'),
  ];
  assert.deepEqual(order, [...order].sort((a, b) => a - b), `head order ${order}`);

  // The digit face is embedded: nothing in the head reaches outside the program,
  // so a start sends no request (and no address) to any server.
  const outside = [...document.querySelectorAll('[href], [src]')]
    .map((el) => el.getAttribute('href') ?? el.getAttribute('src'))
    .filter((url) => /^(https?:)?\/\//i.test(url));
  assert.deepEqual(outside, []);
});

test('the head preloads every embedded face the main sheet declares, before the sheet', () => {
  const document = parse();
  const head = [...document.head.children];
  const sheetAt = head.findIndex((el) => el.rel === 'stylesheet' && el.getAttribute('href') === 'styles.css');
  const faces = [...STYLES.matchAll(/@font-face\s*{[^}]*src:\s*url\("([^"]+)"\)/g)].map((m) => m[1]);
  assert.ok(faces.length >= 2, 'the main sheet declares the embedded faces');
  const preloads = head.filter((el) => el.tagName === 'LINK' && el.rel === 'preload');
  assert.deepEqual(preloads.map((el) => el.getAttribute('href')).sort(), [...faces].sort());
  for (const link of preloads) {
    // A font preload without these is fetched a second time instead of used.
    assert.equal(link.getAttribute('as'), 'font');
    assert.equal(link.getAttribute('type'), 'font/woff2');
    assert.ok(link.hasAttribute('crossorigin'));
    assert.ok(head.indexOf(link) < sheetAt, `${link.getAttribute('href')} before styles.css`);
  }
});

/** Every id a page script looks up by name: getElementById('...') or byId('...') with a literal. */
function idsTheScriptsLookUp() {
  const ids = new Set();
  for (const file of fs.readdirSync(PAGE_DIR).filter((name) => name.endsWith('.js'))) {
    const source = fs.readFileSync(path.join(PAGE_DIR, file), 'utf8');
    for (const match of source.matchAll(/(?:getElementById|byId)\(\s*['"]([^'"]+)['"]\s*\)/g)) ids.add(match[1]);
  }
  return [...ids].sort();
}

test('the id table holds every id the page scripts look up', () => {
  const looked = idsTheScriptsLookUp();
  // The scan itself finds the lookups it is there for.
  assert.ok(looked.includes('next-alarm-text') && looked.includes('rtc-wake-line'), looked.join());
  const table = new Set(ID_TABLE.map(([id]) => id));
  assert.deepEqual(looked.filter((id) => !table.has(id)), [], 'looked up but not in the id table');
});

test('the variant select offers exactly the variants the document names', () => {
  const document = parse();
  const named = document.documentElement.getAttribute('data-variants').split(' ');
  assert.deepEqual(named, ['nebel', 'graphit', 'holz', 'silber', 'petrol', 'winter']);
  assert.deepEqual([...document.getElementById('variant-select').options].map((o) => o.value), named);
});

test('every id of the id table exists once with its element type, and no id repeats', () => {
  const document = parse();
  for (const [id, tag, type] of ID_TABLE) {
    const matches = document.querySelectorAll(`[id="${id}"]`);
    assert.equal(matches.length, 1, `#${id} exactly once`);
    assert.equal(matches[0].tagName.toLowerCase(), tag, `#${id} is a ${tag}`);
    if (type) assert.equal(matches[0].getAttribute('type'), type, `#${id} type`);
  }
  const ids = [...document.querySelectorAll('[id]')].map((el) => el.id);
  assert.deepEqual(ids.filter((id, i) => ids.indexOf(id) !== i), [], 'duplicate ids');
});

test('the face and the layers are nested as the page script expects', () => {
  const document = parse();
  const one = (selector) => {
    const found = document.querySelectorAll(selector);
    assert.equal(found.length, 1, selector);
    return found[0];
  };

  one('body > .app-container > .alarm-clock > .wood-frame.left + #clock-body.clock-body + .wood-frame.right');
  one('#clock-body > .title-bar > .title');
  assert.equal(one('#clock-body .title').textContent, 'Sunhollow');

  const days = [...document.querySelectorAll('#clock-body > .weekdays-display > .weekday-item')];
  assert.deepEqual(days.map((el) => el.dataset.day), DAYS);
  assert.deepEqual(days.map((el) => el.dataset.i18n), DAYS.map((d) => `weekdays.short.${d}`));

  const display = one('#clock-body > .time-display');
  assert.deepEqual(
    [...display.children].map((el) => el.className),
    ['digit-glow', 'digit digit-glow-probe', 'digit-group hours', 'colon', 'digit-group minutes', 'ampm-indicator'],
  );
  // The glow's canvas and probe are drawing aids, never shown as content.
  assert.equal(one('canvas#digit-glow').getAttribute('aria-hidden'), 'true');
  assert.ok(one('#digit-glow-probe').hidden);
  assert.deepEqual([...one('.digit-group.hours').children].map((el) => el.id), ['hour1', 'hour2']);
  assert.deepEqual([...one('.digit-group.minutes').children].map((el) => el.id), ['min1', 'min2']);
  for (const id of ['hour1', 'hour2', 'min1', 'min2']) {
    const digit = document.getElementById(id);
    assert.ok(digit.classList.contains('digit'));
    // The page script rewrites the whole text: the digit must hold nothing else.
    assert.equal(digit.childNodes.length, 1);
    assert.equal(digit.textContent, '0');
  }
  assert.equal(document.querySelectorAll('.colon > .dot').length, 2);
  const ampm = one('.ampm-indicator');
  assert.ok(!ampm.classList.contains('visible'), 'the AM/PM column starts hidden');
  assert.deepEqual([...ampm.children].map((el) => [el.id, el.className, el.textContent]), [
    ['am-indicator', 'am', 'AM'],
    ['pm-indicator', 'pm active', 'PM'],
  ]);

  one('#clock-body > .status-bar > .next-alarm-info > #next-alarm-text');
  const controls = [...one('#clock-body > .status-bar > .status-controls').children];
  assert.deepEqual(controls.map((el) => [el.id, el.className]), [
    ['time-format-btn', 'format-button'],
    ['settings-btn', 'settings-button'],
    ['hide-btn', 'settings-button'],
    ['quit-btn', 'quit-button'],
  ]);
  assert.equal(one('#time-format-btn > #format-label').textContent, '24H');
  for (const button of controls.slice(1)) {
    const svg = button.querySelector('svg');
    assert.ok(svg, `#${button.id} has an icon`);
    assert.equal(svg.getAttribute('viewBox'), '0 0 24 24');
  }

  // The layers lie outside the clock body, so they never start a window drag.
  const panel = one('.app-container > .settings-panel');
  assert.ok(!panel.classList.contains('visible'), 'the panel starts closed');
  assert.equal(one('.app-container > #alarm-modal').className, 'modal hidden');
  assert.equal(one('.app-container > #alarm-notification').className, 'alarm-notification hidden');
  const ringing = one('#alarm-notification > .alarm-clock.ringing');
  assert.deepEqual([...ringing.children].map((el) => el.className), [
    'wood-frame left',
    'clock-body',
    'wood-frame right',
  ]);
  assert.equal(ringing.querySelector('.clock-body').id, '');
  assert.equal(one('#alarm-notification .title-bar .title').dataset.i18n, 'alarmRinging');
  assert.equal(one('.alarm-ringing-display > #alarm-display-time').textContent, '07:30');
  assert.equal(one('.alarm-ringing-display > #alarm-display-label').textContent, 'Wake up');
  assert.deepEqual([...one('#alarm-notification .alarm-actions').children].map((el) => [el.id, el.className]), [
    ['snooze-btn', 'btn-snooze'],
    ['dismiss-btn', 'btn-dismiss'],
  ]);
});

test('the settings panel and the dialog carry their controls with their defaults', () => {
  const document = parse();
  const $ = (id) => document.getElementById(id);
  const panel = document.querySelector('.settings-panel');
  const options = (select) => [...select.options].map((o) => [o.value, normalise(o.textContent)]);

  for (const id of ['language-select', 'add-alarm-btn', 'alarms-list', 'variant-select', 'scale-select',
    'sleep-mode-toggle', 'prevent-sleep-toggle', 'wake-helper-section']) {
    assert.ok(panel.contains($(id)), `#${id} is in the panel`);
  }
  assert.deepEqual(options($('language-select')), [['en', 'English'], ['de', 'Deutsch']]);
  assert.deepEqual(options($('variant-select')).map(([v]) => v), ['nebel', 'graphit', 'holz', 'silber', 'petrol', 'winter']);
  assert.equal($('variant-select').getAttribute('aria-label'), '🎨 Color scheme');
  assert.deepEqual(options($('scale-select')), [['0.5', '50 %'], ['0.75', '75 %'], ['1', '100 %'], ['1.25', '125 %']]);
  assert.equal($('scale-select').value, '1');
  assert.equal(normalise(document.querySelector('#alarms-list > .empty-state > p').textContent), 'No alarms set');

  assert.ok(!$('sleep-mode-options').classList.contains('visible'));
  assert.deepEqual([$('sleep-brightness').min, $('sleep-brightness').max, $('sleep-brightness').value], ['5', '100', '20']);
  assert.equal($('brightness-value').textContent, '20%');
  assert.equal($('sleep-auto-start').value, '22:00');
  assert.equal($('sleep-auto-end').value, '06:00');
  assert.equal($('power-status').className, 'power-description');
  assert.equal($('helper-status-dot').className, 'status-dot');
  assert.equal($('install-helper-btn').className, 'btn-helper-install');
  assert.equal($('wake-helper-info').style.display, 'none');
  for (const id of ['sleep-mode-toggle', 'prevent-sleep-toggle']) {
    const toggle = $(id).closest('label.toggle-switch');
    assert.ok(toggle && toggle.querySelector('span.slider'), `#${id} is a switch`);
  }

  // Dialog: the fields in order, their ranges and defaults.
  const form = $('alarm-form');
  const order = ['alarm-id', 'alarm-time', 'alarm-label', 'alarm-repeat-type', 'alarm-sound', 'preview-sound',
    'volume-slider', 'fade-enabled', 'snooze-enabled', 'snooze-duration', 'delete-alarm', 'save-alarm'];
  const inForm = [...form.querySelectorAll('[id]')].map((el) => el.id).filter((id) => order.includes(id));
  assert.deepEqual(inForm, order);
  assert.equal($('alarm-time').value, '07:00');
  assert.ok($('alarm-time').required);
  assert.equal($('alarm-repeat-type').value, 'recurring');
  assert.deepEqual([...form.querySelectorAll('.repeat-type-btn')].map((b) => [b.dataset.type, b.classList.contains('active')]), [
    ['recurring', true],
    ['once', false],
  ]);
  const dayBoxes = [...form.querySelectorAll('label.weekday-checkbox > input[type="checkbox"][name="days"]')];
  assert.deepEqual(dayBoxes.map((b) => b.value), DAYS);
  assert.deepEqual(dayBoxes.map((b) => b.checked), [false, true, true, true, true, true, false]);
  assert.deepEqual(
    [...$('alarm-sound').options].map((o) => [o.value, o.dataset.i18n]),
    [
      ['gentle-rise', 'sounds.gentleRise'],
      ['morning-birds', 'sounds.morningBirds'],
      ['ocean-waves', 'sounds.oceanWaves'],
      ['wind-chimes', 'sounds.windChimes'],
      ['soft-piano', 'sounds.softPiano'],
      ['zen-bells', 'sounds.zenBells'],
      ['digital-beep', 'sounds.digitalBeep'],
      ['classic-alarm', 'sounds.classicAlarm'],
      ['rooster', 'sounds.rooster'],
      ['harp', 'sounds.harp'],
      ['own-sound', 'sounds.own'],
    ],
  );
  assert.equal($('alarm-sound').value, 'gentle-rise');
  // An own sound shows its file's line only once chosen; an alarm rings until answered.
  assert.ok($('own-sound-row').classList.contains('hidden'));
  assert.equal($('own-sound-message').getAttribute('role'), 'alert');
  assert.ok($('own-sound-message').hidden);
  assert.deepEqual([...$('stop-after').options].map((o) => o.value), ['never', '5', '10', '15', '30', '60']);
  assert.equal($('stop-after').value, 'never');
  assert.equal(document.querySelector('label[for="stop-after"]').dataset.i18n, 'stopAfter.label');
  assert.equal(normalise($('preview-sound').textContent), '▶');
  const volume = $('volume-slider');
  assert.deepEqual([volume.min, volume.max, volume.step, volume.value], ['0', '100', '1', '70']);
  assert.ok($('fade-enabled').checked);
  assert.ok($('snooze-enabled').checked);
  const snooze = $('snooze-duration');
  assert.deepEqual([snooze.min, snooze.max, snooze.value], ['1', '30', '9']);
  assert.match(normalise(snooze.parentElement.textContent), /^min$/);
  assert.ok($('delete-alarm').classList.contains('hidden'));
  assert.equal($('delete-alarm').className, 'btn-delete hidden');
  assert.equal($('save-alarm').className, 'btn-save');
  assert.equal(normalise($('close-modal').textContent), '×');

  // No button in the form may submit it.
  for (const button of form.querySelectorAll('button')) {
    assert.equal(button.getAttribute('type'), 'button', `${button.id || button.className} is a plain button`);
  }
});

test('scripts: modules, shared base, features, start-up end the body in order; one inline script; no inline handlers', () => {
  const document = parse();
  const scripts = [...document.querySelectorAll('script')];
  const inline = scripts.filter((s) => !s.hasAttribute('src'));
  assert.equal(inline.length, 1, 'exactly one inline script');
  assert.equal(inline[0].parentElement, document.head);
  assert.ok(!inline[0].hasAttribute('type'), 'the inline script is classic');

  const external = scripts.filter((s) => s.hasAttribute('src'));
  const tail = [...document.body.children].slice(-external.length);
  assert.deepEqual(tail, external, 'the page scripts end the body');
  const sources = external.map((el) => el.getAttribute('src'));
  // The modules load first in their fixed order, then what the features share;
  // the start-up comes last, once every feature it starts is defined.
  assert.deepEqual(sources.slice(0, 5), ['storage.js', 'audio-player.js', 'alarm-manager.js', 'i18n.js', 'page-base.js']);
  assert.equal(sources.at(-1), 'app.js');
  for (const script of tail) {
    for (const attribute of ['type', 'async', 'defer']) {
      assert.ok(!script.hasAttribute(attribute), `${script.getAttribute('src')} has no ${attribute}`);
    }
  }
  // Every script the build embeds is loaded, once, and every loaded one exists.
  const onDisk = fs.readdirSync(PAGE_DIR).filter((name) => name.endsWith('.js'));
  assert.deepEqual([...sources].sort(), onDisk.sort());

  // The content security policy blocks inline handlers and javascript: links.
  for (const el of document.querySelectorAll('*')) {
    for (const { name, value } of el.attributes) {
      assert.ok(!/^on/i.test(name), `<${el.tagName.toLowerCase()} ${name}> is an inline handler`);
      assert.ok(!/^\s*javascript:/i.test(value), `<${el.tagName.toLowerCase()} ${name}> runs code`);
    }
  }
});

test('the early variant script applies a stored variant before the body is drawn', async (t) => {
  const source = parse().head.querySelector('script:not([src])').textContent;
  const cases = [
    // [stored, expected variant class or null]
    ['winter', 'variant-winter'],
    ['graphit', 'variant-graphit'],
    ['holz', 'variant-holz'],
    ['silber', 'variant-silber'],
    ['petrol', 'variant-petrol'],
    ['nebel', null],
    ['Winter', null],
    ['winter ', null],
    ['bogus', null],
    ['', null],
    [undefined, null],
  ];
  for (const [stored, expected] of cases) {
    const env = createPageEnv({
      html: INDEX_HTML,
      beforeScripts(window) {
        if (stored !== undefined) window.localStorage.setItem('sunhollow-variant', stored);
      },
    });
    env.run(source, 'early-variant.js');
    const classes = [...env.window.document.documentElement.classList];
    assert.deepEqual(classes, expected ? ['nebel', expected] : ['nebel'], `stored ${JSON.stringify(stored)}`);
    env.close();
  }

  // Storage that refuses access leaves the default look and throws nothing.
  const env = createPageEnv({
    html: INDEX_HTML,
    beforeScripts(window) {
      Object.defineProperty(window, 'localStorage', {
        configurable: true,
        get() {
          throw new window.DOMException('denied', 'SecurityError');
        },
      });
    },
  });
  t.after(() => env.close());
  assert.doesNotThrow(() => env.run(source, 'early-variant.js'));
  assert.deepEqual([...env.window.document.documentElement.classList], ['nebel']);
});

test("the document's English texts are the English table's", async (t) => {
  const env = createPageEnv({
    scripts: ['i18n'],
    beforeScripts(window) {
      Object.defineProperty(window.navigator, 'languages', { configurable: true, get: () => ['en-US'] });
    },
  });
  t.after(() => env.close());
  const I18n = env.window.I18n;
  assert.equal(I18n.getLanguage(), 'en');
  const document = parse();

  const kinds = [
    ['data-i18n', (el) => normalise(el.textContent)],
    ['data-i18n-title', (el) => el.getAttribute('title')],
    ['data-i18n-aria-label', (el) => el.getAttribute('aria-label')],
    ['data-i18n-placeholder', (el) => el.getAttribute('placeholder')],
  ];
  const keys = new Set();
  for (const [attribute, read] of kinds) {
    for (const el of document.querySelectorAll(`[${attribute}]`)) {
      const key = el.getAttribute(attribute);
      const english = I18n.t(key);
      assert.notEqual(english, key, `${attribute}="${key}" is a key of the table`);
      assert.equal(read(el), english, `${attribute}="${key}"`);
      keys.add(key);
    }
  }
  // Everything the document itself shows from the table is marked.
  for (const key of ['noAlarmSet', 'toggleTimeFormat', 'settings', 'hideWindow', 'quit', 'alarmSettings',
    'language', 'addAlarm', 'noAlarms', 'colorScheme', 'size', 'sleepMode', 'brightness', 'autoStart',
    'autoEnd', 'powerManagement', 'powerInactive', 'wakeFromSleep', 'checking', 'wakeHelperDescription',
    'installHelper', 'newAlarm', 'close', 'alarmTime', 'label', 'labelPlaceholder', 'type', 'recurring',
    'once', 'days', 'sound', 'volumeFade', 'fadeIn', 'snooze', 'delete', 'save', 'alarmRinging', 'stop',
    'variantNebel', 'variantWinter', 'sounds.harp', 'weekdays.short.so', 'weekdays.narrow.sa']) {
    assert.ok(keys.has(key), `the document marks "${key}"`);
  }
});

// ---- Style sheets: facts that are easy to break and expensive to notice ----

/** The declarations of every rule whose selector list matches `selector` exactly. */
function declarationsOf(css, selector) {
  const body = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const found = [];
  const rule = /([^{}]+)\{([^{}]*)\}/g;
  for (let m = rule.exec(body); m; m = rule.exec(body)) {
    if (m[1].split(',').map((s) => s.trim()).includes(selector)) found.push(m[2]);
  }
  return found.join(';');
}

test('style sheets: discrete colon blink, a transparent root, and every token defined', () => {
  // The colon blinks by visibility over an always drawn dimmed copy: no animation
  // keeps the engine drawing frames, and no opacity change repaints the glow around it.
  assert.doesNotMatch(declarationsOf(STYLES, '.colon'), /animation/);
  assert.match(declarationsOf(STYLES, '.colon.colon-dim .dot'), /visibility:\s*hidden/);
  const copy = declarationsOf(STYLES, '.colon .dot::before');
  assert.match(copy, /visibility:\s*visible/);
  assert.match(copy, /opacity:\s*0\.3/);

  // A colour scheme on the root makes WebKit paint the canvas opaque: the
  // transparent window would show a dark rectangle.
  for (const css of [STYLES, THEME]) {
    for (const selector of [':root', 'html', 'html.nebel', '.nebel', 'body']) {
      assert.doesNotMatch(declarationsOf(css, selector), /color-scheme/, `${selector} declares no color-scheme`);
    }
  }
  assert.match(declarationsOf(STYLES, 'html'), /background:\s*transparent\s*!important/);
  assert.match(declarationsOf(STYLES, 'body'), /display:\s*inline-block/);

  // Hidden things stay hidden whatever display their own rules give them.
  assert.match(declarationsOf(STYLES, '[hidden]'), /display:\s*none\s*!important/);
  assert.match(declarationsOf(STYLES, '.hidden'), /display:\s*none\s*!important/);
  assert.match(declarationsOf(STYLES, '.settings-panel'), /display:\s*none/);
  assert.match(declarationsOf(STYLES, '.settings-panel.visible'), /display:\s*block/);

  // Every token used is defined; the theme replaces every token of the main sheet.
  const defined = (css) => new Set([...css.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
  const mainTokens = defined(declarationsOf(STYLES, ':root'));
  const themeTokens = defined(declarationsOf(THEME, 'html.nebel'));
  for (const token of mainTokens) {
    if (token.startsWith('--font-')) continue;
    assert.ok(themeTokens.has(token), `the theme sets ${token}`);
  }
  const optional = new Set(['--sleep-brightness']); // set at run time, with a fallback
  for (const [name, css] of [['styles.css', STYLES], ['theme-nebel.css', THEME]]) {
    for (const [, token] of css.matchAll(/var\((--[\w-]+)/g)) {
      assert.ok(mainTokens.has(token) || themeTokens.has(token) || optional.has(token), `${name} uses undefined ${token}`);
    }
  }
});
