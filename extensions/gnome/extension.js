// fracticon's live frame as its app's icon. GNOME Shell 45 and later draw a window without a
// launcher file with a generic icon and never read the window's own; fracticon also offers its
// frames on the session bus (lib/protocol.js), and this takes them there: each fracticon's name
// is mapped to the process that owns it (the bus vouches for it), that process to the apps whose
// windows it owns, and those apps' icons show the frame, wherever the shell makes an app's icon
// with Shell.App.create_icon_texture (the dash, the dock, Alt-Tab, the overview's window badge,
// the app grid). Every other app keeps its own icon; every icon given a frame gets its own back
// when its fracticon goes or the extension is disabled.
import Clutter from 'gi://Clutter';
import Cogl from 'gi://Cogl';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import St from 'gi://St';

import {Extension, InjectionManager} from 'resource:///org/gnome/shell/extensions/extension.js';

import {appsOfSources, sameChoice} from './lib/appChoice.js';
import {IconSwaps, iconsShowing} from './lib/iconSwap.js';
import {LiveSources} from './lib/liveSources.js';
import {
    FRAME_SIGNAL, INTERFACE, NAME_NAMESPACE, OBJECT_PATH, READY, SUBSCRIBE, UNSUBSCRIBE,
    isSourceName,
} from './lib/protocol.js';

const BUS = 'org.freedesktop.DBus';
const BUS_PATH = '/org/freedesktop/DBus';

// St.ImageContent.set_bytes takes the Cogl context first from GNOME 47 on.
function setPicture(content, frame) {
    const args = [frame.bytes, Cogl.PixelFormat.RGBA_8888, frame.width, frame.height,
        frame.rowStride];
    if (St.ImageContent.prototype.set_bytes.length > args.length) {
        const backend = global.stage.context?.get_backend() ?? Clutter.get_default_backend();
        args.unshift(backend.get_cogl_context());
    }
    content.set_bytes(...args);
}

// What one enable() sets up and its disable() takes down again.
class LiveIcons {
    constructor() {
        this._bus = Gio.DBus.session;
        this._cancellable = new Gio.Cancellable();
        this._laters = global.compositor.get_laters();
        this._takeLater = 0;
        this._chooseLater = 0;
        // source -> {content, frameSubscription}
        this._followed = new Map();
        this._pictures = new Map();
        // app -> picture (St.ImageContent) its icons show, and the app's notify::icon handler
        this._shown = new Map();

        this._sources = new LiveSources({
            askPid: source => this._askPid(source),
            follow: source => this._follow(source),
            unfollow: (source, tellPeer) => this._unfollow(source, tellPeer),
            scheduleTake: () => {
                this._takeLater = this._laters.add(Meta.LaterType.BEFORE_REDRAW, () => {
                    this._takeLater = 0;
                    this._sources.take();
                    return GLib.SOURCE_REMOVE;
                });
            },
            upload: (source, frame) => this._upload(source, frame),
            ready: source => this._tell(source, READY),
            refused: (source, reason) =>
                console.warn(`live-icon: frames of ${source.name} refused: ${reason}`),
            changed: () => this._chooseSoon(),
        });
        this._swaps = new IconSwaps({
            watch: (icon, gone) => icon.connect('destroy', gone),
            unwatch: (icon, id) => icon.disconnect(id),
        });

        // New icons of a live app show its picture from the start.
        this._injections = new InjectionManager();
        const shown = this._shown;
        const swaps = this._swaps;
        this._injections.overrideMethod(Shell.App.prototype, 'create_icon_texture',
            original => function (size) {
                const icon = original.call(this, size);
                const show = shown.get(this);
                if (show && icon instanceof St.Icon)
                    swaps.show(icon, this, show.picture);
                return icon;
            });

        this._appSystem = Shell.AppSystem.get_default();
        this._tracker = Shell.WindowTracker.get_default();
        this._appStateId = this._appSystem.connect('app-state-changed', () => this._chooseSoon());
        this._windowsId = this._tracker.connect('tracked-windows-changed',
            () => this._chooseSoon());

        this._ownerChangedId = this._bus.signal_subscribe(BUS, BUS, 'NameOwnerChanged', BUS_PATH,
            NAME_NAMESPACE, Gio.DBusSignalFlags.MATCH_ARG0_NAMESPACE,
            (_connection, _sender, _path, _interface, _signal, parameters) => {
                const [name, oldOwner, newOwner] = parameters.deepUnpack();
                this._sources.nameOwnerChanged(name, oldOwner, newOwner);
            });
        this._findNamesAlreadyThere();
    }

    destroy() {
        this._cancellable.cancel();
        this._bus.signal_unsubscribe(this._ownerChangedId);
        this._appSystem.disconnect(this._appStateId);
        this._tracker.disconnect(this._windowsId);
        if (this._takeLater)
            this._laters.remove(this._takeLater);
        if (this._chooseLater)
            this._laters.remove(this._chooseLater);
        this._takeLater = this._chooseLater = 0;
        this._injections.clear();
        this._sources.destroy();
        for (const [app, show] of this._shown)
            app.disconnect(show.iconChangedId);
        this._shown.clear();
        this._swaps.giveBackAll(app => app.get_icon());
        this._pictures.clear();
    }

    _call(destination, path, iface, method, parameters, replyType, done) {
        this._bus.call(destination, path, iface, method, parameters,
            replyType ? new GLib.VariantType(replyType) : null,
            Gio.DBusCallFlags.NO_AUTO_START, -1, this._cancellable, (bus, result) => {
                let reply = null;
                try {
                    reply = bus.call_finish(result);
                } catch (error) {
                    if (error.matches(Gio.IOErrorEnum, Gio.IOErrorEnum.CANCELLED))
                        return;
                }
                done(reply);
            });
    }

    // The names owned before enable(): those NameOwnerChanged will not announce.
    _findNamesAlreadyThere() {
        this._call(BUS, BUS_PATH, BUS, 'ListNames', null, '(as)', reply => {
            if (!reply)
                return;
            for (const name of reply.get_child_value(0).deepUnpack().filter(isSourceName)) {
                this._call(BUS, BUS_PATH, BUS, 'GetNameOwner', new GLib.Variant('(s)', [name]),
                    '(s)', owner => {
                        if (owner)
                            this._sources.nameOwnerChanged(name, '', owner.deepUnpack()[0]);
                    });
            }
        });
    }

    _askPid(source) {
        this._call(BUS, BUS_PATH, BUS, 'GetConnectionUnixProcessID',
            new GLib.Variant('(s)', [source.owner]), '(u)',
            reply => this._sources.pidKnown(source, reply ? reply.deepUnpack()[0] : 0));
    }

    _follow(source) {
        const subscription = this._bus.signal_subscribe(source.owner, INTERFACE, FRAME_SIGNAL,
            OBJECT_PATH, null, Gio.DBusSignalFlags.NONE,
            (_connection, sender, _path, _interface, _signal, parameters) =>
                this._sources.frame(sender, parameters));
        this._followed.set(source, subscription);
        this._call(source.owner, OBJECT_PATH, INTERFACE, SUBSCRIBE, null, '()', reply => {
            if (!reply)
                this._sources.followFailed(source);
        });
    }

    _unfollow(source, tellPeer) {
        const subscription = this._followed.get(source);
        if (subscription === undefined)
            return;
        this._followed.delete(source);
        this._bus.signal_unsubscribe(subscription);
        if (tellPeer)
            this._tell(source, UNSUBSCRIBE);
    }

    // Calls `method` of the source without waiting for an answer: the peer may be gone already,
    // and the shell may be disabling the extension.
    _tell(source, method) {
        const message = Gio.DBusMessage.new_method_call(source.owner, OBJECT_PATH, INTERFACE,
            method);
        message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED |
            Gio.DBusMessageFlags.NO_AUTO_START);
        try {
            this._bus.send_message(message, Gio.DBusSendMessageFlags.NONE);
        } catch (error) {
            console.debug(`live-icon: ${method} to ${source.name} not sent: ${error.message}`);
        }
    }

    _upload(source, frame) {
        let picture = this._pictures.get(source);
        if (!picture) {
            picture = St.ImageContent.new_with_preferred_size(frame.width, frame.height);
            this._pictures.set(source, picture);
        }
        try {
            setPicture(picture, frame);
        } catch (error) {
            console.warn(`live-icon: a frame of ${source.name} not shown: ${error.message}`);
        }
    }

    _chooseSoon() {
        if (this._chooseLater)
            return;
        this._chooseLater = this._laters.add(Meta.LaterType.BEFORE_REDRAW, () => {
            this._chooseLater = 0;
            this._choose();
            return GLib.SOURCE_REMOVE;
        });
    }

    // Which apps show which source's picture, from the windows the shell has now.
    _choose() {
        const running = this._appSystem.get_running().map(app => ({
            app, windowPids: app.get_windows().map(window => window.get_pid()),
        }));
        const choice = appsOfSources(running, this._sources.sourceOfPid());
        this._sources.setWanted(new Set(choice.values()));
        for (const source of this._pictures.keys()) {
            if (source.gone)
                this._pictures.delete(source);
        }

        const live = new Map();
        for (const [app, source] of choice) {
            const picture = this._pictures.get(source);
            if (picture && source.following)
                live.set(app, picture);
        }
        if (sameChoice(live, new Map([...this._shown].map(([app, show]) => [app, show.picture]))))
            return;

        for (const [app, show] of [...this._shown]) {
            if (live.get(app) === show.picture)
                continue;
            app.disconnect(show.iconChangedId);
            this._shown.delete(app);
            this._swaps.giveBack(app, app.get_icon());
        }
        for (const [app, picture] of live) {
            if (this._shown.has(app))
                continue;
            // The shell's own binding sets an icon back to the app's icon when that changes.
            const iconChangedId = app.connect('notify::icon', () => this._showOnIcons(app));
            this._shown.set(app, {picture, iconChangedId});
            this._showOnIcons(app);
        }
    }

    // The icons made before the app went live (or whose binding reset them) show its picture.
    _showOnIcons(app) {
        const show = this._shown.get(app);
        if (!show)
            return;
        for (const icon of iconsShowing(global.stage, app.get_icon(), actor => actor instanceof St.Icon))
            this._swaps.show(icon, app, show.picture);
    }
}

export default class LiveIconExtension extends Extension {
    enable() {
        this._liveIcons = new LiveIcons();
    }

    disable() {
        this._liveIcons?.destroy();
        this._liveIcons = null;
    }
}
