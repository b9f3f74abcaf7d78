#!/usr/bin/python3
"""A notification server of the test's own on the session bus: owns
org.freedesktop.Notifications and prints one line per Notify call
("notify|app|icon|summary|body|desktop-entry|expire"), after "ready" once the
name is its own.  With --silent it takes every call and never answers, as a
hung server would."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SILENT = '--silent' in sys.argv
IFACE = 'org.freedesktop.Notifications'


class Server(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/org/freedesktop/Notifications')
        self.count = 0
        self.kept = []  # the replies a silent server never sends

    @dbus.service.method(IFACE, in_signature='susssasa{sv}i',
                         out_signature='u', async_callbacks=('reply', 'error'))
    def Notify(self, app, replaces, icon, summary, body, actions, hints,
               expire, reply, error):
        print('notify|%s|%s|%s|%s|%s|%d' % (
            app, icon, summary, body, hints.get('desktop-entry', ''), expire),
            flush=True)
        if SILENT:
            self.kept.append(reply)
            return
        self.count += 1
        reply(dbus.UInt32(self.count))

    @dbus.service.method(IFACE, out_signature='as')
    def GetCapabilities(self):
        return ['body']

    @dbus.service.method(IFACE, out_signature='ssss')
    def GetServerInformation(self):
        return ('test-notifications', 'trelvo', '1', '1.2')


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName(IFACE, bus)
server = Server(bus)
print('ready', flush=True)
GLib.MainLoop().run()
