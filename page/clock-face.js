/*
 * The clock face: the digits, the AM/PM column, the weekday strip, the
 * blinking colon, the next-alarm line under the clock, and the status bar
 * with its format, hide and quit buttons (the settings button belongs to the
 * settings panel).
 */
'use strict';

const TIME_FORMAT_KEY = 'use24HourFormat';

/** Clock face format; 24-hour unless the user chose otherwise. */
let use24HourFormat = true;

function drawClockFace(now) {
  const hours = now.getHours();
  const isPm = hours >= 12;
  const shownHours = use24HourFormat ? hours : hours % 12 || 12;
  const hh = pad2(shownHours);
  const mm = pad2(now.getMinutes());

  setText(ui.hour1, hh[0]);
  setText(ui.hour2, hh[1]);
  setText(ui.min1, mm[0]);
  setText(ui.min2, mm[1]);

  setClass(ui.ampmIndicator, 'visible', !use24HourFormat);
  setClass(ui.amIndicator, 'active', !use24HourFormat && !isPm);
  setClass(ui.pmIndicator, 'active', !use24HourFormat && isPm);

  const today = WEEKDAYS_MAP[now.getDay()];
  for (const item of ui.weekdayItems) {
    setClass(item, 'active', item.getAttribute('data-day') === today);
  }
  drawDigitGlow();
}

/*
 * The digits' glow. Painted by the engine as the digits' text shadow, the
 * three wide blurred layers were drawn anew by every repaint of the blinking
 * colon that lies within their reach, twice a second: most of what the shown
 * window cost. So the page paints the same layers once into a canvas between
 * the ghost digits and the digits' text, again only when the digits, their
 * places, the font, the layers (theme, variant) or the screen's scale change,
 * and the style sheet leaves the digits' own shadow out while the canvas
 * holds the glow (root class DIGIT_GLOW_CLASS). Without a 2D canvas the style
 * sheet's glow stays.
 */
const DIGIT_GLOW_CLASS = 'digit-glow-drawn';
/** Canvas pixels per screen pixel: a wide blur looks the same at half the resolution. */
const DIGIT_GLOW_RESOLUTION = 0.5;
/** How far the canvas reaches beyond the digits, in blur radii of the widest layer. */
const DIGIT_GLOW_REACH = 1.5;

/** Value: the 2D context of the glow canvas, null while the style sheet draws the glow. */
let digitGlowContext = null;
/** Value: what the glow canvas shows now (see digitGlowScene); null when nothing. */
let digitGlowShown = null;

/**
 * The layers of a computed `text-shadow` ("rgba(0, 188, 212, 0.3) 0px 0px
 * 60px, ..."), first layer first: colour, offsets and blur in CSS pixels.
 * Layers it cannot read are left out; "none" has none.
 */
function textShadowLayers(textShadow) {
  const layers = [];
  for (const part of String(textShadow).split(/,(?![^(]*\))/)) {
    const color = part.match(/(?:rgba?|hsla?)\([^)]*\)|#[0-9a-f]{3,8}\b/i);
    const lengths = part
      .replace(color ? color[0] : '', ' ')
      .trim()
      .split(/\s+/)
      .filter((word) => /^-?\d*\.?\d+(px)?$/.test(word))
      .map(parseFloat);
    if (!color || lengths.length < 2 || lengths.length > 3) continue;
    const [x, y, blur = 0] = lengths;
    if (blur < 0) continue;
    layers.push({ color: color[0], x, y, blur });
  }
  return layers;
}

/**
 * What the glow canvas must show: each digit's cell within the time display
 * and its text, the digits' font, the probe's layers and the canvas's pixel
 * scale, with the key they compare by.
 */
function digitGlowScene() {
  const box = ui.digitGlow.parentElement.getBoundingClientRect();
  const cells = [ui.hour1, ui.hour2, ui.min1, ui.min2].map((digit) => {
    const r = digit.getBoundingClientRect();
    const text = digit.textContent;
    return { left: r.left - box.left, top: r.top - box.top, width: r.width, height: r.height, text };
  });
  const style = window.getComputedStyle(ui.hour1);
  const font = [style.fontStyle, style.fontWeight, style.fontSize, style.fontFamily].join(' ');
  const shadow = window.getComputedStyle(ui.digitGlowProbe).textShadow;
  const scale = (window.devicePixelRatio || 1) * DIGIT_GLOW_RESOLUTION;
  return { cells, font, shadow, scale, key: JSON.stringify([cells, font, shadow, scale]) };
}

/** Paints the scene's layers into the canvas, which it places around the digits. */
function paintDigitGlow(scene) {
  const canvas = ui.digitGlow;
  const ctx = digitGlowContext;
  const cells = scene.cells.filter((cell) => cell.width > 0 && cell.height > 0 && cell.text);
  const layers = textShadowLayers(scene.shadow);
  // Nothing to glow (the face not laid out, no layers): an empty canvas.
  let box = { left: 0, top: 0, width: 0, height: 0 };
  let reach = 0;
  if (cells.length && layers.length) {
    const offset = (l) => Math.max(Math.abs(l.x), Math.abs(l.y));
    reach = DIGIT_GLOW_REACH * Math.max(...layers.map((l) => l.blur + offset(l)));
    const edge = (pick, of) => pick(...cells.map(of));
    const left = Math.floor(edge(Math.min, (c) => c.left) - reach);
    const top = Math.floor(edge(Math.min, (c) => c.top) - reach);
    const right = Math.ceil(edge(Math.max, (c) => c.left + c.width) + reach);
    const bottom = Math.ceil(edge(Math.max, (c) => c.top + c.height) + reach);
    box = { left, top, width: right - left, height: bottom - top };
  }

  const pixelWidth = Math.ceil(box.width * scene.scale);
  const pixelHeight = Math.ceil(box.height * scene.scale);
  // A new size clears the canvas and its state; the same size keeps both.
  if (canvas.width !== pixelWidth || canvas.height !== pixelHeight) {
    canvas.width = pixelWidth;
    canvas.height = pixelHeight;
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.shadowColor = 'transparent';
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  for (const side of ['left', 'top', 'width', 'height']) canvas.style[side] = box[side] + 'px';
  if (!box.width) return;

  // Drawn in the time display's CSS pixels. Only the shadows are wanted: the
  // glyphs go far off the canvas and the shadow offset, which the transform
  // does not scale, brings each shadow back beneath its digit.
  ctx.setTransform(scene.scale, 0, 0, scene.scale, -box.left * scene.scale, -box.top * scene.scale);
  ctx.font = scene.font;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'alphabetic';
  ctx.fillStyle = '#000';
  const metrics = ctx.measureText('8');
  const ascent = metrics.fontBoundingBoxAscent;
  const descent = metrics.fontBoundingBoxDescent;
  const far = box.left + box.width + reach + 1000;
  // The first layer lies on top, so the last is drawn first.
  for (const layer of layers.slice().reverse()) {
    ctx.shadowColor = layer.color;
    ctx.shadowBlur = layer.blur * scene.scale;
    ctx.shadowOffsetX = (layer.x + far) * scene.scale;
    ctx.shadowOffsetY = layer.y * scene.scale;
    for (const cell of cells) {
      // The glyph's place in its cell: centred, the line's leading split evenly.
      const baseline = cell.top + (cell.height - (ascent + descent)) / 2 + ascent;
      ctx.fillText(cell.text, cell.left + cell.width / 2 - far, baseline);
    }
  }
}

/**
 * Brings the glow canvas up to date with the face, when shown (a hidden face
 * is drawn, glow and all, when it shows). The tick calls it every second and
 * it compares the scene with what the canvas shows (a few layout reads), so
 * a change that comes without an event of its own (the screen's scale, a
 * style change below the root) is caught within a second. A failure hands
 * the glow back to the style sheet.
 */
function drawDigitGlow() {
  if (!digitGlowContext || document.hidden === true) return;
  try {
    const scene = digitGlowScene();
    if (scene.key === digitGlowShown) return;
    paintDigitGlow(scene);
    digitGlowShown = scene.key;
    setClass(document.documentElement, DIGIT_GLOW_CLASS, true);
  } catch (error) {
    console.error('Digit glow error:', error);
    digitGlowContext = null;
    digitGlowShown = null;
    setClass(document.documentElement, DIGIT_GLOW_CLASS, false);
  }
}

/** Draws the glow anew whatever it showed: a font has arrived, say. */
function redrawDigitGlow() {
  digitGlowShown = null;
  drawDigitGlow();
}

/**
 * Start-up: takes the glow canvas's context, and draws the glow again when
 * the root's classes (theme, variant) change, the window is resized or
 * zoomed, or a font has loaded. The tick draws it with the face.
 */
function wireDigitGlow() {
  if (!ui.digitGlow || !ui.digitGlowProbe || !ui.hour1 || !ui.hour2 || !ui.min1 || !ui.min2) return;
  if (typeof window.CanvasRenderingContext2D !== 'function') return;
  digitGlowContext = ui.digitGlow.getContext('2d');
  if (!digitGlowContext) return;
  new MutationObserver(drawDigitGlow).observe(document.documentElement, {
    attributes: true,
    attributeFilter: ['class'],
  });
  window.addEventListener('resize', drawDigitGlow);
  if (document.fonts && typeof document.fonts.addEventListener === 'function') {
    document.fonts.addEventListener('loadingdone', redrawDigitGlow);
  }
}

/**
 * Marks the root with `page-hidden` while nobody can see the page, which
 * pauses the style sheets' animations (the blinking colon, the ringing
 * shake); on the way back the face is drawn at once, since a hidden window's
 * slowed tick may be a second or two behind.
 */
function syncPageVisibility() {
  const hidden = document.hidden === true;
  setClass(document.documentElement, 'page-hidden', hidden);
  if (!hidden && initialized) drawClockFace(new Date());
  blinkColon();
}

/** The colon is dimmed from this point of each second on. */
const COLON_DIM_FROM_MS = 510;
let colonTimer = null;

/**
 * Blinks the colon with a 1 s period: full for the first half of each second,
 * dimmed from 51 %. Two class changes a second instead of a running animation,
 * and no timer at all while the page is hidden.
 */
function blinkColon() {
  if (colonTimer !== null) clearTimeout(colonTimer);
  colonTimer = null;
  const colon = document.querySelector('.colon');
  if (!colon) return;
  if (document.hidden === true) {
    setClass(colon, 'colon-dim', false);
    return;
  }
  const phase = Date.now() % 1000;
  const dim = phase >= COLON_DIM_FROM_MS;
  setClass(colon, 'colon-dim', dim);
  colonTimer = setTimeout(blinkColon, (dim ? 1000 : COLON_DIM_FROM_MS) - phase);
}

/** Restores the saved clock format; a missing key keeps 24-hour mode. */
function loadTimeFormat() {
  try {
    const stored = window.localStorage.getItem(TIME_FORMAT_KEY);
    if (stored !== null) use24HourFormat = stored === 'true';
  } catch (error) {
    console.warn('Could not read time format:', error);
  }
  updateFormatButton();
}

function saveTimeFormat() {
  try {
    window.localStorage.setItem(TIME_FORMAT_KEY, use24HourFormat ? 'true' : 'false');
  } catch (error) {
    console.warn('Could not save time format:', error);
  }
}

function updateFormatButton() {
  if (!ui.formatLabel || !ui.timeFormatBtn) return;
  setText(ui.formatLabel, use24HourFormat ? '24H' : '12H');
  setClass(ui.timeFormatBtn, 'active-12h', !use24HourFormat);
}


/** An instant's local time in the face's own form: 07:09 in 24-hour mode, 7:09 AM in 12-hour mode. */
function faceTimeOf(ms) {
  const d = new Date(ms);
  if (use24HourFormat) return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  return (d.getHours() % 12 || 12) + ':' + pad2(d.getMinutes()) + ' ' + (d.getHours() < 12 ? 'AM' : 'PM');
}

/**
 * Redraws the next-alarm line under the clock from what rings next
 * (nextRing): "Snoozed until 07:09 · Work" for a pending snooze, in the
 * face's 12- or 24-hour form; else the label, or the day, and the alarm's
 * time as stored ("Tomorrow, 07:00").
 */
function updateNextAlarm() {
  if (!ui.nextAlarmText) return;
  let next = null;
  try {
    next = nextRing();
  } catch (error) {
    console.error('Next alarm error:', error);
  }

  if (!next) {
    setText(ui.nextAlarmText, t('noAlarmSet'));
    setClass(ui.nextAlarmText, 'alarm-set', false);
    return;
  }

  let text;
  if (next.snoozed) {
    text = t('snoozedUntil', { time: faceTimeOf(next.at), label: next.label !== '' ? next.label : t('alarm') });
  } else {
    const first = next.label !== '' ? next.label : nextAlarmDayText(next.at, new Date()) || t('alarm');
    text = first + ', ' + next.time;
  }
  setText(ui.nextAlarmText, text);
  setClass(ui.nextAlarmText, 'alarm-set', true);
}

/** "Today", "Tomorrow" or the weekday name of the local day an instant lies in. */
function nextAlarmDayText(at, now) {
  const day = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate(), 12).getTime();
  const days = Math.round((day(new Date(at)) - day(now)) / DAY_MS);
  if (days === 0) return t('today');
  if (days === 1) return t('tomorrow');
  return t('weekdays.full.' + WEEKDAYS_MAP[new Date(at).getDay()]);
}

/** Start-up: the next-alarm line follows what rings next. */
function wireNextAlarmLine() {
  window.addEventListener(NEXT_RING_CHANGED_EVENT, () => updateNextAlarm());
  updateNextAlarm();
}

function onStatusClick(el, handler) {
  if (!el) return;
  el.addEventListener('click', (event) => {
    // The settings panel closes on clicks that reach the document.
    event.stopPropagation();
    handler(event);
  });
}

function wireStatusBar() {
  onStatusClick(ui.timeFormatBtn, () => {
    use24HourFormat = !use24HourFormat;
    updateFormatButton();
    saveTimeFormat();
    updateClock();
    // A snooze's time on the next-alarm line is written in the face's form (an
    // alarm's time there is shown as stored, whatever the form).
    const next = nextRing();
    if (next && next.snoozed) updateNextAlarm();
  });

  if (ui.hideBtn) {
    if (host) {
      onStatusClick(ui.hideBtn, () => {
        invokeHost('hide_window').catch((error) => console.error('Hide window error:', error));
      });
    } else {
      ui.hideBtn.setAttribute('hidden', '');
    }
  }

  onStatusClick(ui.quitBtn, () => {
    if (host && host.window && typeof host.window.close === 'function') {
      new Promise((resolve) => resolve(host.window.close())).catch((error) =>
        console.error('Could not close app:', error),
      );
    } else {
      window.close();
    }
  });
}

function wireWindowDrag() {
  if (!host || !ui.clockBody) return;
  ui.clockBody.addEventListener('mousedown', (event) => {
    if (event.buttons !== 1) return;
    const target = event.target;
    if (target && typeof target.closest === 'function' && target.closest('button')) return;
    new Promise((resolve) => resolve(host.window.startDragging())).catch((error) =>
      console.error('Dragging not available:', error),
    );
  });
}

