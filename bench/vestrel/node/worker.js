'use strict';
// The Node.js worker of vestrel's end-to-end benchmark: the same job done
// the common way. Consumes call instructions, POSTs each to its "url"
// (a "data" object form-encoded, anything else as text with its
// "content-type"), appends the attempt's result to "results", publishes the
// instruction to the success or failure routing key with publisher
// confirms, and acknowledges the source once the broker confirmed (a
// refused publication requeues it). Ends after N instructions and prints:
//
//     node: <X> msg/s, cpu: <C> ms per 100000 messages
//     peak memory: <K> KiB
//
// timed from the first delivery to the last acknowledgement.
//
// Settings from the environment: BENCH_ADDRESS (amqp URL with the virtual
// host), BENCH_MESSAGES (N), BENCH_QUEUE (calls), BENCH_EXCHANGE (delayed),
// BENCH_SUCCESS (success), BENCH_FAILURE (failure), BENCH_PREFETCH (1000,
// vestrel's default), BENCH_CONNECTIONS (10 per host, vestrel's default),
// BENCH_TIMEOUT (10 seconds).
const amqp = require('amqplib');
const { Agent, request } = require('undici');

const CPU_PER_MESSAGES = 100000;

function setting(name, fallback) {
    const value = process.env[name];
    return value === undefined || value === '' ? fallback : value;
}

function count(name, fallback) {
    const value = Number(setting(name, String(fallback)));
    if (!Number.isInteger(value) || value < 1) throw new Error(`${name} must be a whole number above 0`);
    return value;
}

// one level flattened, as vestrel sends an object: a[b]=x, a[]=y
function formBody(data) {
    const form = new URLSearchParams();
    const text = (value) => (typeof value === 'string' ? value : JSON.stringify(value));
    for (const [name, value] of Object.entries(data)) {
        if (value === null) continue;
        if (Array.isArray(value)) {
            for (const element of value) if (element !== null) form.append(`${name}[]`, text(element));
        } else if (typeof value === 'object') {
            for (const [member, inner] of Object.entries(value))
                if (inner !== null) form.append(`${name}[${member}]`, text(inner));
        } else {
            form.append(name, text(value));
        }
    }
    return form.toString();
}

async function main() {
    const address = setting('BENCH_ADDRESS', 'amqp://guest:guest@127.0.0.1:5672/vestrels');
    const messages = count('BENCH_MESSAGES', 100000);
    const queue = setting('BENCH_QUEUE', 'calls');
    const exchange = setting('BENCH_EXCHANGE', 'delayed');
    const success = setting('BENCH_SUCCESS', 'success');
    const failure = setting('BENCH_FAILURE', 'failure');
    const prefetch = count('BENCH_PREFETCH', 1000);
    const agent = new Agent({
        connections: count('BENCH_CONNECTIONS', 10),
        headersTimeout: count('BENCH_TIMEOUT', 10) * 1000,
        bodyTimeout: count('BENCH_TIMEOUT', 10) * 1000,
    });

    const connection = await amqp.connect(address);
    const input = await connection.createChannel();
    const output = await connection.createConfirmChannel();
    await input.prefetch(prefetch);

    let received = 0;
    let acknowledged = 0;
    let started;
    let cpu;
    let finish;
    const finished = new Promise((resolve, reject) => {
        finish = resolve;
        connection.on('error', reject);
        input.on('error', reject);
        output.on('error', reject);
    });

    const settle = (message) => {
        input.ack(message);
        if (++acknowledged === messages) finish();
    };

    async function handle(message) {
        let instruction;
        try {
            instruction = JSON.parse(message.content.toString());
            if (instruction === null || typeof instruction !== 'object') throw new Error('not an object');
        } catch (error) {
            // vestrel acknowledges an invalid delivery and publishes nothing
            return settle(message);
        }
        const result = {};
        const start = Date.now();
        result.time = Math.floor(start / 1000);
        try {
            const data = instruction.data;
            let body;
            let type;
            if ((data === null || typeof data !== 'object' || Array.isArray(data)) && instruction['content-type'] != null) {
                body = typeof data === 'string' ? data : JSON.stringify(data === undefined ? null : data);
                type = String(instruction['content-type']);
            } else {
                body = data && typeof data === 'object' && !Array.isArray(data) ? formBody(data) : '';
                type = 'application/x-www-form-urlencoded';
            }
            const answer = await request(instruction.url, {
                method: 'POST',
                body,
                headers: { 'content-type': type },
                dispatcher: agent,
            });
            result.code = answer.statusCode;
            await answer.body.dump();
        } catch (error) {
            result.error = error.message;
        }
        result.duration = (Date.now() - start) / 1000;
        if (!Array.isArray(instruction.results)) instruction.results = [];
        instruction.results.push(result);
        const good = result.code >= 200 && result.code <= 299 && result.error === undefined;
        output.publish(exchange, good ? success : failure, Buffer.from(JSON.stringify(instruction)), {}, (error) => {
            if (error) input.nack(message, false, true);
            else settle(message);
        });
    }

    await input.consume(queue, (message) => {
        if (message === null) return;
        if (received++ === 0) {
            started = process.hrtime.bigint();
            cpu = process.cpuUsage();
        }
        handle(message);
    });

    await finished;
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const used = process.cpuUsage(cpu);
    const cpuMilliseconds = ((used.user + used.system) / 1000) * (CPU_PER_MESSAGES / messages);
    console.log(`node: ${Math.round(messages / seconds)} msg/s, cpu: ${Math.round(cpuMilliseconds)} ms per ${CPU_PER_MESSAGES} messages`);
    console.log(`peak memory: ${process.resourceUsage().maxRSS} KiB`);
    await connection.close();
    await agent.close();
}

main().catch((error) => {
    console.error(`node worker: ${error.message}`);
    process.exit(1);
});
