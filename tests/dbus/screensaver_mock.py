#!/usr/bin/python3
"""A stand-in for the freedesktop ScreenSaver service on the session bus.

Every call is appended to a log file as one JSON line with the method, its arguments,
the caller's unique bus name and a CLOCK_MONOTONIC time stamp in milliseconds, written
and flushed before the reply goes out. With --refuse-inhibit, Inhibit answers an error
(the other methods still work), so a test can see an earlier inhibition released;
the control method SetRefuseInhibit(b) on CONTROL_IFACE switches that while running.

usage: screensaver_mock.py LOG_FILE [--refuse-inhibit]
"""

import json
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.ScreenSaver'
PATH = '/org/freedesktop/ScreenSaver'
IFACE = 'org.freedesktop.ScreenSaver'
CONTROL_IFACE = 'org.sunhollow.TestControl'


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus, log_path, refuse_inhibit):
        super().__init__(bus, PATH)
        self.log_path = log_path
        self.refuse_inhibit = refuse_inhibit
        self.next_cookie = 4100

    def record(self, method, args, sender):
        entry = {'method': method, 'args': args, 'sender': sender,
                 'ms': time.clock_gettime(time.CLOCK_MONOTONIC) * 1000.0}
        with open(self.log_path, 'a', encoding='utf-8') as log:
            log.write(json.dumps(entry) + '\n')
            log.flush()

    @dbus.service.method(IFACE, in_signature='ss', out_signature='u', sender_keyword='sender')
    def Inhibit(self, application, reason, sender=None):
        self.record('Inhibit', [str(application), str(reason)], sender)
        if self.refuse_inhibit:
            raise dbus.exceptions.DBusException('inhibit refused',
                                                name='org.freedesktop.DBus.Error.AccessDenied')
        self.next_cookie += 1
        return dbus.UInt32(self.next_cookie)

    @dbus.service.method(IFACE, in_signature='u', out_signature='', sender_keyword='sender')
    def UnInhibit(self, cookie, sender=None):
        self.record('UnInhibit', [int(cookie)], sender)

    @dbus.service.method(IFACE, in_signature='', out_signature='', sender_keyword='sender')
    def SimulateUserActivity(self, sender=None):
        self.record('SimulateUserActivity', [], sender)

    @dbus.service.method(CONTROL_IFACE, in_signature='b', out_signature='')
    def SetRefuseInhibit(self, refuse):
        self.refuse_inhibit = bool(refuse)


def main():
    log_path = sys.argv[1]
    refuse_inhibit = '--refuse-inhibit' in sys.argv[2:]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = ScreenSaver(bus, log_path, refuse_inhibit)
    # The name is claimed last, so a test that sees it owned can call at once.
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name, service


if __name__ == '__main__':
    main()
