// A few lines of test harness for the extension's plain modules under `gjs -m`: each test is named
// on failure, and the run ends with status 1 if any failed.
import System from 'system';

const failed = [];

export function test(name, body) {
    try {
        body();
        print(`ok - ${name}`);
    } catch (error) {
        failed.push(name);
        printerr(`not ok - ${name}: ${error.message}\n${error.stack}`);
    }
}

function show(value) {
    return typeof value === 'string' ? JSON.stringify(value) : String(value);
}

export function equal(got, expected, what = 'value') {
    if (got !== expected)
        throw new Error(`${what}: got ${show(got)}, expected ${show(expected)}`);
}

export function deepEqual(got, expected, what = 'value') {
    const a = JSON.stringify(got), b = JSON.stringify(expected);
    if (a !== b)
        throw new Error(`${what}: got ${a}, expected ${b}`);
}

export function ok(condition, what) {
    if (!condition)
        throw new Error(what);
}

export function finish() {
    if (failed.length > 0) {
        printerr(`${failed.length} failed: ${failed.join(', ')}`);
        System.exit(1);
    }
}
