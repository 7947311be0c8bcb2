// Which of the shell's apps show a source's frames: those with a window that the source's process
// owns. The process is the one the bus says owns the source's name, and the window's is the one the
// compositor knows it by, so a peer can change only the icon of windows of its own.

// `apps` lists {app, windowPids} (every running app, with the process of each of its windows in the
// order the shell gives them); `sourceOfPid` maps a process id to its source. Returns a Map from app
// to source: each app with a window of a source's process, by its first such window. A process id
// of 0 or less (not known) matches nothing.
export function appsOfSources(apps, sourceOfPid) {
    const chosen = new Map();
    for (const {app, windowPids} of apps) {
        for (const pid of windowPids) {
            const source = pid > 0 ? sourceOfPid.get(pid) : undefined;
            if (source !== undefined) {
                chosen.set(app, source);
                break;
            }
        }
    }
    return chosen;
}

// Whether two such maps are the same choice.
export function sameChoice(a, b) {
    if (a.size !== b.size)
        return false;
    for (const [app, source] of a) {
        if (b.get(app) !== source)
            return false;
    }
    return true;
}
