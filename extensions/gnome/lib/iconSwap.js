// The icon actors that show a live picture instead of the shell's own icon for their app, and
// giving each its own icon back. An icon actor here is anything with a `gicon` (the shell's
// St.Icon); the actor tree is walked by first child and next sibling, as Clutter's is. Plain
// JavaScript, tested without a shell.

// Every actor below `root`, depth first, without building arrays of children.
export function* descendants(root) {
    const stack = [];
    let node = root.get_first_child();
    while (node || stack.length > 0) {
        if (!node)
            node = stack.pop();
        yield node;
        const next = node.get_next_sibling();
        if (next)
            stack.push(next);
        node = node.get_first_child();
    }
}

// The icon actors below `root` that show exactly `gicon` (the same object, not an equal one: an
// app's icon object is its own, while another app's generic icon may be equal to it).
export function iconsShowing(root, gicon, isIcon) {
    const found = [];
    for (const actor of descendants(root)) {
        if (isIcon(actor) && actor.gicon === gicon)
            found.push(actor);
    }
    return found;
}

// watch(icon, gone) calls gone() once the icon is destroyed and returns a handle;
// unwatch(icon, handle) undoes it.
export class IconSwaps {
    constructor({watch, unwatch}) {
        this._watch = watch;
        this._unwatch = unwatch;
        this._byIcon = new Map();
    }

    // `icon` shows `picture` for `app` until given back.
    show(icon, app, picture) {
        if (icon.gicon !== picture)
            icon.gicon = picture;
        if (this._byIcon.has(icon))
            return;
        const handle = this._watch(icon, () => this._byIcon.delete(icon));
        this._byIcon.set(icon, {app, handle});
    }

    // Each icon that shows a picture for `app` shows the shell's own icon `shellIcon` again.
    giveBack(app, shellIcon) {
        for (const [icon, swap] of [...this._byIcon]) {
            if (swap.app === app)
                this._giveBackOne(icon, swap, shellIcon);
        }
    }

    // Every icon shows its app's own again: shellIconOf(app) gives it.
    giveBackAll(shellIconOf) {
        for (const [icon, swap] of [...this._byIcon])
            this._giveBackOne(icon, swap, shellIconOf(swap.app));
    }

    get size() {
        return this._byIcon.size;
    }

    _giveBackOne(icon, swap, shellIcon) {
        this._byIcon.delete(icon);
        this._unwatch(icon, swap.handle);
        icon.gicon = shellIcon;
    }
}
