/*
 * The settings panel: the layer over the clock that the gear button opens.
 * It only presents the controls; what each does lives with its feature. Here
 * is how it opens and closes: the gear button toggles it, and a click outside
 * it closes it while no dialog is shown (Escape closes it too, in the page's
 * Escape order, ringing-notice.js).
 */
'use strict';

function settingsPanel() {
  return document.querySelector('.settings-panel');
}

function toggleSettingsPanel() {
  const panel = settingsPanel();
  if (panel) panel.classList.toggle('visible');
}

function isSettingsPanelOpen() {
  const panel = settingsPanel();
  return Boolean(panel) && panel.classList.contains('visible');
}

function closeSettingsPanel() {
  const panel = settingsPanel();
  if (panel) panel.classList.remove('visible');
}

/** Whether `target` lies inside `container` (or is it). */
function liesInside(container, target) {
  return Boolean(container) && target instanceof Node && container.contains(target);
}

/**
 * The outside-click rule, on the document: a click outside the panel and off
 * the gear button closes it, unless the editor dialog is shown at that
 * moment (clicks in the dialog never close the panel behind it). The
 * dialog's backdrop closes the dialog in its own listener first, so such a
 * click then closes the panel too.
 */
function onDocumentClick(event) {
  if (isShown(ui.alarmModal)) return;
  const panel = settingsPanel();
  if (!panel || !panel.classList.contains('visible')) return;
  if (liesInside(panel, event.target) || liesInside(ui.settingsBtn, event.target)) return;
  panel.classList.remove('visible');
}

/** Start-up: the gear button and the outside-click rule. */
function wireSettingsPanel() {
  if (ui.settingsBtn) {
    ui.settingsBtn.addEventListener('click', (event) => {
      // Kept from the document, whose outside-click rule would undo the toggle.
      event.stopPropagation();
      toggleSettingsPanel();
    });
  }
  document.addEventListener('click', onDocumentClick);
}
