// Pauses and continues two threads of a Node.js program through libvelmar.so,
// called with the koffi FFI.
//
// The two threads are worker threads. Each names itself with gettid() (from
// libc, through koffi) and then counts into shared memory as fast as it can.
// While the pair is suspended both counts stand still; once it is resumed,
// both move again.
//
// Usage: node velmar_pair.js [LIBRARY]
// LIBRARY is the path of libvelmar.so.1; without it, the loader looks for
// libvelmar.so.1 where it looks for every library. Prints each call and its
// result; exits 0 only when every step went as shown.
'use strict';

const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const koffi = require('koffi');

const WAIT_MILLISECONDS = 10000;
// Shared cells: [stop, count of the first worker, count of the second].
const STOP = 0;

function sleep(milliseconds) {
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, milliseconds);
}

function eventually(condition) {
    const deadline = Date.now() + WAIT_MILLISECONDS;
    while (!condition()) {
        if (Date.now() > deadline) {
            return false;
        }
        sleep(1);
    }
    return true;
}

function count() {
    const gettid = koffi.load('libc.so.6').func('int gettid()');
    const cells = new Int32Array(workerData.cells);
    parentPort.postMessage(gettid());
    while (Atomics.load(cells, STOP) === 0) {
        Atomics.add(cells, workerData.slot, 1);
    }
}

function startWorker(cells, slot) {
    const worker = new Worker(__filename, { workerData: { cells, slot } });
    const id = new Promise((resolve, reject) => {
        worker.once('message', resolve);
        worker.once('error', reject);
    });
    const exited = new Promise((resolve) => worker.once('exit', resolve));
    return { id, exited };
}

async function main() {
    const velmar = koffi.load(process.argv[2] || 'libvelmar.so.1');
    const getProcess = velmar.func('double _Velmar_GetProcess_()');
    const discard = velmar.func('double _Velmar_Discard_()');
    const open = velmar.func('double _Velmar_Open_(double first, double second)');
    const suspend = velmar.func('double velmar_suspend()');
    const resume = velmar.func('double velmar_resume()');
    let failures = 0;

    function show(call, result, expected) {
        const good = result === expected;
        console.log(`${call.padEnd(34)} = ${result}${good ? '' : `   (expected ${expected})`}`);
        if (!good) {
            failures += 1;
        }
    }

    show('_Velmar_GetProcess_()', getProcess(), process.pid);
    show('velmar_suspend() before any pair', suspend(), 0);

    const shared = new SharedArrayBuffer(3 * Int32Array.BYTES_PER_ELEMENT);
    const cells = new Int32Array(shared);
    const workers = [startWorker(shared, 1), startWorker(shared, 2)];
    const [first, second] = await Promise.all(workers.map((worker) => worker.id));
    if (!eventually(() => Atomics.load(cells, 1) > 0 && Atomics.load(cells, 2) > 0)) {
        throw new Error('the worker threads never started counting');
    }
    console.log(`threads ${first} and ${second} count`);

    show(`_Velmar_Open_(${first}, ${second})`, open(first, second), 1);
    show('velmar_suspend()', suspend(), 1);
    const before = [Atomics.load(cells, 1), Atomics.load(cells, 2)];
    sleep(200);
    const during = [Atomics.load(cells, 1), Atomics.load(cells, 2)];
    console.log(`while suspended, the counts went from ${before} to ${during}`);
    if (during[0] !== before[0] || during[1] !== before[1]) {
        console.log('FAILED: a suspended thread went on counting');
        failures += 1;
    }
    show('velmar_suspend() again', suspend(), 0);

    show('velmar_resume()', resume(), 1);
    if (!eventually(() => Atomics.load(cells, 1) !== before[0] &&
                          Atomics.load(cells, 2) !== before[1])) {
        console.log('FAILED: a resumed thread did not count again');
        failures += 1;
    }
    const after = [Atomics.load(cells, 1), Atomics.load(cells, 2)];
    console.log(`once resumed, the counts are ${after}`);
    show('velmar_resume() again', resume(), 0);
    show('_Velmar_Discard_()', discard(), 1);

    Atomics.store(cells, STOP, 1);
    await Promise.all(workers.map((worker) => worker.exited));
    console.log(failures === 0 ? 'paused and continued both threads' : 'FAILED');
    process.exitCode = failures === 0 ? 0 : 1;
}

if (isMainThread) {
    main().catch((error) => {
        console.error(error);
        process.exitCode = 1;
    });
} else {
    count();
}
