// Drives headless Chromium through the sign-in page over the DevTools protocol (on a pipe, so no
// port and no npm packages are needed). The Firebase SDK scripts are answered with local stubs
// and every other request that does not go to the loopback sign-in server is refused, so
// nothing leaves the machine.
//
//   node drive_sign_in.mjs URL MODE TOKEN [SCREENSHOT.png]
//
// MODE "ok": the stubbed Google sign-in succeeds with TOKEN; "fail": it throws. Prints one JSON
// line {status, buttonShown, buttonDisabled, config, blocked} once the page has settled, and
// exits 0; any trouble exits 1 with a message on standard error.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [url, mode, token, screenshot] = process.argv.slice(2);
if (!url || !["ok", "fail"].includes(mode) || token === undefined) {
  console.error("usage: drive_sign_in.mjs URL ok|fail TOKEN [SCREENSHOT.png]");
  process.exit(1);
}
const pageOrigin = new URL(url).origin;
const sdk = "https://www.gstatic.com/firebasejs/10.12.2/";

const stubs = {
  [sdk + "firebase-app.js"]: `
    export function initializeApp(config) { globalThis.__tarvexConfig = config; return { config }; }
  `,
  [sdk + "firebase-auth.js"]: `
    export function getAuth(app) { globalThis.__tarvexAuthReady = true; return { app }; }
    export class GoogleAuthProvider {}
    export async function signInWithPopup(auth, provider) {
      if (${JSON.stringify(mode)} === "fail") {
        throw new Error("Firebase: Error (auth/popup-closed-by-user).");
      }
      return { user: { getIdToken: async () => ${JSON.stringify(token)} } };
    }
  `,
};

const profile = mkdtempSync(join(tmpdir(), "tarvex-chromium-"));
const chromium = spawn(
  process.env.TARVEX_CHROMIUM || "/usr/bin/chromium",
  [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    `--user-data-dir=${profile}`,
    "--remote-debugging-pipe",
    // Belt and braces with the request interception below: no host but localhost resolves.
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1",
    "about:blank",
  ],
  { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] },
);

let finished = false;
// Closes the browser politely (so that its helper processes are gone too), then removes the
// throwaway profile and exits.
async function finish(code, message) {
  if (finished) return;
  finished = true;
  clearTimeout(deadline);
  if (message) console.error(message);
  const exited = new Promise((resolve) => {
    if (chromium.exitCode !== null || chromium.signalCode !== null) resolve();
    else chromium.once("exit", resolve);
  });
  toBrowser.write(JSON.stringify({ id: nextId++, method: "Browser.close" }) + "\0");
  const force = setTimeout(() => chromium.kill("SIGKILL"), 5000);
  await exited;
  clearTimeout(force);
  try {
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch {
    // A leftover folder in the temporary directory is no reason to fail the run.
  }
  process.exit(code);
}
const deadline = setTimeout(() => finish(1, "the sign-in page did not settle within 30 s"), 30000);
chromium.on("error", (e) => finish(1, `could not start chromium: ${e.message}`));
chromium.on("exit", (code) => finish(1, `chromium ended early (${code})`));

// The DevTools protocol on a pipe: JSON messages ended by a NUL byte.
const toBrowser = chromium.stdio[3];
const fromBrowser = chromium.stdio[4];
toBrowser.on("error", () => {});  // the browser may already be gone when we say goodbye
let nextId = 1;
const waiting = new Map();
const handlers = new Map();
let pending = Buffer.alloc(0);
fromBrowser.on("data", (chunk) => {
  pending = Buffer.concat([pending, chunk]);
  let end;
  while ((end = pending.indexOf(0)) >= 0) {
    const message = JSON.parse(pending.subarray(0, end).toString("utf8"));
    pending = pending.subarray(end + 1);
    if (message.id && waiting.has(message.id)) {
      const { resolve, reject } = waiting.get(message.id);
      waiting.delete(message.id);
      if (message.error) reject(new Error(`${message.error.message}`));
      else resolve(message.result);
    } else if (message.method && handlers.has(message.method)) {
      handlers.get(message.method)(message.params, message.sessionId);
    }
  }
});
function send(method, params = {}, sessionId = undefined) {
  const id = nextId++;
  toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + "\0");
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const blocked = [];
handlers.set("Fetch.requestPaused", (params, sessionId) => {
  const requested = params.request.url;
  if (requested.startsWith(pageOrigin + "/")) {
    send("Fetch.continueRequest", { requestId: params.requestId }, sessionId).catch(() => {});
  } else if (stubs[requested] !== undefined) {
    send(
      "Fetch.fulfillRequest",
      {
        requestId: params.requestId,
        responseCode: 200,
        responseHeaders: [
          { name: "Content-Type", value: "text/javascript; charset=utf-8" },
          { name: "Access-Control-Allow-Origin", value: "*" },
        ],
        body: Buffer.from(stubs[requested]).toString("base64"),
      },
      sessionId,
    ).catch(() => {});
  } else {
    blocked.push(requested);
    send("Fetch.failRequest", { requestId: params.requestId, errorReason: "BlockedByClient" },
         sessionId).catch(() => {});
  }
});

async function main() {
  const { targetId } = await send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
  const page = (method, params) => send(method, params, sessionId);
  const evaluate = async (expression) =>
    (await page("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true }))
      .result.value;

  await page("Fetch.enable", { patterns: [{ urlPattern: "*" }] });
  await page("Runtime.enable");
  await page("Page.enable");
  await page("Page.navigate", { url });

  // The module script has run once the stubbed getAuth was called.
  while (!(await evaluate("globalThis.__tarvexAuthReady === true"))) await sleep(50);

  const box = await evaluate(
    "JSON.stringify(document.getElementById('go').getBoundingClientRect())");
  const { x, y, width, height } = JSON.parse(box);
  const at = { x: x + width / 2, y: y + height / 2, button: "left", clickCount: 1 };
  await page("Input.dispatchMouseEvent", { type: "mouseMoved", x: at.x, y: at.y });
  await page("Input.dispatchMouseEvent", { type: "mousePressed", ...at });
  await page("Input.dispatchMouseEvent", { type: "mouseReleased", ...at });

  const settled = new Set([
    "Signed in. You can close this tab and go back to the game.",
  ]);
  let status;
  while (true) {
    status = await evaluate("document.getElementById('status').textContent");
    if (settled.has(status) || status.startsWith("Sign-in did not finish: ")) break;
    await sleep(50);
  }
  const button = JSON.parse(await evaluate(`JSON.stringify({
      shown: getComputedStyle(document.getElementById('go')).display !== 'none',
      disabled: document.getElementById('go').disabled })`));
  if (screenshot) {
    const shot = await page("Page.captureScreenshot", { format: "png" });
    writeFileSync(screenshot, Buffer.from(shot.data, "base64"));
  }
  const config = await evaluate("JSON.stringify(globalThis.__tarvexConfig ?? null)");
  console.log(JSON.stringify({
    status,
    buttonShown: button.shown,
    buttonDisabled: button.disabled,
    config: JSON.parse(config),
    blocked,
  }));
  finish(0);
}

main().catch((e) => finish(1, `sign-in page drive failed: ${e.message}`));
