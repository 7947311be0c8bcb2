// The fracticons on the bus and their frames, from the bus's events to what the shell does: ask
// the bus which process owns each, follow (subscribe to) only those with a window in the shell,
// take at most one frame per source per redraw, and let go of each when it leaves. Plain
// JavaScript: the shell's side comes in as `effects`, so this is tested without a shell.
import {MAX_FOLLOWED, MAX_SOURCES, isSourceName} from './protocol.js';
import {frameFromParameters} from './frame.js';

// effects:
//   askPid(source): ask the bus for the process of source.owner; answer with pidKnown().
//   follow(source): subscribe to source.owner's frames; answer failure with followFailed().
//   unfollow(source, tellPeer): stop taking its frames; tellPeer: also ask it to stop sending.
//   scheduleTake(): call take() before the shell's next redraw.
//   upload(source, frame): make `frame` (from frameFromParameters) the source's picture.
//   ready(source): tell the source its frame was taken: it sends the next one.
//   refused(source, reason): a frame of this source was refused (said once per source).
//   changed(): which sources have a process or a picture changed: choose the apps again.
export class LiveSources {
    constructor(effects) {
        this._effects = effects;
        this._byName = new Map();
        this._byOwner = new Map();
        this._takeScheduled = false;
    }

    // The bus's NameOwnerChanged, for names in the namespace (and what ListNames found at start,
    // as a name gaining its owner). A connection is known by its first such name only.
    nameOwnerChanged(name, oldOwner, newOwner) {
        if (!isSourceName(name))
            return;
        const known = this._byName.get(name);
        if (known && known.owner === newOwner)
            return;
        if (known)
            this._remove(known);
        if (!newOwner || this._byName.size >= MAX_SOURCES || this._byOwner.has(newOwner)) {
            if (known)
                this._effects.changed();
            return;
        }
        const source = {
            name, owner: newOwner, pid: 0, following: false, refused: false, pending: null,
            hasPicture: false, saidRefused: false,
        };
        this._byName.set(name, source);
        this._byOwner.set(newOwner, source);
        this._effects.askPid(source);
        if (known)
            this._effects.changed();
    }

    // The bus's answer to askPid(); 0 if it gave none. An answer for an owner that has gone since
    // is dropped.
    pidKnown(source, pid) {
        if (this._byName.get(source.name) !== source)
            return;
        if (!(pid > 0)) {
            this._remove(source);
            return;
        }
        source.pid = pid;
        this._effects.changed();
    }

    // The sources the shell has windows for, out of those sourceOfPid() gave: those are followed,
    // every other one is let go of (it keeps its picture, for when a window comes back).
    setWanted(wanted) {
        let following = this.sources.filter(source => source.following).length;
        for (const source of this._byName.values()) {
            const want = wanted.has(source) && source.pid > 0 && !source.refused;
            if (want && !source.following && following < MAX_FOLLOWED) {
                following += 1;
                source.following = true;
                this._effects.follow(source);
            } else if (!want && source.following) {
                following -= 1;
                this._unfollow(source, true);
            }
        }
    }

    // The peer refused the subscription (or is no fracticon): it is not asked again while it owns
    // the name.
    followFailed(source) {
        if (this._byName.get(source.name) !== source || !source.following)
            return;
        source.refused = true;
        this._unfollow(source, false);
        this._effects.changed();
    }

    // A Frame signal from `sender`, which the bus vouches for. Taken only from the owner of a
    // followed source; it waits for the next redraw, and a newer one replaces it meanwhile (a
    // fracticon sends none before Ready; another peer gains nothing by it). A refused frame is
    // answered with Ready all the same, so one bad frame stops nothing.
    frame(sender, parameters) {
        const source = this._byOwner.get(sender);
        if (!source || !source.following)
            return;
        const frame = frameFromParameters(parameters);
        if (frame.error) {
            if (!source.saidRefused) {
                source.saidRefused = true;
                this._effects.refused(source, frame.error);
            }
            this._effects.ready(source);
            return;
        }
        source.pending = frame;
        if (!this._takeScheduled) {
            this._takeScheduled = true;
            this._effects.scheduleTake();
        }
    }

    // Before a redraw: each source's waiting frame becomes its picture.
    take() {
        this._takeScheduled = false;
        let first = false;
        for (const source of this._byName.values()) {
            if (!source.pending)
                continue;
            const frame = source.pending;
            source.pending = null;
            this._effects.upload(source, frame);
            this._effects.ready(source);
            if (!source.hasPicture) {
                source.hasPicture = true;
                first = true;
            }
        }
        if (first)
            this._effects.changed();
    }

    // Process id to source, for each source whose process is known and which has not refused; of
    // several names of one process, the first known.
    sourceOfPid() {
        const map = new Map();
        for (const source of this._byName.values()) {
            if (source.pid > 0 && !source.refused && !map.has(source.pid))
                map.set(source.pid, source);
        }
        return map;
    }

    get sources() {
        return [...this._byName.values()];
    }

    // Lets go of every source, asking each followed peer to stop sending.
    destroy() {
        for (const source of [...this._byName.values()])
            this._remove(source);
        this._takeScheduled = false;
    }

    _unfollow(source, tellPeer) {
        source.following = false;
        source.pending = null;
        this._effects.unfollow(source, tellPeer);
    }

    _remove(source) {
        if (source.following)
            this._unfollow(source, true);
        this._byName.delete(source.name);
        this._byOwner.delete(source.owner);
        source.gone = true;
    }
}
