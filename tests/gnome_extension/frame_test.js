// A Frame signal's parameters become an St.ImageContent's bytes only when everything a peer
// controls checks out.
import GLib from 'gi://GLib';

import {frameFromParameters} from '../../extensions/gnome/lib/frame.js';
import {equal, finish, ok, test} from './harness.js';

function frame(width, height, length, type = '(uuay)') {
    const pixels = new Uint8Array(length);
    for (let i = 0; i < length; i++)
        pixels[i] = i % 251;
    if (type === '(uuay)')
        return new GLib.Variant(type, [width, height, pixels]);
    if (type === '(iiay)')
        return new GLib.Variant(type, [width, height, pixels]);
    return new GLib.Variant(type, [width, height, pixels, 0]);
}

test('a 128 x 128 frame is taken whole, its bytes as they came', () => {
    const parameters = frame(128, 128, 128 * 128 * 4);
    const taken = frameFromParameters(parameters);
    equal(taken.error, undefined, 'error');
    equal(taken.width, 128, 'width');
    equal(taken.height, 128, 'height');
    equal(taken.rowStride, 512, 'row stride');
    equal(taken.bytes.get_size(), 65536, 'bytes');
    const data = taken.bytes.get_data();
    equal(data[0], 0, 'first byte');
    equal(data[65535], 65535 % 251, 'last byte');
});

test('a small frame that is not square is taken too', () => {
    const taken = frameFromParameters(frame(2, 3, 24));
    equal(taken.error, undefined, 'error');
    equal(taken.rowStride, 8, 'row stride');
});

// Each refused for what a peer could get wrong or try on.
const refused = [
    ['no width', frame(0, 128, 0), /size 0 x 128/],
    ['no height', frame(128, 0, 0), /size 128 x 0/],
    ['wider than 256', frame(257, 1, 257 * 4), /outside 1 to 256/],
    ['a size whose bytes would overflow 32 bits', frame(0x40000000, 4, 16), /outside/],
    ['too few bytes', frame(128, 128, 128 * 128 * 4 - 1), /65535 bytes for 128 x 128/],
    ['too many bytes', frame(16, 16, 16 * 16 * 4 + 4), /1028 bytes for 16 x 16/],
    ['no bytes', frame(16, 16, 0), /0 bytes/],
    ['signed sizes', frame(16, 16, 1024, '(iiay)'), /not \(uuay\)/],
    ['an argument more', frame(16, 16, 1024, '(uuayu)'), /not \(uuay\)/],
    ['no parameters', null, /not \(uuay\)/],
];
for (const [what, parameters, reason] of refused) {
    test(`refused: ${what}`, () => {
        const taken = frameFromParameters(parameters);
        ok(taken.error !== undefined, 'taken');
        ok(reason.test(taken.error), `reason "${taken.error}" does not match ${reason}`);
        equal(taken.bytes, undefined, 'bytes');
    });
}

finish();
