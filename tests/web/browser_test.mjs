// mirovandel-web in Debian's chromium: every view of the example line, a
// word changed at the controller shown live, a lost controller link shown as
// not current, and the listening rules. Screenshots go to $WEB_SHOTS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { mkdtempSync, cpSync, readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import net from "node:net";
import http from "node:http";

const env = (name) => {
    const v = process.env[name];
    if (!v) throw new Error(`${name} is not set`);
    return v;
};
const WEB = env("MIROVANDEL_WEB"), SIM = env("MIROVANDEL_SIM"), PLCSIM = env("MIROVANDEL_PLCSIM");
const USERS = env("MIROVANDEL_USERS");
const LINE = env("MIROVANDEL_LINE"), PLC_LINE = env("MIROVANDEL_PLC_LINE");
const SHOTS = env("WEB_SHOTS");
const { chromium } = createRequire(join(env("WEB_NODE_MODULES"), "x.js"))("playwright-core");

const which = spawnSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" });
const CHROMIUM = which.stdout.trim();
if (!CHROMIUM) throw new Error("chromium is not on PATH: apt-get install chromium (scripts/debian-packages.txt)");

const work = mkdtempSync(join(tmpdir(), "mirovandel-web-"));
const children = [];
let browser;

function startProgram(cmd, args, pattern) {
    const child = spawn(cmd, args, { stdio: ["ignore", "pipe", "pipe"] });
    children.push(child);
    let out = "", err = "";
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`${cmd}: no ${pattern} in 10 s: ${out} ${err}`)), 10000);
        child.stderr.on("data", (d) => (err += d));
        child.stdout.on("data", (d) => {
            out += d;
            const m = out.match(pattern);
            if (m) {
                clearTimeout(timer);
                resolve({ child, match: m });
            }
        });
        child.on("exit", (code) => {
            clearTimeout(timer);
            reject(new Error(`${cmd} ended (${code}): ${err}`));
        });
    });
}

async function startWeb(base, extra = []) {
    const { child, match } = await startProgram(WEB, ["--base", base, "--listen", "127.0.0.1:0", ...extra],
        /on (https?):\/\/127\.0\.0\.1:(\d+)\//);
    return { child, url: `${match[1]}://127.0.0.1:${match[2]}` };
}

function variables(base) {
    const words = {};
    for (const line of readFileSync(join(base, "variables.txt"), "utf8").split("\n")) {
        const m = line.match(/^Ch1\.(\w+)_T_vorein<\.m\w+_vorein_(\d)> = Long (-?\d+)/);
        if (m) words[`${m[1]}.${m[2]}`] = Number(m[3]);
    }
    return words;
}

function setWord(base, designation, page, value) {
    const file = join(base, "variables.txt");
    const name = `Ch1.${designation}_T_vorein<.m${designation}_vorein_${page}>`;
    const text = readFileSync(file, "utf8").split("\n")
        .map((l) => (l.startsWith(name + " ") ? `${name} = Long ${value}` : l)).join("\n");
    writeFileSync(file, text);
}

// The level of each line from the line's own database, as the page must lock them.
function passLevels(base, designation, page) {
    const sql = `SELECT offset_or_bitno, Pass FROM PRESET_DEFS WHERE machine_type='${designation}' ` +
        `AND var_name='Ch1.${designation}_T_vorein<.m${designation}_vorein_${page}>'`;
    const levels = {};
    for (const row of execFileSync("sqlite3", [join(base, "Mirovandel", "Mirovandel.mdb"), sql],
        { encoding: "utf8" }).trim().split("\n").filter(Boolean)) {
        const [bit, pass] = row.split("|").map(Number);
        levels[bit + 1] = pass;
    }
    return levels;
}

function label(base, lang, designation, number) {
    const m = readFileSync(join(base, "Language", `${lang}.txt`), "utf8")
        .match(new RegExp(`^@Mirovandel\\.${designation}\\.${number} = (.*)$`, "m"));
    return m ? m[1].trim() : null;
}

async function lineStates(page) {
    return page.$$eval("li[data-line]", (lis) => lis.map((li) => ({
        line: Number(li.dataset.line), state: li.dataset.state, locked: li.dataset.locked,
        label: li.querySelector(".label").textContent,
    })));
}

const line = join(work, "line");
let web;

before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    cpSync(LINE, line, { recursive: true });
    // A saved set and one OK after it, so that history and comparison have rows.
    const script = join(work, "prep.sim");
    writeFileSync(script, [
        "set Ch-1.intern<.passwort> 5", "create", "show", 'sets save Winter "cold start"',
        "press 2", "key 10", "terminate", "set Ch-1.intern<.passwort> 2", "quit", ""].join("\n"));
    execFileSync(SIM, ["--base", line, "--lang", "en", "--script", script], { stdio: "pipe", timeout: 60000 });
    web = await startWeb(line);
    browser = await chromium.launch({ executablePath: CHROMIUM, timeout: 30000 });
});

after(async () => {
    if (browser) await browser.close();
    for (const c of children) if (c.exitCode === null) c.kill("SIGTERM");
});

test("every machine page shows the controller's bits, the lock by level and the labels", async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
    const words = variables(line);
    for (const [machine, designation] of [[1, "A1"], [2, "B2"]]) {
        for (let p = 1; p <= 4; ++p) {
            const resp = await page.goto(`${web.url}/machine/${machine}/page/${p}?lang=en`);
            assert.equal(resp.status(), 200);
            const lines = await lineStates(page);
            assert.equal(lines.length, 16);
            const word = words[`${designation}.${p}`];
            const levels = passLevels(line, designation, p);
            for (const l of lines) {
                const where = `${designation} page ${p} line ${l.line}`;
                assert.equal(l.state, (word >>> (l.line - 1)) & 1 ? "on" : "off", where);
                assert.equal(l.locked, (levels[l.line] ?? 0) > 2 ? "yes" : "no", where);
                const text = label(line, "en", designation, (p - 1) * 20 + l.line);
                if (text) assert.equal(l.label, text, where);
            }
            assert.equal(await page.getAttribute("#current", "data-current"), "yes");
            await page.screenshot({ path: join(SHOTS, `page-${designation}-${p}.png`), fullPage: true });
        }
    }
    // Some lines of the example are above level 2: the check above saw both kinds.
    await page.goto(`${web.url}/machine/1/page/1?lang=de`);
    assert.equal((await lineStates(page))[0].label, label(line, "de", "A1", 1));
    await page.screenshot({ path: join(SHOTS, "page-A1-1-de.png"), fullPage: true });
    await page.close();
});

test("index, history and sets", async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
    await page.goto(`${web.url}/`);
    assert.deepEqual(await page.$$eval("tr[data-machine] td:first-child", (t) => t.map((x) => x.textContent)),
        ["A1", "B2"]);
    await page.screenshot({ path: join(SHOTS, "index.png"), fullPage: true });

    await page.goto(`${web.url}/history?lang=en`);
    const rows = await page.$$eval("#history tbody tr", (trs) => trs.map((tr) =>
        [...tr.children].map((td) => td.textContent)));
    const word = rows.find((r) => r[3] === "Ch1.A1_T_vorein<.mA1_vorein_1>");
    assert.ok(word, JSON.stringify(rows));
    assert.deepEqual([word[1], word[4], word[5], word[6]], ["A1", "0x00000025", "0x00000027", "written"]);
    assert.ok(rows.some((r) => r[2] === "set saved"), "the set's save is in the history");
    await page.screenshot({ path: join(SHOTS, "history.png"), fullPage: true });
    await page.goto(`${web.url}/history?machine=2&lang=en`);
    assert.equal(await page.$("#history"), null, "machine 2 has no changes");
    // A filter that is no time is dropped, never passed on.
    const resp = await page.goto(`${web.url}/history?since=%27%3Cscript%3E&lang=en`);
    assert.equal(resp.status(), 200);
    assert.equal(await page.inputValue("input[name=since]"), "");

    await page.goto(`${web.url}/machine/1/sets?lang=en`);
    const set = page.locator('tr[data-set="Winter"]');
    assert.equal(await set.getAttribute("data-differs"), "yes");
    assert.deepEqual(await set.locator("li").evaluateAll((lis) => lis.map((li) => [li.dataset.page, li.dataset.line])),
        [["1", "2"]]);
    await page.screenshot({ path: join(SHOTS, "sets.png"), fullPage: true });
    await page.close();
});

test("a word changed at the controller shows live, a word that cannot be read shows unknown", async () => {
    const page = await browser.newPage();
    await page.goto(`${web.url}/machine/2/page/3?lang=en`);
    assert.equal(await page.getAttribute('li[data-line="16"]', "data-state"), "off");
    await page.waitForFunction(() => document.getElementById("time").textContent !== "", null, { timeout: 5000 });
    setWord(line, "B2", 3, 1 + 32768);
    await page.waitForSelector('li[data-line="16"][data-state="on"]', { timeout: 5000 });
    assert.equal(await page.getAttribute('li[data-line="1"]', "data-state"), "on");
    // The word's variable gone: the read fails, as with a controller that does not answer.
    const file = join(line, "variables.txt");
    const kept = readFileSync(file, "utf8");
    writeFileSync(file, kept.split("\n").filter((l) => !l.startsWith("Ch1.B2_T_vorein<.mB2_vorein_3>")).join("\n"));
    await page.waitForSelector('#current[data-current="no"]', { timeout: 5000 });
    assert.deepEqual(new Set((await lineStates(page)).map((l) => l.state)), new Set(["unknown"]));
    await page.reload();
    assert.equal(await page.getAttribute("#current", "data-current"), "no", "served as not current");
    assert.equal(await page.getAttribute('li[data-line="1"]', "data-state"), "unknown");
    writeFileSync(file, kept);
    await page.waitForSelector('#current[data-current="yes"]', { timeout: 5000 });
    await page.close();
});

test("a lost Modbus link shows the page not current", async () => {
    const plcLine = join(work, "line-plc");
    cpSync(PLC_LINE, plcLine, { recursive: true });
    const plc = await startProgram(PLCSIM, ["--base", plcLine, "--port", "0"], /listening on 127\.0\.0\.1:(\d+)\n/);
    const tags = join(plcLine, "modbus-tags.txt");
    writeFileSync(tags, readFileSync(tags, "utf8").replaceAll("127.0.0.1:1502", `127.0.0.1:${plc.match[1]}`));
    const server = await startWeb(plcLine);
    const page = await browser.newPage();
    await page.goto(`${server.url}/machine/1/page/1?lang=en`);
    assert.equal(await page.getAttribute("#current", "data-current"), "yes");
    assert.notEqual(await page.getAttribute('li[data-line="1"]', "data-state"), "unknown");
    plc.child.kill("SIGTERM");
    await page.waitForSelector('#current[data-current="no"]', { timeout: 8000 });
    assert.equal(await page.getAttribute('li[data-line="1"]', "data-state"), "unknown");
    await page.screenshot({ path: join(SHOTS, "not-current.png"), fullPage: true });
    await page.close();
    server.child.kill("SIGTERM");
});

test("an address other than loopback is refused without TLS", () => {
    for (const listen of ["0.0.0.0:0", "[::]:0", "192.0.2.1:0"]) {
        const r = spawnSync(WEB, ["--base", line, "--listen", listen], { encoding: "utf8", timeout: 10000 });
        assert.equal(r.status, 2, listen);
        assert.match(r.stderr, /loopback/, listen);
    }
});

test("requests are bounded: a body or an endless header is not taken", async () => {
    const post = await fetch(`${web.url}/`, { method: "POST", body: "x" });
    assert.notEqual(post.status, 200);
    // 100 KiB of header: the server drops the connection without an answer.
    const answer = await new Promise((resolve) => {
        const sock = net.connect(Number(new URL(web.url).port), "127.0.0.1");
        let got = "";
        sock.on("data", (d) => (got += d));
        sock.on("close", () => resolve(got));
        sock.on("error", () => resolve(got));
        sock.write("GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + "a".repeat(100 * 1024));
        setTimeout(() => sock.destroy(), 8000);
    });
    assert.doesNotMatch(answer, /^HTTP\/1\.1 200/);
});

test("over TLS every page asks for a log-in with the line's users; a wrong PIN is refused", async () => {
    const cert = join(work, "cert.pem"), key = join(work, "key.pem");
    execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"], { stdio: "pipe" });
    execFileSync(USERS, ["--base", line, "add", "--level", "3", "anna"], { input: "4711\n", stdio: "pipe" });
    const server = await startWeb(line, ["--tls-cert", cert, "--tls-key", key]);
    assert.match(server.url, /^https:/);
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();

    await page.goto(`${server.url}/machine/1/page/1?lang=en`);
    assert.match(page.url(), /\/login/, "a page without a session goes to the log-in");
    assert.equal(await page.$("li[data-line]"), null);

    await page.fill("input[name=name]", "anna");
    await page.fill("input[name=pin]", "1234");
    const refused = await Promise.all([page.waitForNavigation(), page.click("button")]);
    assert.equal(refused[0].status(), 401);
    assert.match(await page.textContent("[role=alert]"), /Wrong PIN/);
    assert.deepEqual(await context.cookies(), []);
    await page.screenshot({ path: join(SHOTS, "login-refused.png"), fullPage: true });

    await page.fill("input[name=pin]", "4711");
    await Promise.all([page.waitForNavigation(), page.click("button")]);
    const [cookie] = await context.cookies();
    assert.deepEqual([cookie.name, cookie.httpOnly, cookie.secure, cookie.sameSite],
        ["mirovandel_session", true, true, "Strict"]);
    assert.equal(await page.textContent("#user"), "anna");
    await page.goto(`${server.url}/machine/1/page/1?lang=en`);
    assert.equal((await lineStates(page)).length, 16);
    // The live link works with the session too.
    const before = variables(line)["A1.1"];
    setWord(line, "A1", 1, before ^ (1 << 15));
    await page.waitForSelector(`li[data-line="16"][data-state="${before & (1 << 15) ? "off" : "on"}"]`,
        { timeout: 5000 });

    // Plain HTTP on the TLS port gets no page.
    await assert.rejects(fetch(server.url.replace("https:", "http:") + "/"));
    await Promise.all([page.waitForNavigation(), page.click("text=Log out")]);
    await page.goto(`${server.url}/?lang=en`);
    assert.match(page.url(), /\/login/, "the session ends at log-out");
    await context.close();
    server.child.kill("SIGTERM");
});

test("the live link answers only a page of this server", async () => {
    const first = (origin) => new Promise((resolve, reject) => {
        const req = http.request(`${web.url}/live`, {
            headers: {
                Connection: "Upgrade", Upgrade: "websocket", Origin: origin,
                "Sec-WebSocket-Version": "13", "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
            },
        });
        req.on("upgrade", (res, sock, head) => {
            if (head.length > 0) { sock.destroy(); resolve(head[0]); return; }
            sock.once("data", (d) => { sock.destroy(); resolve(d[0]); });
        });
        req.on("response", (res) => resolve(`HTTP ${res.statusCode}`));
        req.on("error", reject);
        req.setTimeout(5000, () => reject(new Error("no answer")));
        req.end();
    });
    // 0x81: a text frame (the line's state); 0x88: a close frame.
    for (const [origin, frame] of [[web.url, 0x81], ["http://elsewhere.example", 0x88]])
        assert.equal(await first(origin), frame, origin);
});
