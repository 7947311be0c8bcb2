// Which apps show a source's frames: those with a window of the source's own process, and no other.
import {appsOfSources, sameChoice} from '../../extensions/gnome/lib/appChoice.js';
import {equal, finish, ok, test} from './harness.js';

const fracticon = {name: 'fracticon'}, second = {name: 'second fracticon'};
const terminal = {name: 'terminal'}, unknown = {name: 'window of no known process'};
const sourceA = {name: 'org.fracticon.LiveIcon.pid100'};
const sourceB = {name: 'org.fracticon.LiveIcon.pid200'};

test('each app with a window of a source process shows that source; the rest show their own', () => {
    const chosen = appsOfSources([
        {app: terminal, windowPids: [50, 51]},
        {app: fracticon, windowPids: [100]},
        {app: second, windowPids: [200]},
        {app: unknown, windowPids: [0, -1]},
    ], new Map([[100, sourceA], [200, sourceB], [0, sourceA], [-1, sourceB]]));
    equal(chosen.size, 2, 'apps chosen');
    equal(chosen.get(fracticon), sourceA, 'fracticon');
    equal(chosen.get(second), sourceB, 'second fracticon');
    ok(!chosen.has(terminal), 'the terminal was chosen');
    ok(!chosen.has(unknown), 'a window of process 0 or -1 was matched');
});

test('an app with windows of two sources shows the one of its first such window', () => {
    const chosen = appsOfSources([{app: fracticon, windowPids: [7, 200, 100]}],
        new Map([[100, sourceA], [200, sourceB]]));
    equal(chosen.get(fracticon), sourceB, 'source');
});

test('no sources, or no running apps, choose nothing', () => {
    equal(appsOfSources([{app: fracticon, windowPids: [100]}], new Map()).size, 0, 'no sources');
    equal(appsOfSources([], new Map([[100, sourceA]])).size, 0, 'no apps');
});

test('two choices are the same only with the same apps showing the same sources', () => {
    const one = new Map([[fracticon, sourceA]]);
    ok(sameChoice(one, new Map([[fracticon, sourceA]])), 'equal maps differ');
    ok(!sameChoice(one, new Map([[fracticon, sourceB]])), 'another source is the same');
    ok(!sameChoice(one, new Map([[second, sourceA]])), 'another app is the same');
    ok(!sameChoice(one, new Map([[fracticon, sourceA], [second, sourceB]])), 'a longer one is');
    ok(sameChoice(new Map(), new Map()), 'empty maps differ');
});

finish();
