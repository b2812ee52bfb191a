/*
 * Start at login: the settings switch backed by the host's autostart entry.
 *
 * The switch always shows what the host reads back from disk, never what the
 * page last asked for: a write that fails leaves the switch as it was and
 * shows the host's reason in a message in the section, because a user who
 * believes the clock starts at login when it does not misses the next alarm
 * after a reboot.
 */
'use strict';

/** The switch, looked up at start-up; null when the page has none. */
let autostartToggle = null;

/** Draws the host's answer; anything but true reads as off. */
function drawAutostart(enabled) {
  if (autostartToggle) autostartToggle.checked = enabled === true;
}

/** Asks the host for the state and draws it. Never rejects. */
function refreshAutostart() {
  return invokeHost('get_autostart')
    .then(drawAutostart)
    .catch((error) => console.error('Autostart status error:', error));
}

/** The user flipped the switch: ask the host, then draw what it reads back. */
function onAutostartToggled() {
  const wanted = autostartToggle.checked;
  // A new try makes the last failure's message stale.
  clearMessage(document.getElementById('autostart-message'));
  // Until the host answers, the switch shows the state it had.
  autostartToggle.checked = !wanted;
  autostartToggle.disabled = true;
  return invokeHost('set_autostart', { enabled: wanted })
    .then(drawAutostart, (error) => {
      console.error('Autostart error:', error);
      showPanelMessage(document.getElementById('autostart-message'), 'autostart.failed', { error: String(error) }, autostartToggle);
      return refreshAutostart();
    })
    .finally(() => {
      autostartToggle.disabled = false;
    });
}

/**
 * Start-up: wires the switch and reads the state from the host. Without the
 * host there is no entry to write, so the section is hidden.
 * @returns {Promise|undefined} settles once the state is drawn
 */
function initAutostart() {
  autostartToggle = document.getElementById('autostart-toggle');
  if (!autostartToggle) return undefined;
  if (!host) {
    setClass(document.getElementById('autostart-section'), 'hidden', true);
    return undefined;
  }
  autostartToggle.addEventListener('change', onAutostartToggled);
  return refreshAutostart();
}
