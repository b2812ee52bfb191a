'use strict';
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv } = require('./support/app-env');

const at = (text) => new Date(text).getTime();

// What the engine answers for the theme's digits.
const shadowOf = (rgb) => `rgb(${rgb}) 0px 0px 20px, rgb(${rgb}) 0px 0px 40px, rgba(${rgb}, 0.3) 0px 0px 60px`;
const THEME_SHADOW = shadowOf('111, 207, 76');
const WINTER_SHADOW = shadowOf('69, 175, 255');
const FONT = {
  fontStyle: 'normal',
  fontWeight: '700',
  fontSize: '130px',
  fontFamily: '"Sunhollow Orbitron", monospace',
};
// The digit cells as the engine lays them out (time display at 0, 0); with the
// AM/PM column shown the row moves left.
const CELLS_24H = { hour1: 62, hour2: 162, min1: 304, min2: 404 };
const CELLS_12H = { hour1: 20, hour2: 120, min1: 262, min2: 362 };

test('the layers of a computed text shadow', () => {
  return createAppEnv({ now: at('2025-06-02T07:00:00') }).then((env) => {
    try {
      const layers = (text) => JSON.parse(JSON.stringify(env.page.get('textShadowLayers')(text)));
      const cases = [
        ['none', []],
        ['', []],
        [
          THEME_SHADOW,
          [
            { color: 'rgb(111, 207, 76)', x: 0, y: 0, blur: 20 },
            { color: 'rgb(111, 207, 76)', x: 0, y: 0, blur: 40 },
            { color: 'rgba(111, 207, 76, 0.3)', x: 0, y: 0, blur: 60 },
          ],
        ],
        // Offsets, no blur, the colour last, a hex colour.
        ['rgb(0, 0, 0) 0px 1px 2px, 3px -4px #ff0000', [
          { color: 'rgb(0, 0, 0)', x: 0, y: 1, blur: 2 },
          { color: '#ff0000', x: 3, y: -4, blur: 0 },
        ]],
        // A layer that cannot be read is left out, the others kept.
        ['rgb(1, 2, 3) 0px, rgb(1, 2, 3) 0px 0px -5px, rgb(4, 5, 6) 0px 0px 9px', [
          { color: 'rgb(4, 5, 6)', x: 0, y: 0, blur: 9 },
        ]],
        ['currentcolor 0px 0px 10px', []],
      ];
      for (const [text, want] of cases) assert.deepEqual(layers(text), want, text);
    } finally {
      env.close();
    }
  });
});

/**
 * A 2D context that records what is drawn, and the engine's answers the glow
 * reads: the digit cells, the fonts and the probe's shadow, which the test
 * changes as a theme or a layout change would.
 */
function installFakeCanvas(page, world) {
  const window = page.window;
  const calls = [];
  class FakeContext {
    constructor() {
      this.shadowColor = 'transparent';
      this.shadowBlur = 0;
      this.shadowOffsetX = 0;
      this.shadowOffsetY = 0;
      this.transform = [1, 0, 0, 1, 0, 0];
    }
    setTransform(...m) {
      this.transform = m;
    }
    clearRect() {
      calls.push({ op: 'clear' });
    }
    measureText() {
      return { fontBoundingBoxAscent: 100, fontBoundingBoxDescent: 20 };
    }
    fillText(text, x, y) {
      if (world.failDrawing) throw new Error('canvas lost');
      const [scale] = this.transform;
      calls.push({
        op: 'text',
        text,
        font: this.font,
        color: this.shadowColor,
        blur: this.shadowBlur,
        // Where the shadow lands, in the time display's CSS pixels: the
        // offset is in canvas pixels, which the transform does not scale.
        x: x + this.shadowOffsetX / scale,
        y: y + this.shadowOffsetY / scale,
      });
    }
  }
  window.CanvasRenderingContext2D = FakeContext;
  Object.defineProperty(window.document, 'fonts', { configurable: true, value: new window.EventTarget() });
  window.HTMLCanvasElement.prototype.getContext = function (kind) {
    if (kind !== '2d' || world.noContext) return null;
    if (!this.fakeContext) this.fakeContext = new FakeContext();
    return this.fakeContext;
  };
  const rect = (left, top, width, height) => ({ left, top, width, height, x: left, y: top });
  const proto = window.HTMLElement.prototype;
  const realRect = proto.getBoundingClientRect;
  proto.getBoundingClientRect = function () {
    if (this.classList.contains('time-display')) return rect(0, 0, 620, 200);
    const cells = world.twelveHour ? CELLS_12H : CELLS_24H;
    if (this.id in cells) return rect(cells[this.id], 30, 95, 130);
    return realRect.call(this);
  };
  const realStyle = window.getComputedStyle;
  window.getComputedStyle = function (el, ...rest) {
    const style = realStyle.call(window, el, ...rest);
    if (el.id === 'digit-glow-probe') return { textShadow: world.shadow };
    if (el.id === 'hour1') return { ...FONT };
    return style;
  };
  return calls;
}

async function glowEnv(world, now) {
  let calls = null;
  const env = await createAppEnv({
    now,
    beforeReady(page) {
      calls = installFakeCanvas(page, world);
    },
  });
  const root = env.document.documentElement;
  const texts = () => calls.filter((c) => c.op === 'text');
  return {
    env,
    drawn: () => root.classList.contains('digit-glow-drawn'),
    // The texts drawn since the last call, and forgets them.
    take() {
      const out = texts();
      calls.length = 0;
      return out;
    },
  };
}

test('the glow is painted under each digit, widest layer first, and the style sheet leaves it out', async () => {
  const world = { shadow: THEME_SHADOW };
  const g = await glowEnv(world, at('2025-06-02T07:09:30'));
  try {
    assert.equal(g.drawn(), true);
    const drawn = g.take();
    // Four digits times three layers; the first layer lies on top, so it comes last.
    assert.deepEqual(drawn.map((c) => [c.text, c.color, c.blur]), [
      ...['0', '7', '0', '9'].map((d) => [d, 'rgba(111, 207, 76, 0.3)', 30]),
      ...['0', '7', '0', '9'].map((d) => [d, 'rgb(111, 207, 76)', 20]),
      ...['0', '7', '0', '9'].map((d) => [d, 'rgb(111, 207, 76)', 10]),
    ]);
    // Each shadow lands centred in its cell, on the baseline the cell's line
    // puts it: top 30 + (130 - 120) / 2 + ascent 100.
    const centres = Object.values(CELLS_24H).map((left) => left + 47.5);
    for (const [i, c] of drawn.entries()) {
      assert.ok(Math.abs(c.x - centres[i % 4]) < 1e-6, `x of ${c.text}: ${c.x}`);
      assert.ok(Math.abs(c.y - 135) < 1e-6, `y of ${c.text}: ${c.y}`);
      assert.equal(c.font, 'normal 700 130px "Sunhollow Orbitron", monospace');
    }
    // The canvas covers the cells and the widest layer's reach (1.5 x 60 px).
    const canvas = g.env.byId('digit-glow');
    assert.deepEqual(
      ['left', 'top', 'width', 'height'].map((p) => canvas.style[p]),
      ['-28px', '-60px', '617px', '310px'],
    );
    // At half the screen's resolution.
    assert.deepEqual([canvas.width, canvas.height], [309, 155]);
  } finally {
    g.env.close();
  }
});

test('the glow is painted again only when what it shows changes', async () => {
  const world = { shadow: THEME_SHADOW };
  const g = await glowEnv(world, at('2025-06-02T07:09:30'));
  const root = g.env.document.documentElement;
  let hidden = false;
  Object.defineProperty(g.env.document, 'hidden', { configurable: true, get: () => hidden });
  const visibility = () => g.env.document.dispatchEvent(new g.env.page.window.Event('visibilitychange'));
  try {
    g.take();
    g.env.page.advance(20000); // the ticks of the same minute
    assert.equal(g.take().length, 0);
    g.env.page.advance(10000); // 07:10
    assert.deepEqual(g.take().slice(0, 4).map((c) => c.text), ['0', '7', '1', '0']);

    // A variant: new layer colours, read from the probe when the root's class changes.
    world.shadow = WINTER_SHADOW;
    root.classList.add('variant-winter');
    await g.env.flush();
    assert.deepEqual([...new Set(g.take().map((c) => c.color))], ['rgba(69, 175, 255, 0.3)', 'rgb(69, 175, 255)']);

    // The 12-hour form moves the row: the same digits in new places.
    world.twelveHour = true;
    g.env.byId('time-format-btn').click();
    const moved = g.take();
    assert.equal(moved.length, 12);
    assert.ok(Math.abs(moved[0].x - (CELLS_12H.hour1 + 47.5)) < 1e-6);

    // Hidden: neither the tick nor a class change paints; shown again, what
    // changed meanwhile is painted at once.
    hidden = true;
    visibility();
    g.take();
    g.env.page.advance(120000);
    world.shadow = THEME_SHADOW;
    root.classList.remove('variant-winter');
    await g.env.flush();
    assert.equal(g.take().length, 0);
    hidden = false;
    visibility();
    const shown = g.take();
    assert.equal(shown.length, 12);
    assert.equal(shown[11].color, 'rgb(111, 207, 76)');

    // A font that arrives paints it again though nothing else changed; a
    // resize that moves nothing paints nothing.
    g.env.document.fonts.dispatchEvent(new g.env.page.window.Event('loadingdone'));
    assert.equal(g.take().length, 12);
    g.env.page.window.dispatchEvent(new g.env.page.window.Event('resize'));
    assert.equal(g.take().length, 0);
    assert.equal(g.drawn(), true);
  } finally {
    g.env.close();
  }
});

test('without a canvas, or when painting fails, the style sheet keeps the glow', async (t) => {
  await t.test('no 2D context', async () => {
    const g = await glowEnv({ shadow: THEME_SHADOW, noContext: true }, at('2025-06-02T07:09:30'));
    try {
      assert.equal(g.drawn(), false);
      assert.equal(g.take().length, 0);
      g.env.page.advance(60000);
      assert.equal(g.drawn(), false);
    } finally {
      g.env.close();
    }
  });

  await t.test('a failing canvas', async () => {
    const world = { shadow: THEME_SHADOW };
    const g = await glowEnv(world, at('2025-06-02T07:09:30'));
    try {
      assert.equal(g.drawn(), true);
      world.failDrawing = true;
      g.env.page.advance(30000); // 07:10: the glow is painted anew and fails
      assert.equal(g.drawn(), false);
      assert.deepEqual(g.env.page.logsOf('error'), ['Digit glow error: canvas lost']);
      // The face itself goes on, and the glow is not tried again every tick.
      assert.equal(g.env.byId('min2').textContent, '0');
      world.failDrawing = false;
      g.take();
      g.env.page.advance(60000);
      assert.equal(g.take().length, 0);
      assert.equal(g.drawn(), false);
    } finally {
      g.env.close();
    }
  });
});
