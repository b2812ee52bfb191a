#!/usr/bin/python3
"""A stand-in for the desktop's screen services on the session bus: the freedesktop
ScreenSaver, and with --names also GNOME's idle monitor (org.gnome.Mutter.IdleMonitor),
its display configuration (org.gnome.Mutter.DisplayConfig, the PowerSaveMode property),
GNOME Shell's screen shield (org.gnome.ScreenSaver) and the bare name org.gnome.Shell.

Every call is appended to a log file as one JSON line with the method, its arguments,
the caller's unique bus name and a CLOCK_MONOTONIC time stamp in milliseconds, written
and flushed before the reply goes out. With --refuse-inhibit, Inhibit answers an error
(the other methods still work), so a test can see an earlier inhibition released;
the control method SetRefuseInhibit(b) on CONTROL_IFACE switches that while running.
--fail METHOD makes that method answer an error; --hang makes every call of the
services (not the control method) be logged and then never answered, like a service
stuck in a loop: the whole mock stops answering.

usage: screensaver_mock.py LOG_FILE [--refuse-inhibit] [--hang] [--fail METHOD]...
                           [--names freedesktop,mutter,display,gnome,shell]
"""

import argparse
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
BUS_NAMES = {
    'freedesktop': NAME,
    'mutter': 'org.gnome.Mutter.IdleMonitor',
    'display': 'org.gnome.Mutter.DisplayConfig',
    'gnome': 'org.gnome.ScreenSaver',
    'shell': 'org.gnome.Shell',
}


class Behaviour:
    def __init__(self, log_path, fail, hang):
        self.log_path = log_path
        self.fail = set(fail)
        self.hang = hang

    def record(self, method, args, sender):
        entry = {'method': method, 'args': args, 'sender': sender,
                 'ms': time.clock_gettime(time.CLOCK_MONOTONIC) * 1000.0}
        with open(self.log_path, 'a', encoding='utf-8') as log:
            log.write(json.dumps(entry) + '\n')
            log.flush()

    def answer(self, method, args, sender):
        """Logs the call, then hangs or fails as asked."""
        self.record(method, args, sender)
        if self.hang:
            while True:
                time.sleep(3600)
        if method in self.fail:
            raise dbus.exceptions.DBusException(method + ' failed on purpose',
                                                name='org.freedesktop.DBus.Error.Failed')


class IdleMonitor(dbus.service.Object):
    def __init__(self, bus, behaviour):
        super().__init__(bus, '/org/gnome/Mutter/IdleMonitor/Core')
        self.behaviour = behaviour

    @dbus.service.method('org.gnome.Mutter.IdleMonitor', in_signature='', out_signature='',
                         sender_keyword='sender')
    def ResetIdletime(self, sender=None):
        self.behaviour.answer('ResetIdletime', [], sender)


class DisplayConfig(dbus.service.Object):
    def __init__(self, bus, behaviour):
        super().__init__(bus, '/org/gnome/Mutter/DisplayConfig')
        self.behaviour = behaviour

    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ssv', out_signature='',
                         sender_keyword='sender')
    def Set(self, interface, name, value, sender=None):
        self.behaviour.answer('Set', [str(interface), str(name), int(value)], sender)


class GnomeScreenSaver(dbus.service.Object):
    def __init__(self, bus, behaviour):
        super().__init__(bus, '/org/gnome/ScreenSaver')
        self.behaviour = behaviour

    @dbus.service.method('org.gnome.ScreenSaver', in_signature='b', out_signature='',
                         sender_keyword='sender')
    def SetActive(self, active, sender=None):
        self.behaviour.answer('SetActive', [bool(active)], sender)


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus, behaviour, refuse_inhibit):
        super().__init__(bus, PATH)
        self.behaviour = behaviour
        self.refuse_inhibit = refuse_inhibit
        self.next_cookie = 4100

    @dbus.service.method(IFACE, in_signature='ss', out_signature='u', sender_keyword='sender')
    def Inhibit(self, application, reason, sender=None):
        self.behaviour.answer('Inhibit', [str(application), str(reason)], sender)
        if self.refuse_inhibit:
            raise dbus.exceptions.DBusException('inhibit refused',
                                                name='org.freedesktop.DBus.Error.AccessDenied')
        self.next_cookie += 1
        return dbus.UInt32(self.next_cookie)

    @dbus.service.method(IFACE, in_signature='u', out_signature='', sender_keyword='sender')
    def UnInhibit(self, cookie, sender=None):
        self.behaviour.answer('UnInhibit', [int(cookie)], sender)

    @dbus.service.method(IFACE, in_signature='', out_signature='', sender_keyword='sender')
    def SimulateUserActivity(self, sender=None):
        self.behaviour.answer('SimulateUserActivity', [], sender)

    @dbus.service.method(CONTROL_IFACE, in_signature='b', out_signature='')
    def SetRefuseInhibit(self, refuse):
        self.refuse_inhibit = bool(refuse)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('log_path')
    parser.add_argument('--refuse-inhibit', action='store_true')
    parser.add_argument('--hang', action='store_true')
    parser.add_argument('--fail', action='append', default=[])
    parser.add_argument('--names', default='freedesktop')
    options = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    behaviour = Behaviour(options.log_path, options.fail, options.hang)
    services = [ScreenSaver(bus, behaviour, options.refuse_inhibit),
                IdleMonitor(bus, behaviour), DisplayConfig(bus, behaviour),
                GnomeScreenSaver(bus, behaviour)]
    # The names are claimed last, the first one given last of all, so a test that
    # sees it owned can call at once.
    wanted = [BUS_NAMES[n] for n in options.names.split(',') if n]
    names = [dbus.service.BusName(n, bus, do_not_queue=True) for n in reversed(wanted)]
    loop = GLib.MainLoop()
    # A hung mock never returns to its loop: SIGTERM then keeps its default action.
    if not options.hang:
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del names, services


if __name__ == '__main__':
    main()
