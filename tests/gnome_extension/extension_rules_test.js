// The extension keeps the rules GNOME's extension reviewers apply, and says the same names as
// fracticon: its files are read as text, nothing of them runs.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';

import * as protocol from '../../extensions/gnome/lib/protocol.js';
import {deepEqual, equal, finish, ok, test} from './harness.js';

const root = GLib.build_filenamev([GLib.path_get_dirname(
    GLib.filename_from_uri(import.meta.url)[0]), '..', '..']);

function read(path) {
    const [, bytes] = GLib.file_get_contents(GLib.build_filenamev([root, path]));
    return new TextDecoder().decode(bytes);
}

const scripts = ['extension.js', 'lib/appChoice.js', 'lib/frame.js', 'lib/iconSwap.js',
    'lib/liveSources.js', 'lib/protocol.js'];

test('every script is in the folder, and there are no others', () => {
    const found = [];
    for (const folder of ['', 'lib']) {
        const dir = Gio.File.new_for_path(GLib.build_filenamev([root, 'extensions/gnome', folder]));
        const children = dir.enumerate_children('standard::name', Gio.FileQueryInfoFlags.NONE, null);
        for (let info = children.next_file(null); info; info = children.next_file(null)) {
            const name = info.get_name();
            if (name.endsWith('.js'))
                found.push(folder ? `${folder}/${name}` : name);
        }
        children.close(null);
    }
    deepEqual(found.sort(), [...scripts].sort(), 'scripts');
});

// What reviewers refuse in the shell's process: the old imports, a process started and waited for,
// GTK, and timers (nothing here polls; the redraw's laters are all it schedules).
const refused = [
    [/\bimports\.(gi|ui|misc|mainloop|lang)\b/, 'the old imports object'],
    [/spawn\w*_sync|spawn_command_line_sync/, 'a process waited for'],
    [/gi:\/\/(Gtk|Gdk|Adw)\b/, 'GTK in the shell'],
    [/\b(setTimeout|setInterval|timeout_add|idle_add|timeout_add_seconds)\b/, 'a timer'],
    [/\b(call_sync|_sync\()/, 'a call waited for'],
];
for (const script of scripts) {
    test(`${script} keeps the reviewers' rules`, () => {
        const text = read(`extensions/gnome/${script}`);
        for (const [pattern, what] of refused)
            ok(!pattern.test(text), `${what}: ${text.match(pattern)}`);
    });
}

test('the plain modules import nothing of the shell', () => {
    for (const script of scripts.filter(name => name.startsWith('lib/'))) {
        const text = read(`extensions/gnome/${script}`);
        for (const [, from] of text.matchAll(/^import .* from '([^']+)';$/gm))
            ok(from.startsWith('./'), `${script} imports ${from}`);
    }
});

test('the extension does nothing when imported: only enable() starts it', () => {
    const text = read('extensions/gnome/extension.js');
    // At the top level there are imports, constants, functions and classes only.
    for (const line of text.split('\n')) {
        if (/^[a-zA-Z]/.test(line)) {
            ok(/^(import |export default class |class |function |const [A-Z_]+ = '|} from )/.test(line),
                `top-level statement: ${line}`);
        }
    }
});

test('metadata.json names the uuid fracticon asks the shell about, for GNOME 45 to 48', () => {
    const metadata = JSON.parse(read('extensions/gnome/metadata.json'));
    const names = read('src/platform/shell/live_icon_names.h');
    equal(metadata.uuid, names.match(/kExtensionUuid\[\] = "([^"]+)"/)[1], 'uuid');
    deepEqual(metadata['shell-version'], ['45', '46', '47', '48'], 'shell versions');
    ok(metadata.name && metadata.description, 'a name and a description');
});

test('the names on the bus are the ones fracticon serves', () => {
    const names = read('src/platform/shell/live_icon_names.h');
    const constant = name => names.match(new RegExp(`${name}\\[\\] = "([^"]+)"`))[1];
    equal(`${protocol.NAME_NAMESPACE}.pid`, constant('kNamePrefix'), 'name');
    equal(protocol.OBJECT_PATH, constant('kPath'), 'path');
    equal(protocol.INTERFACE, constant('kInterface'), 'interface');
    equal(protocol.FRAME_SIGNAL, constant('kFrame'), 'signal');
    const served = read('src/platform/shell/shell_live_icon.cpp');
    for (const method of [protocol.SUBSCRIBE, protocol.READY, protocol.UNSUBSCRIBE])
        ok(served.includes(`SD_BUS_METHOD("${method}"`), `${method} is not served`);
    ok(protocol.isSourceName(`${constant('kNamePrefix')}12345`), 'fracticon\'s name is refused');
});

finish();
