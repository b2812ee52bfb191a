/*
 * The look: the colour variant laid over the theme and the window size.
 *
 * The variant is a root class ("variant-" and its name; "nebel" is the theme
 * itself and has none). The early script in the document head applies the
 * stored one before the first paint; start-up applies it again, wires the
 * select, and takes a variant that another start of the program requested
 * through the host. A requested variant is shown but not stored, so the next
 * start shows the stored one again.
 *
 * The size is applied by the host, which zooms the web view and resizes the
 * window by the same factor; the page itself never zooms.
 */
'use strict';

const VARIANT_KEY = 'sunhollow-variant';
const UI_SCALE_KEY = 'sunhollow-ui-scale';
/** The variants' names: the document's one list of them (its root's data-variants). */
const VARIANTS = (document.documentElement.getAttribute('data-variants') || 'nebel').split(/\s+/).filter(Boolean);
const UI_SCALES = [0.5, 0.75, 1, 1.25];
const VARIANT_REQUESTED_EVENT = 'sunhollow-variant-requested';

/**
 * Fetches of requested variants, one after another in order of arrival; a
 * failed fetch is logged and the next one still runs.
 */
let variantRequests = Promise.resolve();

function isVariant(name) {
  return typeof name === 'string' && VARIANTS.includes(name);
}

function readSetting(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (error) {
    console.warn('Could not read setting:', key, error);
    return null;
  }
}

function writeSetting(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.warn('Could not save setting:', key, error);
  }
}

/** Shows `variant`; the caller has checked that it is one of VARIANTS. */
function applyVariant(variant) {
  const root = document.documentElement;
  for (const name of VARIANTS) root.classList.remove('variant-' + name);
  if (variant !== 'nebel') root.classList.add('variant-' + variant);
}

function showVariantInSelect(variant) {
  const select = document.getElementById('variant-select');
  if (select) select.value = variant;
}

/**
 * Colour-scheme start-up: the stored variant, the select, and the variants
 * requested through the host. Resolves once the first requested-variant
 * fetch is done; start-up does not wait for it.
 */
async function initVariant() {
  const stored = readSetting(VARIANT_KEY);
  const variant = isVariant(stored) ? stored : 'nebel';
  applyVariant(variant);

  const select = document.getElementById('variant-select');
  if (!select) return;
  select.value = variant;
  select.addEventListener('change', () => {
    if (!isVariant(select.value)) return;
    writeSetting(VARIANT_KEY, select.value);
    applyVariant(select.value);
  });

  if (!host) return;
  // Listening before the first fetch: a request made while the page starts is
  // taken either by its event or by that fetch, never lost.
  await host.event.listen(VARIANT_REQUESTED_EVENT, () => applyRequestedVariant());
  await applyRequestedVariant();
}

/** Queues one fetch of a requested variant; answers the chain. */
function applyRequestedVariant() {
  variantRequests = variantRequests
    .then(() => invokeHost('take_requested_variant'))
    .then((variant) => {
      if (!isVariant(variant)) return;
      applyVariant(variant);
      showVariantInSelect(variant);
    })
    .catch((error) => console.error('Could not apply requested color scheme:', error));
  return variantRequests;
}

/** The stored scale when it is one of UI_SCALES, else 1. */
function savedUiScale() {
  // Nothing stored reads as 0, which is no scale either.
  const scale = Number(readSetting(UI_SCALE_KEY));
  return UI_SCALES.includes(scale) ? scale : 1;
}

/** Asks the host to zoom the page and size the window by `scale`. */
async function applyUiScale(scale) {
  if (!host) return;
  try {
    await invokeHost('set_ui_scale', { scale });
  } catch (error) {
    console.warn('UI scale could not be applied:', error);
  }
}

/** Size start-up: the stored scale, and the size select. */
function initUiScale() {
  const scale = savedUiScale();
  const select = document.getElementById('scale-select');
  if (select) {
    select.value = String(scale);
    select.addEventListener('change', () => {
      const chosen = Number(select.value);
      if (!UI_SCALES.includes(chosen)) return;
      writeSetting(UI_SCALE_KEY, String(chosen));
      applyUiScale(chosen);
    });
  }
  // The host starts at full size.
  if (scale !== 1) applyUiScale(scale);
}
