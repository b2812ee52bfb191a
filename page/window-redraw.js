/*
 * Fresh pixels: after a layer of the page goes away or changes in place (the
 * settings panel, the editor, the ringing notice, the missed-alarm and backup
 * notices, a language, a colour variant), the host draws the whole window
 * afresh. Where the window is transparent the engine's renderer blends what
 * it repaints over what it drew there before, so without this a closed
 * editor stayed faintly on screen below the clock.
 */
'use strict';

/** How long after the last change the window is drawn afresh; changes come in bursts. */
const REDRAW_SETTLE_MS = 120;

let redrawTimer = null;

/** Asks the host for a fresh drawing once the changes have settled. */
function requestWindowRedraw() {
  if (!host) return;
  clearTimeout(redrawTimer);
  redrawTimer = setTimeout(() => {
    redrawTimer = null;
    // A hidden window is drawn afresh when it shows.
    if (document.hidden === true) return;
    invokeHost('redraw_window').catch((error) => console.error('Redraw window error:', error));
  }, REDRAW_SETTLE_MS);
}

/** Whether a layer shows: the settings panel by its class `visible`, the others unless hidden. */
function layerShows(layer) {
  if (layer.classList.contains('settings-panel')) return layer.classList.contains('visible');
  return !layer.classList.contains('hidden') && !layer.hidden;
}

/**
 * Start-up: watches the layers and the root's classes (variant, language).
 * A layer that comes up paints over what was there and needs nothing; one
 * that goes, or a change in place, leaves pixels to clear.
 */
function watchForStalePixels() {
  if (!host) return;
  const layers = [
    document.querySelector('.settings-panel'),
    ui.alarmModal,
    ui.alarmNotification,
    document.getElementById('missed-alarms'),
    document.getElementById('backup-notice'),
  ].filter(Boolean);
  const shown = new Map(layers.map((layer) => [layer, layerShows(layer)]));
  const onLayers = (records) => {
    let stale = false;
    for (const layer of new Set(records.map((record) => record.target))) {
      const now = layerShows(layer);
      if (!now || now === shown.get(layer)) stale = true;
      shown.set(layer, now);
    }
    if (stale) requestWindowRedraw();
  };
  const watchLayers = new MutationObserver(onLayers);
  for (const layer of layers) watchLayers.observe(layer, { attributes: true, attributeFilter: ['class', 'hidden'] });
  new MutationObserver(requestWindowRedraw).observe(document.documentElement, {
    attributes: true,
    attributeFilter: ['class', 'lang'],
  });
  window.addEventListener('sunhollow-language-changed', requestWindowRedraw);
}
