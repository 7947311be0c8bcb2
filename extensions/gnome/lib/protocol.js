// What fracticon offers on the session bus, and the bounds this extension keeps to whatever a peer
// sends. Plain JavaScript: nothing here touches the shell.

// Each fracticon owns a name in this namespace (org.fracticon.LiveIcon.pid<PID>) on its own
// connection, and answers on that connection only.
export const NAME_NAMESPACE = 'org.fracticon.LiveIcon';
export const OBJECT_PATH = '/org/fracticon/LiveIcon';
export const INTERFACE = 'org.fracticon.LiveIcon1';

// Subscribe(): the caller, and only the caller, gets the newest frame as the signal Frame, sent to
// the caller's own connection; Ready(): it took that frame and takes the next (one frame at most is
// on its way to it). Unsubscribe() ends that; so does the caller leaving the bus.
export const SUBSCRIBE = 'Subscribe';
export const READY = 'Ready';
export const UNSUBSCRIBE = 'Unsubscribe';

// Frame(u width, u height, ay pixels): straight-alpha R, G, B, A bytes, rows top to bottom, no
// padding (128 x 128 from fracticon).
export const FRAME_SIGNAL = 'Frame';
export const FRAME_TYPE = '(uuay)';

// The largest frame taken (256 x 256: 256 KiB); the most names known at once (one per connection
// that owns any), and the most of them followed at once (each needs a window of its own process):
// what any number of peers can make the shell hold is 8 pictures of at most 256 KiB.
export const MAX_FRAME_SIDE = 256;
export const MAX_SOURCES = 64;
export const MAX_FOLLOWED = 8;

// Whether `name` is a bus name fracticon would own: within the namespace, one element below it.
export function isSourceName(name) {
    return typeof name === 'string' && name.length <= 255 &&
        name.startsWith(`${NAME_NAMESPACE}.`) &&
        /^[A-Za-z_][A-Za-z0-9_]*$/.test(name.slice(NAME_NAMESPACE.length + 1));
}
