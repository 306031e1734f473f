#!/usr/bin/python3
# A Secret Service whose every item is locked and whose unlock prompts never complete, as when the desktop's
# prompter has died or waits for a person who is not there. It owns org.freedesktop.secrets on the session bus
# named by DBUS_SESSION_BUS_ADDRESS, prints "ready" once it does, and one line per call it gets ("prompt shown", ...).
# After SIGUSR1 ("prompts released") later prompts are dismissed at once, as a person might; a prompt that a client
# dismisses (Dismiss) completes as dismissed, with the result type its method's prompt has (an object path for
# CreateItem and CreateCollection, a list of them for Unlock). With --never-complete, a prompt shown before the release
# never completes even when a client dismisses it, so the client's call never returns.
import signal
import sys

NEVER_COMPLETE = '--never-complete' in sys.argv[1:]

import dbus
import dbus.exceptions
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = 'org.freedesktop.Secret.Service'
COLLECTION = 'org.freedesktop.Secret.Collection'
ITEM = 'org.freedesktop.Secret.Item'
PROMPT = 'org.freedesktop.Secret.Prompt'
PROPERTIES = 'org.freedesktop.DBus.Properties'
ROOT = '/org/freedesktop/secrets'
COLLECTION_PATH = ROOT + '/collection/login'
ITEM_PATH = COLLECTION_PATH + '/1'
# A dismissed prompt's result: no object (CreateItem, CreateCollection), or no objects (Unlock).
NO_PATH = dbus.ObjectPath('/', variant_level=1)
NO_PATHS = dbus.Array([], signature='o', variant_level=1)


def log(line):
    print(line, flush=True)


class WithProperties(dbus.service.Object):
    properties = {}

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.properties.get(name, dbus.String(''))

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return dbus.Dictionary(self.properties, signature='sv')

    @dbus.service.method(PROPERTIES, in_signature='ssv', out_signature='')
    def Set(self, interface, name, value):
        pass


class Prompt(dbus.service.Object):
    def __init__(self, bus, path, stuck, result):
        super().__init__(bus, path)
        self.stuck = stuck
        self.result = result  # what Completed carries: the type the prompting method's client expects

    @dbus.service.method(PROMPT, in_signature='s', out_signature='')
    def Prompt(self, window_id):
        if self.stuck:
            log('prompt shown')  # and never Completed
        else:
            log('prompt shown and dismissed')
            GLib.idle_add(self.dismissed)

    @dbus.service.method(PROMPT, in_signature='', out_signature='')
    def Dismiss(self):
        log('prompt dismissed')
        if self.stuck and NEVER_COMPLETE:
            return  # and never Completed
        GLib.idle_add(self.dismissed)

    def dismissed(self):
        self.Completed(True, self.result)
        return False

    @dbus.service.signal(PROMPT, signature='bv')
    def Completed(self, dismissed, result):
        pass


class Prompts:
    count = 0
    stuck = True  # until released
    made = []  # kept alive with the loop

    @classmethod
    def new(cls, bus, result=None):
        cls.count += 1
        path = ROOT + '/prompt/p%d' % cls.count
        cls.made.append(Prompt(bus, path, cls.stuck, NO_PATHS if result is None else result))
        return dbus.ObjectPath(path)

    @classmethod
    def release(cls):
        cls.stuck = False
        log('prompts released')
        return True


class Service(WithProperties):
    def __init__(self, bus):
        super().__init__(bus, ROOT)
        self.bus = bus
        self.properties = {'Collections': dbus.Array([dbus.ObjectPath(COLLECTION_PATH)], signature='o')}

    @dbus.service.method(SERVICE, in_signature='sv', out_signature='vo')
    def OpenSession(self, algorithm, data):
        log('open session ' + algorithm)
        if algorithm != 'plain':
            raise dbus.exceptions.DBusException('only plain', name='org.freedesktop.DBus.Error.NotSupported')
        return dbus.String('', variant_level=1), dbus.ObjectPath(ROOT + '/session/1')

    @dbus.service.method(SERVICE, in_signature='a{ss}', out_signature='aoao')
    def SearchItems(self, attributes):
        log('search items')
        return dbus.Array([], signature='o'), dbus.Array([dbus.ObjectPath(ITEM_PATH)], signature='o')

    @dbus.service.method(SERVICE, in_signature='ao', out_signature='aoo')
    def Unlock(self, objects):
        log('unlock')
        return dbus.Array([], signature='o'), Prompts.new(self.bus)

    @dbus.service.method(SERVICE, in_signature='ao', out_signature='aoo')
    def Lock(self, objects):
        return dbus.Array([], signature='o'), dbus.ObjectPath('/')

    @dbus.service.method(SERVICE, in_signature='s', out_signature='o')
    def ReadAlias(self, name):
        log('read alias ' + name)
        return dbus.ObjectPath(COLLECTION_PATH)

    @dbus.service.method(SERVICE, in_signature='a{sv}s', out_signature='oo')
    def CreateCollection(self, properties, alias):
        log('create collection')
        return dbus.ObjectPath('/'), Prompts.new(self.bus, NO_PATH)

    @dbus.service.method(SERVICE, in_signature='aoo', out_signature='a{o(oayays)}')
    def GetSecrets(self, items, session):
        return dbus.Dictionary({}, signature='o(oayays)')


class Collection(WithProperties):
    def __init__(self, bus):
        super().__init__(bus, COLLECTION_PATH)
        self.bus = bus
        self.properties = {'Items': dbus.Array([dbus.ObjectPath(ITEM_PATH)], signature='o'),
                           'Label': dbus.String('Login'), 'Locked': dbus.Boolean(True),
                           'Created': dbus.UInt64(0), 'Modified': dbus.UInt64(0)}

    @dbus.service.method(COLLECTION, in_signature='a{sv}(oayays)b', out_signature='oo')
    def CreateItem(self, properties, secret, replace):
        log('create item')
        return dbus.ObjectPath('/'), Prompts.new(self.bus, NO_PATH)

    @dbus.service.method(COLLECTION, in_signature='a{ss}', out_signature='ao')
    def SearchItems(self, attributes):
        return dbus.Array([dbus.ObjectPath(ITEM_PATH)], signature='o')


class Item(WithProperties):
    def __init__(self, bus):
        super().__init__(bus, ITEM_PATH)
        self.bus = bus
        self.properties = {'Locked': dbus.Boolean(True), 'Label': dbus.String('companion'),
                           'Attributes': dbus.Dictionary({}, signature='ss'),
                           'Created': dbus.UInt64(0), 'Modified': dbus.UInt64(0)}

    @dbus.service.method(ITEM, in_signature='', out_signature='o')
    def Delete(self):
        log('delete item')
        return Prompts.new(self.bus)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, Prompts.release)
    bus = dbus.SessionBus()
    objects = [Service(bus), Collection(bus), Item(bus)]  # kept alive with the loop
    name = dbus.service.BusName('org.freedesktop.secrets', bus, do_not_queue=True)
    log('ready')
    GLib.MainLoop().run()
    del objects, name


if __name__ == '__main__':
    sys.exit(main())
