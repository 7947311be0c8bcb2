// The sources of frames on the bus, from its events to what the shell is asked to do, with every
// bound a peer meets.
import GLib from 'gi://GLib';

import {LiveSources} from '../../extensions/gnome/lib/liveSources.js';
import {MAX_FOLLOWED, MAX_SOURCES} from '../../extensions/gnome/lib/protocol.js';
import {deepEqual, equal, finish, ok, test} from './harness.js';

const NAME = 'org.fracticon.LiveIcon.pid100';

function frame(value, side = 2, length = side * side * 4) {
    return new GLib.Variant('(uuay)', [side, side, new Uint8Array(length).fill(value)]);
}

// LiveSources with effects that record what they were asked, as [effect, source name, ...].
function sources() {
    const asked = [];
    const live = new LiveSources({
        askPid: source => asked.push(['askPid', source.name, source.owner]),
        follow: source => asked.push(['follow', source.name]),
        unfollow: (source, tellPeer) => asked.push(['unfollow', source.name, tellPeer]),
        scheduleTake: () => asked.push(['scheduleTake']),
        upload: (source, taken) => asked.push(['upload', source.name, taken.bytes.get_data()[0]]),
        ready: source => asked.push(['ready', source.name]),
        refused: (source, reason) => asked.push(['refused', source.name, reason]),
        changed: () => asked.push(['changed']),
    });
    // What was asked since the last call.
    const take = () => asked.splice(0, asked.length);
    return {live, asked, take};
}

// A source that is followed: its name owned by ':1.5', process 100 with a window in the shell.
function followed() {
    const s = sources();
    s.live.nameOwnerChanged(NAME, '', ':1.5');
    const [source] = s.live.sources;
    s.live.pidKnown(source, 100);
    s.live.setWanted(new Set([s.live.sourceOfPid().get(100)]));
    s.take();
    return {...s, source};
}

test('a name is asked for its process, followed once a window of it is there, and given up', () => {
    const {live, take} = sources();
    live.nameOwnerChanged(NAME, '', ':1.5');
    deepEqual(take(), [['askPid', NAME, ':1.5']], 'on the name');
    const [source] = live.sources;
    live.pidKnown(source, 100);
    deepEqual(take(), [['changed']], 'on the process');
    equal(live.sourceOfPid().get(100), source, 'source of process 100');
    live.setWanted(new Set());
    deepEqual(take(), [], 'without a window');
    live.setWanted(new Set([source]));
    live.setWanted(new Set([source]));
    deepEqual(take(), [['follow', NAME]], 'with a window, twice');
    live.setWanted(new Set());
    deepEqual(take(), [['unfollow', NAME, true]], 'the window gone');
    live.setWanted(new Set([source]));
    live.nameOwnerChanged(NAME, ':1.5', '');
    deepEqual(take(), [['follow', NAME], ['unfollow', NAME, true], ['changed']], 'the name gone');
    equal(live.sources.length, 0, 'sources left');
});

test('frames wait for a redraw, which takes the newest of each source and says Ready', () => {
    const {live, take} = followed();
    live.frame(':1.5', frame(1));
    live.frame(':1.5', frame(2));
    deepEqual(take(), [['scheduleTake']], 'two frames: one redraw asked for');
    live.take();
    deepEqual(take(), [['upload', NAME, 2], ['ready', NAME], ['changed']], 'the first redraw');
    live.take();
    deepEqual(take(), [], 'a redraw without a frame');
    live.frame(':1.5', frame(3));
    live.take();
    deepEqual(take(), [['scheduleTake'], ['upload', NAME, 3], ['ready', NAME]], 'the next frame');
});

test('frames from anyone but a followed owner are dropped unread', () => {
    const {live, take} = followed();
    live.frame(':1.6', frame(1));
    live.frame('org.fracticon.LiveIcon.pid100', frame(1));
    deepEqual(take(), [], 'from others');
    live.setWanted(new Set());
    take();
    live.frame(':1.5', frame(1));
    deepEqual(take(), [], 'from an owner no longer followed');
});

test('a frame waiting when its source is let go is never taken', () => {
    const {live, source, take} = followed();
    live.frame(':1.5', frame(1));
    live.setWanted(new Set());
    live.take();
    deepEqual(take(), [['scheduleTake'], ['unfollow', NAME, true]], 'asked');
    live.setWanted(new Set([source]));
    live.take();
    deepEqual(take(), [['follow', NAME]], 'followed again');
});

test('a bad frame is refused, said once, and answered with Ready so that frames go on', () => {
    const {live, take} = followed();
    live.frame(':1.5', frame(1, 2, 15));
    live.frame(':1.5', frame(1, 300));
    const asked = take();
    equal(asked.length, 3, 'effects');
    deepEqual(asked[0].slice(0, 2), ['refused', NAME], 'the first');
    ok(/15 bytes for 2 x 2/.test(asked[0][2]), `reason ${asked[0][2]}`);
    deepEqual(asked.slice(1), [['ready', NAME], ['ready', NAME]], 'then');
    live.take();
    deepEqual(take(), [], 'nothing to upload');
});

test('a name that changes owner is the new owner\'s; an answer about the old one is dropped', () => {
    const {live, take} = sources();
    live.nameOwnerChanged(NAME, '', ':1.5');
    const [old] = live.sources;
    take();
    live.nameOwnerChanged(NAME, ':1.5', ':1.9');
    deepEqual(take(), [['askPid', NAME, ':1.9'], ['changed']], 'asked');
    live.pidKnown(old, 100);
    deepEqual(take(), [], 'the old answer');
    equal(live.sourceOfPid().size, 0, 'processes known');
    const [now] = live.sources;
    live.pidKnown(now, 0);
    equal(live.sources.length, 0, 'a name whose process the bus cannot tell is kept');
});

test('names outside the namespace, and a second name of one connection, are ignored', () => {
    const {live, take} = sources();
    for (const name of ['org.fracticon.LiveIconX.pid1', 'org.fracticon.LiveIcon',
        'org.fracticon.LiveIcon.a.b', 'org.fracticon.LiveIcon.1', ':1.5', ''])
        live.nameOwnerChanged(name, '', ':1.7');
    deepEqual(take(), [], 'for names outside');
    live.nameOwnerChanged(NAME, '', ':1.5');
    live.nameOwnerChanged('org.fracticon.LiveIcon.pid101', '', ':1.5');
    deepEqual(take(), [['askPid', NAME, ':1.5']], 'for two names of one connection');
    live.nameOwnerChanged(NAME, '', ':1.5');
    deepEqual(take(), [], 'for the same name announced again');
});

test(`at most ${MAX_SOURCES} names are known and ${MAX_FOLLOWED} followed, whatever peers own`, () => {
    const {live, take} = sources();
    for (let i = 0; i < MAX_SOURCES + 10; i++)
        live.nameOwnerChanged(`org.fracticon.LiveIcon.pid${i}`, '', `:1.${i}`);
    equal(take().length, MAX_SOURCES, 'processes asked for');
    live.sources.forEach((source, i) => live.pidKnown(source, 1000 + i));
    take();
    live.setWanted(new Set(live.sources));
    equal(take().filter(([what]) => what === 'follow').length, MAX_FOLLOWED, 'followed');
    // One let go makes room for one more.
    const following = live.sources.filter(source => source.following);
    live.setWanted(new Set(live.sources.filter(source => source !== following[0])));
    deepEqual(take().map(([what]) => what), ['unfollow', 'follow'], 'after one let go');
});

test('a process with two names on two connections shows the first one\'s frames', () => {
    const {live} = sources();
    live.nameOwnerChanged(NAME, '', ':1.5');
    live.nameOwnerChanged('org.fracticon.LiveIcon.pid999', '', ':1.6');
    live.sources.forEach(source => live.pidKnown(source, 100));
    equal(live.sourceOfPid().get(100).name, NAME, 'source of process 100');
});

test('a peer that refuses Subscribe is not asked again while it owns the name', () => {
    const {live, source, take} = followed();
    live.followFailed(source);
    deepEqual(take(), [['unfollow', NAME, false], ['changed']], 'asked');
    equal(live.sourceOfPid().size, 0, 'processes known');
    live.setWanted(new Set([source]));
    deepEqual(take(), [], 'followed again');
});

test('destroy lets go of every source and asks each followed peer to stop', () => {
    const {live, take} = followed();
    live.nameOwnerChanged('org.fracticon.LiveIcon.pid200', '', ':1.8');
    live.frame(':1.5', frame(1));
    take();
    live.destroy();
    deepEqual(take(), [['unfollow', NAME, true]], 'asked');
    equal(live.sources.length, 0, 'sources left');
    live.frame(':1.5', frame(1));
    live.take();
    deepEqual(take(), [], 'after destroy');
});

finish();
