/*
 * In-page messages: what the page tells the user, shown in the page itself
 * next to what it is about and read out by assistive technology (each message
 * element has the alert role). The engine's modal dialogs (alert, confirm,
 * prompt) are never used: while one is open the page's script stands still,
 * no tick runs and no alarm rings.
 *
 * Two kinds: a field message in the editor, under the field that must change,
 * which goes when the field is right again; and a panel message, a line in a
 * settings section with its own dismiss button.
 */
'use strict';

/** Message element -> { key, values } it shows, for a language change. */
const shownMessages = new Map();

/**
 * Writes the message into its element. The text is emptied first, so the
 * same message shown again is announced again.
 */
function writeMessage(el, text) {
  el.textContent = '';
  el.textContent = text;
}

/**
 * Shows a field message under an editor field.
 * @param {HTMLElement|null} el the message element (role alert, hidden while empty)
 * @param {string} key the text's translation key
 * @param {object} [values] its placeholder values
 */
function showFieldMessage(el, key, values = {}) {
  if (!el) return;
  shownMessages.set(el, { key, values });
  writeMessage(el, t(key, values));
  el.hidden = false;
}

/** Hides a field or panel message; nothing when none shows. */
function clearMessage(el) {
  if (!el) return;
  shownMessages.delete(el);
  el.hidden = true;
  el.replaceChildren();
}

/**
 * Shows a panel message: the text and a dismiss button, in the section's
 * message line. Dismissing moves the focus to `focusAfter`, the control the
 * message is about, so a keyboard user is not left on nothing.
 * @param {HTMLElement|null} el the section's message line (role alert)
 * @param {string} key the text's translation key
 * @param {object} [values] its placeholder values
 * @param {HTMLElement|null} [focusAfter]
 */
function showPanelMessage(el, key, values = {}, focusAfter = null) {
  if (!el) return;
  shownMessages.set(el, { key, values, focusAfter });
  drawPanelMessage(el);
  el.hidden = false;
}

function drawPanelMessage(el) {
  const shown = shownMessages.get(el);
  const text = document.createElement('span');
  text.className = 'panel-message-text';
  const dismiss = document.createElement('button');
  dismiss.type = 'button';
  dismiss.className = 'panel-message-dismiss';
  dismiss.textContent = '×';
  dismiss.setAttribute('aria-label', t('a11y.dismissMessage'));
  dismiss.title = t('a11y.dismissMessage');
  dismiss.addEventListener('click', (event) => {
    // The settings panel stays open.
    event.stopPropagation();
    clearMessage(el);
    if (shown.focusAfter && shown.focusAfter.isConnected) shown.focusAfter.focus();
  });
  el.replaceChildren(text, dismiss);
  writeMessage(text, t(shown.key, shown.values));
}

/** After a language change: every message that shows, in the new language. */
function redrawMessages() {
  for (const [el, shown] of shownMessages) {
    if (el.classList.contains('panel-message')) drawPanelMessage(el);
    else writeMessage(el, t(shown.key, shown.values));
  }
}
