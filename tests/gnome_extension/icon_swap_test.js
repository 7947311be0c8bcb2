// Icons that show a live picture, found in an actor tree and given their own icon back.
import {IconSwaps, descendants, iconsShowing} from '../../extensions/gnome/lib/iconSwap.js';
import {deepEqual, equal, finish, ok, test} from './harness.js';

// An actor with children, walked as Clutter's are (first child, next sibling).
class Actor {
    constructor(name, children = [], gicon = undefined) {
        this.name = name;
        this.children = children;
        this.gicon = gicon;
        this.isIcon = gicon !== undefined;
        children.forEach((child, i) => {
            child.parent = this;
            child.next = children[i + 1] ?? null;
        });
    }

    get_first_child() {
        return this.children[0] ?? null;
    }

    get_next_sibling() {
        return this.next ?? null;
    }
}

const isIcon = actor => actor.isIcon;

test('every actor below the root is visited once, depth first, the root itself not', () => {
    const tree = new Actor('stage', [
        new Actor('a', [new Actor('a1', [new Actor('a1x')]), new Actor('a2')]),
        new Actor('b'),
        new Actor('c', [new Actor('c1')]),
    ]);
    deepEqual([...descendants(tree)].map(actor => actor.name),
        ['a', 'a1', 'a1x', 'a2', 'b', 'c', 'c1'], 'order');
    deepEqual([...descendants(new Actor('alone'))], [], 'a root without children');
});

test('a deep tree is walked without recursion', () => {
    let node = new Actor('leaf');
    for (let i = 0; i < 20000; i++)
        node = new Actor(`n${i}`, [node]);
    let count = 0;
    for (const _ of descendants(node))
        count++;
    equal(count, 20000, 'actors');
});

test('only icons showing that very object are found, not an equal one of another app', () => {
    const gear = {names: ['application-x-executable']};
    const othersGear = {names: ['application-x-executable']};
    const mine1 = new Actor('dash icon', [], gear);
    const mine2 = new Actor('alt-tab icon', [], gear);
    const tree = new Actor('stage', [
        new Actor('dash', [mine1, new Actor('other app', [], othersGear)]),
        new Actor('popup', [new Actor('bin', [mine2])]),
        new Actor('label'),
    ]);
    deepEqual(iconsShowing(tree, gear, isIcon).map(actor => actor.name),
        ['dash icon', 'alt-tab icon'], 'found');
});

function swaps() {
    const watched = new Map();
    const swap = new IconSwaps({
        watch: (icon, gone) => {
            watched.set(icon, gone);
            return icon.name;
        },
        unwatch: (icon, handle) => {
            equal(handle, icon.name, 'handle');
            watched.delete(icon);
        },
    });
    return {swap, watched};
}

test('icons given the picture get their own app icon back, and only theirs', () => {
    const {swap, watched} = swaps();
    const appA = {}, appB = {};
    const picture = {}, shellIconA = {}, shellIconB = {};
    const a1 = new Actor('a1', [], shellIconA), a2 = new Actor('a2', [], shellIconA);
    const b1 = new Actor('b1', [], shellIconB);
    swap.show(a1, appA, picture);
    swap.show(a2, appA, picture);
    swap.show(a2, appA, picture);
    swap.show(b1, appB, picture);
    equal(swap.size, 3, 'icons held');
    equal(a1.gicon, picture, 'a1 shows');
    equal(watched.size, 3, 'destroy watches');

    swap.giveBack(appA, shellIconA);
    equal(a1.gicon, shellIconA, 'a1 given back');
    equal(a2.gicon, shellIconA, 'a2 given back');
    equal(b1.gicon, picture, "the other app's icon");
    equal(watched.size, 1, 'watches left');

    swap.giveBackAll(app => (app === appB ? shellIconB : null));
    equal(b1.gicon, shellIconB, 'b1 given back');
    equal(swap.size, 0, 'icons held after');
    equal(watched.size, 0, 'watches left after');
});

test('an icon destroyed meanwhile is let go and never touched again', () => {
    const {swap, watched} = swaps();
    const app = {}, picture = {}, shellIcon = {};
    const icon = new Actor('icon', [], shellIcon);
    swap.show(icon, app, picture);
    watched.get(icon)();
    equal(swap.size, 0, 'icons held');
    icon.gicon = 'destroyed';
    swap.giveBack(app, shellIcon);
    equal(icon.gicon, 'destroyed', 'gicon');
});

finish();
