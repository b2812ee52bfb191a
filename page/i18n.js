/**
 * I18n: the page's two languages, English (the fallback for every missing text)
 * and German.
 *
 * The module picks the language when its script loads (the stored user choice
 * first, else German when any of the system's preferred languages is German),
 * translates every element that carries a translation attribute, and offers
 * `t` to the page script. Each change of language is announced with the window
 * event "sunhollow-language-changed" so the page script can rewrite the texts it
 * sets at run time.
 */
(function (global) {
  "use strict";

  const STORAGE_KEY = "sunhollow-language";
  const CHANGED_EVENT = "sunhollow-language-changed";
  const PLACEHOLDER = /\{(\w+)\}/g;

  // Attribute -> what it sets. `null` means the element's text content.
  const ATTRIBUTES = [
    ["data-i18n", null],
    ["data-i18n-title", "title"],
    ["data-i18n-aria-label", "aria-label"],
    ["data-i18n-placeholder", "placeholder"],
  ];

  const translations = {
  en: {
    language: "Language",
    size: "🔍 Window size",
    colorScheme: "🎨 Color scheme",
    variantNebel: "Fog",
    variantGraphit: "Graphite",
    variantHolz: "Wood",
    variantSilber: "Silver",
    variantPetrol: "Petrol",
    variantWinter: "Winter",
    settings: "Settings",
    quit: "Quit Sunhollow",
    hideWindow: "Hide window – alarms keep working",
    toggleTimeFormat: "Toggle 12/24-hour format",
    alarmSettings: "Alarm Settings",
    addAlarm: "+ Add Alarm",
    noAlarmSet: "No alarm set",
    // Alarm backup
    alarmsRestored: "Alarms restored from the backup copy.",
    noAlarms: "No alarms set",
    sleepMode: "🌙 Sleep Mode",
    brightness: "Brightness",
    autoStart: "Auto-start at",
    autoEnd: "Auto-end at",
    powerManagement: "⚡ Power Management",
    powerInactive: "Prevents your computer from sleeping while an alarm is active",
    powerActive: "✓ Computer sleep is being prevented",
    // Start at login (autostart.js)
    autostart: {
      title: "Start at login",
      description: "Starts Sunhollow hidden when you log in, so alarms still ring after a restart",
      failed: "Start at login could not be changed: {error}",
    },
    // The alarm level and the warning of a muted output (sound-output.js)
    alarmLevel: {
      ringWhenMuted: "Ring even when the sound is muted",
      minimum: "Alarm level at least",
    },
    soundWarning: {
      willUnmute: "Sound is muted — the {time} alarm will unmute it",
      silent: "Sound is muted — the {time} alarm will be silent",
      noOutput: "No sound output — the {time} alarm will only show",
    },
    wakeFromSleep: "Wake from Sleep",
    checking: "Checking…",
    wakeHelperDescription: "Installs a system service that wakes your computer from suspend before an alarm rings.",
    installHelper: "Install Helper",
    uninstallHelper: "Uninstall Helper",
    installing: "Installing…",
    removing: "Removing…",
    active: "Active",
    notInstalled: "Not installed",
    nextWake: "Next wake: {value}",
    newAlarm: "New Alarm",
    editAlarm: "Edit Alarm",
    close: "Close",
    alarmTime: "Alarm Time",
    label: "Label",
    labelPlaceholder: "e.g. Wake up",
    type: "Type",
    recurring: "Recurring",
    once: "Once",
    days: "Days",
    sound: "Sound",
    volumeFade: "Volume Fade",
    fadeIn: "Fade in",
    snooze: "Snooze",
    snoozeMinutes: "Snooze: {minutes} min",
    // A pending snooze: on the clock face, on its alarm in the list, its cancel button.
    snoozedUntil: "Snoozed until {time} · {label}",
    snoozedUntilShort: "Snoozed until {time}",
    cancelSnooze: "Cancel snooze",
    cancelSnoozeOf: "Cancel the snooze until {time} of {label}",
    delete: "Delete",
    save: "Save",
    alarmRinging: "⏰ ALARM!",
    stop: "Stop",
    // The desktop notification shown beside the window while an alarm rings.
    alarmNotification: {
      body: "{time} · {label}",
    },
    today: "Today",
    tomorrow: "Tomorrow",
    alarm: "Alarm",
    selectDay: "Please select at least one day.",
    // The list's item for a stored record the page cannot read.
    unreadableAlarm: "Unreadable alarm",
    // Skipping the next occurrence of a recurring alarm, and the RTC wake read back.
    skipNext: "Skip next",
    skipsOccurrence: "skips {day} {time}",
    rtcWake: "RTC wake: {day} {time}",
    rtcWakeMissing: "The RTC holds no wake for the next alarm.",
    rtcWakeDiffers: "The RTC wake differs from the next alarm's wake time.",
    hostUnavailable: "The desktop interface is unavailable. Please run Sunhollow as a desktop app.",
    error: "Error: {value}",
    // Settings panel, sleep mode, power
    powerRefused: "⚠ Sleep could not be prevented – the computer may go to sleep",
    // Ringing late, missed alarms, and a ring without sound.
    ringing: {
      late: "Alarm {time} — {minutes} minutes late",
      lateOne: "Alarm {time} — 1 minute late",
      noSound: "No sound could be played",
      ownSoundFailed: "Its own sound could not be played – ringing with Gentle Rise",
    },
    missed: {
      notice: "Missed alarm: {time} {label}, {day}",
      noticeUnlabelled: "Missed alarm: {time}, {day}",
      today: "today",
      yesterday: "yesterday",
      acknowledge: "OK",
    },
    // Names a screen reader reads for controls whose visible text is a sign,
    // a letter or nothing.
    a11y: {
      sleepModeSwitch: "Sleep mode",
      powerSwitch: "Keep the computer awake",
      snoozeMinutes: "Snooze minutes",
      previewSound: "Preview sound",
      hourLater: "One hour later",
      hourEarlier: "One hour earlier",
      minuteLater: "One minute later",
      minuteEarlier: "One minute earlier",
      dismissMessage: "Dismiss message",
      alarmDays: "Days: {days}",
      noDays: "No days",
    },
    // The editor's time field, when what it holds is no time.
    timeField: {
      invalid: "Enter a time from 00:00 to 23:59 as hours and minutes, for example 07:30.",
    },
    weekdays: {
      full: {
        so: "Sunday",
        mo: "Monday",
        di: "Tuesday",
        mi: "Wednesday",
        "do": "Thursday",
        fr: "Friday",
        sa: "Saturday",
      },
      short: {
        so: "SUN",
        mo: "MON",
        di: "TUE",
        mi: "WED",
        "do": "THU",
        fr: "FRI",
        sa: "SAT",
      },
      narrow: {
        so: "S",
        mo: "M",
        di: "T",
        mi: "W",
        "do": "T",
        fr: "F",
        sa: "S",
      },
      abbr: {
        so: "Sun",
        mo: "Mon",
        di: "Tue",
        mi: "Wed",
        "do": "Thu",
        fr: "Fri",
        sa: "Sat",
      },
    },
    sounds: {
      gentleRise: "🌅 Gentle Rise",
      morningBirds: "🐦 Morning Birds",
      oceanWaves: "🌊 Ocean Waves",
      windChimes: "🎐 Wind Chimes",
      softPiano: "🎹 Soft Piano",
      zenBells: "🔔 Zen Bells",
      digitalBeep: "📟 Digital Beep",
      classicAlarm: "⏰ Classic Alarm",
      rooster: "🐓 Rooster",
      harp: "🎵 Harp",
      own: "Own sound…",
    },
    ownSound: {
      choose: "Choose file…",
      chosen: "Own sound: {name}",
      none: "No file chosen yet",
      chooserTitle: "Choose an alarm sound",
      filterName: "Audio files",
      tooLarge: "This sound file is larger than 50 MB. Please choose a shorter one.",
      refused: "This file cannot be used as an alarm sound: {error}",
      noHost: "Own sounds need the desktop program.",
      previewFailed: "This sound could not be played. The alarm would ring with Gentle Rise.",
    },
    stopAfter: {
      label: "Stop ringing after",
      never: "Never",
      m5: "5 minutes",
      m10: "10 minutes",
      m15: "15 minutes",
      m30: "30 minutes",
      m60: "60 minutes",
    },
  },
  de: {
    language: "Sprache",
    size: "🔍 Fenstergröße",
    colorScheme: "🎨 Farbgebung",
    variantNebel: "Nebel",
    variantGraphit: "Graphit",
    variantHolz: "Holz",
    variantSilber: "Silber",
    variantPetrol: "Petrol",
    variantWinter: "Winter",
    settings: "Einstellungen",
    quit: "Sunhollow beenden",
    hideWindow: "Ausblenden – der Wecker bleibt aktiv",
    toggleTimeFormat: "Zwischen 12- und 24-Stunden-Format wechseln",
    alarmSettings: "Wecker-Einstellungen",
    addAlarm: "+ Wecker hinzufügen",
    noAlarmSet: "Kein Wecker gestellt",
    // Alarm backup
    alarmsRestored: "Wecker aus der Sicherungskopie wiederhergestellt.",
    noAlarms: "Keine Wecker eingerichtet",
    sleepMode: "🌙 Nachtmodus",
    brightness: "Helligkeit",
    autoStart: "Automatisch ab",
    autoEnd: "Automatisch bis",
    powerManagement: "⚡ Energieverwaltung",
    powerInactive: "Verhindert den Ruhezustand des Rechners, solange ein Wecker aktiv ist",
    powerActive: "✓ Ruhezustand des Rechners wird verhindert",
    // Beim Anmelden starten (autostart.js)
    autostart: {
      title: "Beim Anmelden starten",
      description: "Startet Sunhollow beim Anmelden ausgeblendet, damit die Wecker auch nach einem Neustart klingeln",
      failed: "„Beim Anmelden starten“ ließ sich nicht ändern: {error}",
    },
    // Weckerlautstärke und Warnung bei stummem Ton (sound-output.js)
    alarmLevel: {
      ringWhenMuted: "Auch bei stummgeschaltetem Ton klingeln",
      minimum: "Weckerlautstärke mindestens",
    },
    soundWarning: {
      willUnmute: "Ton ist stummgeschaltet — der Wecker um {time} schaltet ihn ein",
      silent: "Ton ist stummgeschaltet — der Wecker um {time} bleibt stumm",
      noOutput: "Keine Tonausgabe — der Wecker um {time} wird nur angezeigt",
    },
    wakeFromSleep: "Aus Ruhezustand aufwecken",
    checking: "Wird geprüft…",
    wakeHelperDescription: "Installiert einen Systemdienst, der den Rechner vor einem Wecktermin aus dem Ruhezustand aufweckt.",
    installHelper: "Systemdienst installieren",
    uninstallHelper: "Systemdienst entfernen",
    installing: "Wird installiert…",
    removing: "Wird entfernt…",
    active: "Aktiv",
    notInstalled: "Nicht installiert",
    nextWake: "Nächstes Aufwachen: {value}",
    newAlarm: "Neuer Wecker",
    editAlarm: "Wecker bearbeiten",
    close: "Schließen",
    alarmTime: "Weckzeit",
    label: "Bezeichnung",
    labelPlaceholder: "z. B. Aufstehen",
    type: "Typ",
    recurring: "Wiederkehrend",
    once: "Einmalig",
    days: "Tage",
    sound: "Weckton",
    volumeFade: "Lautstärke",
    fadeIn: "Langsam lauter werden",
    snooze: "Schlummern",
    snoozeMinutes: "Schlummern: {minutes} Min.",
    snoozedUntil: "Schlummern bis {time} · {label}",
    snoozedUntilShort: "Schlummern bis {time}",
    cancelSnooze: "Schlummern beenden",
    cancelSnoozeOf: "Schlummern bis {time} von {label} beenden",
    delete: "Löschen",
    save: "Speichern",
    alarmRinging: "⏰ WECKER!",
    stop: "Beenden",
    // The desktop notification shown beside the window while an alarm rings.
    alarmNotification: {
      body: "{time} Uhr · {label}",
    },
    today: "Heute",
    tomorrow: "Morgen",
    alarm: "Wecker",
    selectDay: "Bitte mindestens einen Tag auswählen.",
    // The list's item for a stored record the page cannot read.
    unreadableAlarm: "Nicht lesbarer Wecker",
    // Skipping the next occurrence of a recurring alarm, and the RTC wake read back.
    skipNext: "Nächsten auslassen",
    skipsOccurrence: "lässt {day} {time} aus",
    rtcWake: "RTC-Weckzeit: {day} {time}",
    rtcWakeMissing: "Die RTC hält keine Weckzeit für den nächsten Wecker.",
    rtcWakeDiffers: "Die RTC-Weckzeit weicht von der Weckzeit des nächsten Weckers ab.",
    hostUnavailable: "Die Desktop-Schnittstelle ist nicht verfügbar. Bitte Sunhollow als Desktop-Anwendung starten.",
    error: "Fehler: {value}",
    // Settings panel, sleep mode, power
    powerRefused: "⚠ Ruhezustand konnte nicht verhindert werden – der Rechner kann einschlafen",
    // Zu spätes Klingeln, verpasste Wecker, Klingeln ohne Ton.
    ringing: {
      late: "Wecker {time} — {minutes} Minuten zu spät",
      lateOne: "Wecker {time} — 1 Minute zu spät",
      noSound: "Es konnte kein Ton abgespielt werden",
      ownSoundFailed: "Der eigene Klang ließ sich nicht abspielen – es klingelt „Sanftes Erwachen“",
    },
    missed: {
      notice: "Verpasster Wecker: {time} {label}, {day}",
      noticeUnlabelled: "Verpasster Wecker: {time}, {day}",
      today: "heute",
      yesterday: "gestern",
      acknowledge: "OK",
    },
    // Namen, die ein Bildschirmleser für Bedienelemente ohne lesbaren Text vorliest.
    a11y: {
      sleepModeSwitch: "Nachtmodus",
      powerSwitch: "Rechner wach halten",
      snoozeMinutes: "Schlummerminuten",
      previewSound: "Weckton anhören",
      hourLater: "Eine Stunde später",
      hourEarlier: "Eine Stunde früher",
      minuteLater: "Eine Minute später",
      minuteEarlier: "Eine Minute früher",
      dismissMessage: "Meldung schließen",
      alarmDays: "Tage: {days}",
      noDays: "Keine Tage",
    },
    // Das Zeitfeld des Editors, wenn es keine gültige Zeit enthält.
    timeField: {
      invalid: "Eine Zeit von 00:00 bis 23:59 als Stunden und Minuten eingeben, zum Beispiel 07:30.",
    },
    weekdays: {
      full: {
        so: "Sonntag",
        mo: "Montag",
        di: "Dienstag",
        mi: "Mittwoch",
        "do": "Donnerstag",
        fr: "Freitag",
        sa: "Samstag",
      },
      short: {
        so: "SO",
        mo: "MO",
        di: "DI",
        mi: "MI",
        "do": "DO",
        fr: "FR",
        sa: "SA",
      },
      narrow: {
        so: "S",
        mo: "M",
        di: "D",
        mi: "M",
        "do": "D",
        fr: "F",
        sa: "S",
      },
      abbr: {
        so: "So",
        mo: "Mo",
        di: "Di",
        mi: "Mi",
        "do": "Do",
        fr: "Fr",
        sa: "Sa",
      },
    },
    sounds: {
      gentleRise: "🌅 Sanftes Erwachen",
      morningBirds: "🐦 Morgenvögel",
      oceanWaves: "🌊 Meereswellen",
      windChimes: "🎐 Windspiel",
      softPiano: "🎹 Sanftes Klavier",
      zenBells: "🔔 Zen-Glocken",
      digitalBeep: "📟 Digitaler Signalton",
      classicAlarm: "⏰ Klassischer Wecker",
      rooster: "🐓 Hahn",
      harp: "🎵 Harfe",
      own: "Eigener Klang…",
    },
    ownSound: {
      choose: "Datei wählen…",
      chosen: "Eigener Klang: {name}",
      none: "Noch keine Datei gewählt",
      chooserTitle: "Weckklang wählen",
      filterName: "Audiodateien",
      tooLarge: "Diese Klangdatei ist größer als 50 MB. Bitte eine kürzere wählen.",
      refused: "Diese Datei kann nicht als Weckklang dienen: {error}",
      noHost: "Eigene Klänge brauchen das Desktop-Programm.",
      previewFailed: "Dieser Klang ließ sich nicht abspielen. Der Wecker würde „Sanftes Erwachen“ spielen.",
    },
    stopAfter: {
      label: "Klingeln beenden nach",
      never: "Nie",
      m5: "5 Minuten",
      m10: "10 Minuten",
      m15: "15 Minuten",
      m30: "30 Minuten",
      m60: "60 Minuten",
    },
  },
  };

  function deepFreeze(node) {
    Object.values(node).forEach((child) => {
      if (child && typeof child === "object") deepFreeze(child);
    });
    return Object.freeze(node);
  }
  deepFreeze(translations);

  const hasOwn = (object, name) => Object.prototype.hasOwnProperty.call(object, name);

  let currentLanguage = "en";
  let wiredSelect = null;

  /** Follows a dotted key through one table; undefined when any step is missing. */
  function lookup(table, key) {
    let node = table;
    for (const part of key.split(".")) {
      // Own properties only, so keys such as "constructor" never reach Object's prototype.
      if (node === null || typeof node !== "object" || !hasOwn(node, part)) return undefined;
      node = node[part];
    }
    return node;
  }

  function normalise(language) {
    return language === "de" ? "de" : "en";
  }

  function readStoredLanguage() {
    try {
      return global.localStorage.getItem(STORAGE_KEY);
    } catch (error) {
      console.warn("Could not read the stored language:", error);
      return null;
    }
  }

  /** The stored choice when valid, else German exactly when any preferred language is German. */
  function detectLanguage() {
    const stored = readStoredLanguage();
    if (stored === "de" || stored === "en") return stored;

    const nav = global.navigator || {};
    const preferred =
      nav.languages && nav.languages.length > 0 ? Array.from(nav.languages) : [nav.language];
    const german = preferred.some(
      (entry) => typeof entry === "string" && entry.toLowerCase().startsWith("de"),
    );
    return german ? "de" : "en";
  }

  /**
   * The text of `key` in the current language, English when it is missing there,
   * the key itself when it is missing in both or names a group. `{name}` is
   * replaced by `values[name]`; a placeholder without a value stays as written.
   * @param {string} key
   * @param {Object} [values]
   * @returns {string}
   */
  function t(key, values = {}) {
    const name = String(key);
    let text = lookup(translations[currentLanguage], name);
    if (text === undefined) text = lookup(translations.en, name);
    if (typeof text !== "string") return name;

    const given = values && typeof values === "object" ? values : {};
    return text.replace(PLACEHOLDER, (whole, field) => {
      const value = hasOwn(given, field) ? given[field] : undefined;
      return value === undefined || value === null ? whole : String(value);
    });
  }

  /**
   * Translates every marked element under `root` (the root included) and sets the
   * document's language. The language select, when present, shows the current language.
   * @param {Document|Element} [root]
   */
  function apply(root) {
    const doc = global.document;
    if (!doc) return;
    doc.documentElement.setAttribute("lang", currentLanguage);

    const scope = root || doc;
    for (const [attribute, target] of ATTRIBUTES) {
      const selector = "[" + attribute + "]";
      const elements = Array.from(scope.querySelectorAll(selector));
      if (scope.nodeType === 1 && scope.matches(selector)) elements.unshift(scope);
      for (const element of elements) {
        const text = t(element.getAttribute(attribute));
        if (target === null) element.textContent = text;
        else element.setAttribute(target, text);
      }
    }

    const select = doc.getElementById("language-select");
    if (select) select.value = currentLanguage;
  }

  /**
   * Makes `language` current ("de", anything else means "en"), stores it when
   * `persist`, translates the document and announces the change.
   * @param {string} language
   * @param {boolean} [persist]
   */
  function setLanguage(language, persist = true) {
    currentLanguage = normalise(language);
    if (persist) {
      try {
        global.localStorage.setItem(STORAGE_KEY, currentLanguage);
      } catch (error) {
        console.error("Could not store the language:", error);
      }
    }
    apply();
    global.dispatchEvent(
      new global.CustomEvent(CHANGED_EVENT, { detail: { language: currentLanguage } }),
    );
  }

  /** @returns {"en"|"de"} */
  function getLanguage() {
    return currentLanguage;
  }

  /** Chooses the language, translates the document and wires the language select. */
  function init() {
    currentLanguage = detectLanguage();
    apply();
    const doc = global.document;
    const select = doc ? doc.getElementById("language-select") : null;
    if (select && select !== wiredSelect) {
      select.addEventListener("change", () => setLanguage(select.value));
      wiredSelect = select;
    }
  }

  global.I18n = {
    init,
    setLanguage,
    getLanguage,
    t,
    apply,
    /** Both tables, read-only. */
    translations,
  };

  init();
})(window);
