#!/usr/bin/python3
# A Secret Service whose every item is locked and whose unlock prompts never complete, as when the desktop's
# prompter has died or waits for a person who is not there. It owns org.freedesktop.secrets on the session bus
# named by DBUS_SESSION_BUS_ADDRESS, prints "ready" once it does, and one line per call it gets ("prompt shown", ...).
# After SIGUSR1 ("prompts released") later prompts are dismissed at once, as a person might; a prompt that a client
# dismisses (Dismiss) completes as dismissed, with the result type its method's prompt has (an object path for
# CreateItem and CreateCollection, a list of them for Unlock). With --never-complete, a prompt shown before the release
# never completes even when a client dismisses it, so the client's call never returns.
#
# With --keep it is instead an unlocked keyring that keeps what it is given in memory and answers every store, lookup
# and delete ("item created", "item replaced", "item deleted"); with --refuse-deletes that keyring refuses every
# delete, as when the keyring can no longer be written.
import signal
import sys

NEVER_COMPLETE = '--never-complete' in sys.argv[1:]
REFUSE_DELETES = '--refuse-deletes' in sys.argv[1:]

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


# ---- --keep and --refuse-deletes: a working keyring, which may refuse every delete -----------------------------

SESSION_PATH = ROOT + '/session/1'


class KeptItem(WithProperties):
    def __init__(self, bus, path, label, attributes, secret, collection):
        super().__init__(bus, path)
        self.collection = collection
        self.secret = secret  # (parameters, value, content type)
        self.properties = {'Locked': dbus.Boolean(False), 'Label': dbus.String(label),
                           'Attributes': dbus.Dictionary(attributes, signature='ss'),
                           'Created': dbus.UInt64(0), 'Modified': dbus.UInt64(0)}

    def attributes(self):
        return dict(self.properties['Attributes'])

    def secret_for(self, session):
        parameters, value, content_type = self.secret
        return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(parameters), dbus.ByteArray(value),
                            dbus.String(content_type)), signature='oayays')

    @dbus.service.method(ITEM, in_signature='o', out_signature='(oayays)')
    def GetSecret(self, session):
        return self.secret_for(session)

    @dbus.service.method(ITEM, in_signature='(oayays)', out_signature='')
    def SetSecret(self, secret):
        self.secret = (bytes(secret[1]), bytes(secret[2]), str(secret[3]))

    @dbus.service.method(ITEM, in_signature='', out_signature='o')
    def Delete(self):
        if REFUSE_DELETES:
            log('delete refused')
            raise dbus.exceptions.DBusException('the keyring refuses to delete anything',
                                                name='org.freedesktop.DBus.Error.AccessDenied')
        self.collection.forget(self)
        log('item deleted')
        return dbus.ObjectPath('/')


class KeptSession(dbus.service.Object):
    @dbus.service.method('org.freedesktop.Secret.Session', in_signature='', out_signature='')
    def Close(self):
        pass


class KeepingCollection(WithProperties):
    # Clients reach the default collection through its alias path too.
    SUPPORTS_MULTIPLE_OBJECT_PATHS = True

    def __init__(self, bus):
        super().__init__(bus, COLLECTION_PATH)
        self.add_to_connection(bus, ROOT + '/aliases/default')
        self.bus = bus
        self.items = []
        self.made = 0  # item paths are never reused
        self.properties = {'Items': dbus.Array([], signature='o'), 'Label': dbus.String('Login'),
                           'Locked': dbus.Boolean(False), 'Created': dbus.UInt64(0), 'Modified': dbus.UInt64(0)}

    def forget(self, item):
        self.items.remove(item)
        item.remove_from_connection()
        self.properties['Items'] = self.paths(self.items)

    def matching(self, attributes):
        wanted = dict(attributes)
        return [item for item in self.items if all(item.attributes().get(k) == v for k, v in wanted.items())]

    def paths(self, items):
        return dbus.Array([dbus.ObjectPath(item.__dbus_object_path__) for item in items], signature='o')

    @dbus.service.method(COLLECTION, in_signature='a{sv}(oayays)b', out_signature='oo')
    def CreateItem(self, properties, secret, replace):
        label = str(properties.get(ITEM + '.Label', ''))
        attributes = {str(k): str(v) for k, v in properties.get(ITEM + '.Attributes', {}).items()}
        value = (bytes(secret[1]), bytes(secret[2]), str(secret[3]))
        same = [item for item in self.items if item.attributes() == attributes] if replace else []
        if same:
            same[0].secret = value
            log('item replaced')
            return dbus.ObjectPath(same[0].__dbus_object_path__), dbus.ObjectPath('/')
        self.made += 1
        item = KeptItem(self.bus, COLLECTION_PATH + '/%d' % self.made, label, attributes, value, self)
        self.items.append(item)
        self.properties['Items'] = self.paths(self.items)
        log('item created')
        return dbus.ObjectPath(item.__dbus_object_path__), dbus.ObjectPath('/')

    @dbus.service.method(COLLECTION, in_signature='a{ss}', out_signature='ao')
    def SearchItems(self, attributes):
        return self.paths(self.matching(attributes))


class KeepingService(WithProperties):
    def __init__(self, bus, collection):
        super().__init__(bus, ROOT)
        self.collection = collection
        self.properties = {'Collections': dbus.Array([dbus.ObjectPath(COLLECTION_PATH)], signature='o')}

    @dbus.service.method(SERVICE, in_signature='sv', out_signature='vo')
    def OpenSession(self, algorithm, data):
        if algorithm != 'plain':
            raise dbus.exceptions.DBusException('only plain', name='org.freedesktop.DBus.Error.NotSupported')
        return dbus.String('', variant_level=1), dbus.ObjectPath(SESSION_PATH)

    @dbus.service.method(SERVICE, in_signature='a{ss}', out_signature='aoao')
    def SearchItems(self, attributes):
        return self.collection.paths(self.collection.matching(attributes)), dbus.Array([], signature='o')

    @dbus.service.method(SERVICE, in_signature='ao', out_signature='aoo')
    def Unlock(self, objects):
        return dbus.Array(objects, signature='o'), dbus.ObjectPath('/')

    @dbus.service.method(SERVICE, in_signature='ao', out_signature='aoo')
    def Lock(self, objects):
        return dbus.Array([], signature='o'), dbus.ObjectPath('/')

    @dbus.service.method(SERVICE, in_signature='s', out_signature='o')
    def ReadAlias(self, name):
        return dbus.ObjectPath(COLLECTION_PATH)

    @dbus.service.method(SERVICE, in_signature='a{sv}s', out_signature='oo')
    def CreateCollection(self, properties, alias):
        return dbus.ObjectPath(COLLECTION_PATH), dbus.ObjectPath('/')

    @dbus.service.method(SERVICE, in_signature='aoo', out_signature='a{o(oayays)}')
    def GetSecrets(self, items, session):
        held = {item.__dbus_object_path__: item for item in self.collection.items}
        return dbus.Dictionary({dbus.ObjectPath(path): held[path].secret_for(session) for path in items if path in held},
                               signature='o(oayays)')


def serve_keeping():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    collection = KeepingCollection(bus)
    objects = [KeepingService(bus, collection), collection, KeptSession(bus, SESSION_PATH)]  # kept alive
    name = dbus.service.BusName('org.freedesktop.secrets', bus, do_not_queue=True)
    log('ready')
    GLib.MainLoop().run()
    del objects, name


if __name__ == '__main__':
    sys.exit(serve_keeping() if REFUSE_DELETES or '--keep' in sys.argv[1:] else main())
