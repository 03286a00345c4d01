// The browser view under load: the host's CPU share of mirovandel-web with
// N chromium pages watching one line while a word changes every cycle,
// beside the same with no page (the reader alone), and a page's time to
// the browser. Prints figures; asserts nothing.
// Usage: node bench/web_load.mjs BUILD_DIR [CLIENTS] [SECONDS]
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, cpSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve as resolvePath } from "node:path";
import { createRequire } from "node:module";

const build = process.argv[2] && resolvePath(process.argv[2]);
const clients = Number(process.argv[3] ?? 20), seconds = Number(process.argv[4] ?? 20);
if (!build) throw new Error("usage: node bench/web_load.mjs BUILD_DIR [CLIENTS] [SECONDS]");
const { chromium } = createRequire(join(build, "tests/web/node/node_modules/x.js"))("playwright-core");
const executablePath = spawnSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).stdout.trim();
if (!executablePath) throw new Error("chromium is not on PATH");

const line = join(mkdtempSync(join(tmpdir(), "mirovandel-web-bench-")), "line");
cpSync(join(build, "install-line"), line, { recursive: true });
const server = spawn(join(build, "mirovandel-web"), ["--base", line, "--listen", "127.0.0.1:0"]);
const url = await new Promise((resolve, reject) => {
    let out = "";
    server.stdout.on("data", (d) => {
        out += d;
        const m = out.match(/on (http:\/\/127\.0\.0\.1:\d+)\//);
        if (m) resolve(m[1]);
    });
    server.on("exit", () => reject(new Error("mirovandel-web ended")));
});

const ticks = () => {
    const f = readFileSync(`/proc/${server.pid}/stat`, "utf8").split(") ")[1].split(" ");
    return Number(f[11]) + Number(f[12]);  // utime + stime, in clock ticks (100 a second)
};
const file = join(line, "variables.txt");
const name = "Ch1.A1_T_vorein<.mA1_vorein_1>";
let flip = 0;
const changeWord = () => {
    flip ^= 1 << 15;
    const text = readFileSync(file, "utf8").split("\n")
        .map((l) => (l.startsWith(name + " ") ? `${name} = Long ${37 | flip}` : l)).join("\n");
    writeFileSync(file, text);
};
async function cpuShare(ms) {
    const timer = setInterval(changeWord, 500);
    const t0 = ticks(), w0 = Date.now();
    await new Promise((r) => setTimeout(r, ms));
    clearInterval(timer);
    return (100 * (ticks() - t0) / 100) / ((Date.now() - w0) / 1000);
}

const browser = await chromium.launch({ executablePath });
const floor = await cpuShare(seconds * 1000);
const pages = [];
for (let i = 0; i < clients; ++i) {
    const p = await browser.newPage();
    await p.goto(`${url}/machine/1/page/1`);
    pages.push(p);
}
const withClients = await cpuShare(seconds * 1000);
const updated = await Promise.all(pages.map((p) => p.getAttribute('li[data-line="16"]', "data-state")));
for (const p of pages) await p.close();

const fetchTimes = [];
for (let i = 0; i < 200; ++i) {
    const t = performance.now();
    await (await fetch(`${url}/machine/1/page/1`)).text();
    fetchTimes.push(performance.now() - t);
}
const page = await browser.newPage();
const loadTimes = [];
for (let i = 0; i < 30; ++i) {
    const t = performance.now();
    await page.goto(`${url}/machine/2/page/${1 + (i % 4)}`, { waitUntil: "load" });
    loadTimes.push(performance.now() - t);
}
await browser.close();
server.kill("SIGTERM");

const q = (a, p) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(p * a.length))].toFixed(1);
console.log(`mirovandel-web CPU share of one core over ${seconds} s, a word changed every 500 ms:`);
console.log(`  no page watching (the reader alone): ${floor.toFixed(2)} %`);
console.log(`  ${clients} chromium pages watching:        ${withClients.toFixed(2)} %`);
console.log(`  pages showing line 16 as: ${[...new Set(updated)].join(", ")}`);
console.log(`page to the client (GET /machine/1/page/1, 200 times): median ${q(fetchTimes, 0.5)} ms, p95 ${q(fetchTimes, 0.95)} ms`);
console.log(`page loaded in chromium (goto to load event, 30 times): median ${q(loadTimes, 0.5)} ms, p95 ${q(loadTimes, 0.95)} ms`);
