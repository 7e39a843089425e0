// The companion extension's service worker: it keeps a native-messaging port to the Quillon application and drives
// one tab per agent task through the debugger protocol, answering each request of the application exactly once.
'use strict';

importScripts('url_policy.js');

const HOST_NAME = 'cn.torvek.quillon3.browser';
const PROTOCOL_VERSION = 1;
const FIRST_RETRY_MS = 500;
const LAST_RETRY_MS = 30000;
const RECONNECT_ALARM = 'quillon-reconnect';
const DEBUGGER_VERSION = '1.3';
const SNAPSHOT_LIMIT = 300;
// The application accepts frames of at most 512 KiB; a screenshot stays well below.
const SCREENSHOT_BUDGET = 380000;

let port = null;
let retryMs = FIRST_RETRY_MS;
let retryTimer = null;
const status = { connected: false, appVersion: null, note: null };

// taskId -> {sessionId, tabId, attached, snapshotId, generation}
const sessions = new Map();
// request id -> {cancelled}
const running = new Map();
let generationCounter = 0;

class CommandError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

function sessionClosed() {
  return new CommandError('session_closed', '浏览器会话已结束');
}

// ---- connection ----

async function clientId() {
  const stored = await chrome.storage.local.get('clientId');
  if (typeof stored.clientId === 'string' && stored.clientId) return stored.clientId;
  const id = crypto.randomUUID();
  await chrome.storage.local.set({ clientId: id });
  return id;
}

function post(message) {
  if (!port) return;
  try {
    port.postMessage(message);
  } catch (e) {
    // The port closed under us; onDisconnect follows.
  }
}

function scheduleReconnect() {
  if (retryTimer !== null) return;
  const delay = retryMs;
  retryMs = Math.min(retryMs * 2, LAST_RETRY_MS);
  retryTimer = setTimeout(() => {
    retryTimer = null;
    connect();
  }, delay);
}

function connect() {
  if (port) return;
  if (retryTimer !== null) {
    clearTimeout(retryTimer);
    retryTimer = null;
  }
  let opened;
  try {
    opened = chrome.runtime.connectNative(HOST_NAME);
  } catch (e) {
    status.note = String(e && e.message ? e.message : e);
    scheduleReconnect();
    return;
  }
  port = opened;
  opened.onMessage.addListener(onMessage);
  opened.onDisconnect.addListener(() => {
    if (port !== opened) return;
    const error = chrome.runtime.lastError;
    port = null;
    status.connected = false;
    status.note = error && error.message ? error.message : '与 Quillon 的连接已断开';
    // The application forgets the sessions of a lost connection; their tabs go with them.
    for (const taskId of Array.from(sessions.keys())) finalizeSession(taskId);
    scheduleReconnect();
  });
  clientId().then((id) => {
    post({ type: 'hello', protocolVersion: PROTOCOL_VERSION, clientId: id, extensionVersion: chrome.runtime.getManifest().version });
  });
}

function onMessage(message) {
  if (!message || typeof message !== 'object') return;
  if (message.type === 'welcome') {
    if (message.ok === true) {
      status.connected = true;
      status.appVersion = typeof message.appVersion === 'string' ? message.appVersion : null;
      status.note = null;
      retryMs = FIRST_RETRY_MS;
    } else {
      status.connected = false;
      status.note = 'Quillon 与扩展的协议版本不一致，请更新';
    }
    return;
  }
  if (message.type === 'cancel') {
    const entry = running.get(message.id);
    if (entry) entry.cancelled = true;
    return;
  }
  if (message.type === 'request' && typeof message.id === 'string') handleRequest(message);
}

async function handleRequest(request) {
  const entry = { cancelled: false };
  running.set(request.id, entry);
  let response;
  try {
    const result = await runCommand(request, entry);
    response = { type: 'response', id: request.id, ok: true, result: result === undefined ? {} : result };
  } catch (e) {
    const code = e instanceof CommandError ? e.code : 'extension_error';
    const text = e && e.message ? e.message : String(e);
    response = { type: 'response', id: request.id, ok: false, error: { code, message: text || '浏览器扩展执行失败' } };
  } finally {
    running.delete(request.id);
  }
  post(response);
}

function sendEvent(name, fields) {
  post(Object.assign({ type: 'event', name }, fields));
}

// ---- sessions and tabs ----

function sessionFor(request) {
  const session = sessions.get(request.taskId);
  if (!session || session.sessionId !== request.sessionId) throw sessionClosed();
  return session;
}

async function finalizeSession(taskId) {
  const session = sessions.get(taskId);
  if (!session) return;
  sessions.delete(taskId);
  if (session.tabId === null) return;
  if (session.attached) {
    session.attached = false;
    await chrome.debugger.detach({ tabId: session.tabId }).catch(() => {});
  }
  await chrome.tabs.remove(session.tabId).catch(() => {});
}

async function attach(session) {
  if (session.tabId === null) throw new CommandError('no_tab', '任务还没有打开网页，请先 browser_open');
  if (session.attached) return;
  try {
    await chrome.debugger.attach({ tabId: session.tabId }, DEBUGGER_VERSION);
  } catch (e) {
    // Attached already by an earlier life of this worker: that attachment serves as well.
    if (!/already attached/i.test(String(e && e.message))) throw new CommandError('debugger_failed', '无法接管标签页：' + (e && e.message));
  }
  session.attached = true;
}

function cdp(session, method, params) {
  return chrome.debugger.sendCommand({ tabId: session.tabId }, method, params || {});
}

async function tabOf(session) {
  if (session.tabId === null) throw new CommandError('no_tab', '任务还没有打开网页，请先 browser_open');
  try {
    return await chrome.tabs.get(session.tabId);
  } catch (e) {
    sessions.delete(sessionKey(session));
    throw sessionClosed();
  }
}

function sessionKey(session) {
  for (const [taskId, value] of sessions) if (value === session) return taskId;
  return null;
}

// Runs a function in the page and returns its JSON value.
async function evaluate(session, fn, args) {
  await attach(session);
  const expression = '(' + fn.toString() + ')(...' + JSON.stringify(args || []) + ')';
  const reply = await cdp(session, 'Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true, userGesture: true });
  if (reply.exceptionDetails) {
    const text = reply.exceptionDetails.exception && reply.exceptionDetails.exception.description;
    throw new CommandError('page_error', '网页脚本出错：' + (text || reply.exceptionDetails.text));
  }
  return reply.result ? reply.result.value : undefined;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function waitForLoad(session, timeoutMs, entry) {
  const deadline = Date.now() + Math.max(0, timeoutMs);
  for (;;) {
    if (entry.cancelled) throw new CommandError('cancelled', '操作已取消');
    const tab = await tabOf(session);
    if (tab.status === 'complete') return tab;
    if (Date.now() >= deadline) return tab;
    await sleep(100);
  }
}

// ---- commands ----

async function runCommand(request, entry) {
  const params = request.params && typeof request.params === 'object' ? request.params : {};
  switch (request.cmd) {
  case 'session.begin': {
    const earlier = sessions.get(request.taskId);
    if (earlier && earlier.sessionId !== request.sessionId) await finalizeSession(request.taskId);
    if (!sessions.has(request.taskId))
      sessions.set(request.taskId, { sessionId: request.sessionId, tabId: null, attached: false, snapshotId: null, generation: 0 });
    return {};
  }
  case 'session.finalize': {
    const session = sessions.get(request.taskId);
    if (session && session.sessionId === request.sessionId) await finalizeSession(request.taskId);
    return {};
  }
  case 'status': {
    const session = sessionFor(request);
    if (session.tabId === null) return {};
    const tab = await tabOf(session);
    return { url: tab.url || tab.pendingUrl || '', title: tab.title || '' };
  }
  case 'open':
    return open(sessionFor(request), params, entry);
  case 'read':
    return read(sessionFor(request), params);
  case 'snapshot':
    return snapshot(sessionFor(request), params);
  case 'act':
    return act(sessionFor(request), params);
  case 'screenshot':
    return screenshot(sessionFor(request));
  case 'wait': {
    const session = sessionFor(request);
    const timeoutMs = Number.isFinite(params.timeoutMs) ? params.timeoutMs : 10000;
    const tab = await waitForLoad(session, timeoutMs, entry);
    return { url: tab.url || '', status: tab.status || '' };
  }
  case 'upload':
    return upload(sessionFor(request), params);
  case 'handoff':
    return handoff(request);
  default:
    throw new CommandError('unknown_command', '扩展不认识这个命令：' + String(request.cmd));
  }
}

async function open(session, params, entry) {
  const checked = self.QuillonURLPolicy.check(params.url);
  if (!checked.ok) throw new CommandError('invalid_url', '不允许打开这个网址：' + checked.message);
  if (session.tabId === null) {
    const tab = await chrome.tabs.create({ url: checked.url, active: true });
    session.tabId = tab.id;
  } else {
    await tabOf(session);
    await chrome.tabs.update(session.tabId, { url: checked.url });
    await sleep(50);
  }
  session.snapshotId = null;
  await attach(session);
  const tab = await waitForLoad(session, 25000, entry);
  return { url: tab.url || checked.url, title: tab.title || '' };
}

async function read(session, params) {
  const maxChars = Number.isFinite(params.maxChars) && params.maxChars > 0 ? Math.floor(params.maxChars) : 12000;
  return evaluate(session, (limit) => {
    const body = document.body ? document.body.innerText || '' : '';
    const chars = Array.from(body);
    return { title: document.title || '', url: location.href, text: chars.slice(0, limit).join(''), truncated: chars.length > limit };
  }, [maxChars]);
}

async function snapshot(session, params) {
  const filter = typeof params.filter === 'string' ? params.filter : '';
  const snapshotId = crypto.randomUUID();
  const generation = ++generationCounter;
  const reply = await evaluate(session, (id, filterText, limit) => {
    const selector = 'a[href], button, input, select, textarea, summary, [role=button], [role=link], [role=checkbox], ' +
      '[role=textbox], [role=combobox], [role=tab], [role=menuitem], [contenteditable=""], [contenteditable=true]';
    for (const old of document.querySelectorAll('[data-quillon-ref]')) old.removeAttribute('data-quillon-ref');
    const visible = (el) => {
      if (el.type === 'file') return true;
      const rect = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      return rect.width > 0 && rect.height > 0 && style.visibility !== 'hidden' && style.display !== 'none';
    };
    const roleOf = (el) => {
      const explicit = el.getAttribute('role');
      if (explicit) return explicit;
      const tag = el.tagName.toLowerCase();
      if (tag === 'a') return 'link';
      if (tag === 'button' || tag === 'summary') return 'button';
      if (tag === 'select') return 'combobox';
      if (tag === 'textarea') return 'textbox';
      if (tag === 'input') {
        const type = (el.type || 'text').toLowerCase();
        if (type === 'checkbox' || type === 'radio') return type;
        if (['button', 'submit', 'reset', 'image'].includes(type)) return 'button';
        if (type === 'file') return 'input';
        return 'textbox';
      }
      if (el.isContentEditable) return 'textbox';
      return tag;
    };
    const clean = (text) => (text || '').replace(/\s+/g, ' ').trim().slice(0, 80);
    const nameOf = (el) => {
      const labelled = el.getAttribute('aria-labelledby');
      if (labelled) {
        const text = labelled.split(/\s+/).map((part) => document.getElementById(part)).filter(Boolean).map((node) => node.innerText).join(' ');
        if (clean(text)) return clean(text);
      }
      const candidates = [el.getAttribute('aria-label')];
      if (el.labels && el.labels.length) candidates.push(Array.from(el.labels).map((label) => label.innerText).join(' '));
      candidates.push(el.getAttribute('placeholder'));
      if (!['INPUT', 'SELECT', 'TEXTAREA'].includes(el.tagName)) candidates.push(el.innerText);
      if (el.tagName === 'INPUT' && ['button', 'submit', 'reset'].includes(el.type)) candidates.push(el.value);
      candidates.push(el.getAttribute('title'), el.getAttribute('alt'), el.getAttribute('name'));
      for (const candidate of candidates) if (clean(candidate)) return clean(candidate);
      return '';
    };
    const wanted = filterText.toLowerCase();
    const elements = [];
    let truncated = false;
    let counter = 0;
    for (const el of document.querySelectorAll(selector)) {
      if (!visible(el)) continue;
      const name = nameOf(el);
      if (wanted && !name.toLowerCase().includes(wanted)) continue;
      if (elements.length >= limit) {
        truncated = true;
        break;
      }
      const ref = 'n' + (++counter);
      el.setAttribute('data-quillon-ref', ref);
      const entry = { ref, role: roleOf(el) };
      const tag = el.tagName.toLowerCase();
      if (tag === 'input') entry.type = (el.type || 'text').toLowerCase();
      else if (tag === 'button') entry.type = (el.getAttribute('type') || 'submit').toLowerCase();
      if (name) entry.name = name;
      const isField = tag === 'textarea' || tag === 'select' || (tag === 'input' && !['checkbox', 'radio', 'button', 'submit', 'reset', 'image', 'file'].includes(entry.type));
      // A password is never shown, not even to the agent.
      if (isField && entry.type !== 'password') entry.value = String(el.value || '').slice(0, 200);
      if (tag === 'input' && (entry.type === 'checkbox' || entry.type === 'radio')) entry.checked = !!el.checked;
      if (el.disabled) entry.disabled = true;
      if (tag === 'a' && el.href) entry.href = el.href;
      elements.push(entry);
    }
    window.__quillonSnapshot = id;
    return { title: document.title || '', url: location.href, elements, truncated };
  }, [snapshotId, filter, SNAPSHOT_LIMIT]);
  session.snapshotId = snapshotId;
  session.generation = generation;
  return Object.assign({ snapshotId, generation }, reply);
}

// The element of the current snapshot, or a refusal when the snapshot is no longer the page's.
async function checkedTarget(session, params) {
  if (!session.snapshotId || params.snapshotId !== session.snapshotId || params.generation !== session.generation)
    throw new CommandError('stale_snapshot', '元素引用已过期，请重新 browser_snapshot');
  const found = await evaluate(session, (id, ref) => {
    if (window.__quillonSnapshot !== id) return { stale: true };
    const el = document.querySelector('[data-quillon-ref="' + CSS.escape(ref) + '"]');
    if (!el) return { missing: true };
    return { tag: el.tagName.toLowerCase(), type: (el.type || '').toLowerCase() };
  }, [params.snapshotId, String(params.ref || '')]);
  if (found.stale) throw new CommandError('stale_snapshot', '页面已经变化，请重新 browser_snapshot');
  if (found.missing) throw new CommandError('element_not_found', '找不到这个元素引用：' + String(params.ref));
  return found;
}

const KEYS = {
  enter: { key: 'Enter', code: 'Enter', keyCode: 13, text: '\r' },
  tab: { key: 'Tab', code: 'Tab', keyCode: 9 },
  escape: { key: 'Escape', code: 'Escape', keyCode: 27 },
  esc: { key: 'Escape', code: 'Escape', keyCode: 27 },
  up: { key: 'ArrowUp', code: 'ArrowUp', keyCode: 38 },
  down: { key: 'ArrowDown', code: 'ArrowDown', keyCode: 40 },
  left: { key: 'ArrowLeft', code: 'ArrowLeft', keyCode: 37 },
  right: { key: 'ArrowRight', code: 'ArrowRight', keyCode: 39 },
};
KEYS.arrowup = KEYS.up;
KEYS.arrowdown = KEYS.down;
KEYS.arrowleft = KEYS.left;
KEYS.arrowright = KEYS.right;
KEYS.return = KEYS.enter;

async function act(session, params) {
  const target = await checkedTarget(session, params);
  const ref = String(params.ref);
  const value = typeof params.value === 'string' ? params.value : '';
  const action = String(params.action || '');
  switch (action) {
  case 'fill':
    if (target.type === 'password') throw new CommandError('password_field', '不允许自动填写密码框，请用 browser_handoff 交给用户');
    return evaluate(session, (r, text) => {
      const el = document.querySelector('[data-quillon-ref="' + CSS.escape(r) + '"]');
      el.focus();
      if (el.isContentEditable) {
        el.textContent = text;
      } else {
        const proto = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
        const setter = Object.getOwnPropertyDescriptor(proto, 'value').set;
        setter.call(el, text);
      }
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
      return {};
    }, [ref, value]);
  case 'select':
    return evaluate(session, (r, text) => {
      const el = document.querySelector('[data-quillon-ref="' + CSS.escape(r) + '"]');
      if (el.tagName !== 'SELECT') throw new Error('不是下拉框');
      const option = Array.from(el.options).find((o) => o.value === text) || Array.from(el.options).find((o) => o.text.trim() === text.trim());
      if (!option) throw new Error('下拉框里没有这个选项：' + text);
      el.value = option.value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
      return {};
    }, [ref, value]);
  case 'check':
    return evaluate(session, (r, text) => {
      const el = document.querySelector('[data-quillon-ref="' + CSS.escape(r) + '"]');
      const wanted = !/^(false|0|off|no|uncheck)$/i.test(text.trim());
      if (!!el.checked !== wanted) el.click();
      return { checked: !!el.checked };
    }, [ref, value]);
  case 'focus':
    return evaluate(session, (r) => {
      document.querySelector('[data-quillon-ref="' + CSS.escape(r) + '"]').focus();
      return {};
    }, [ref]);
  case 'scroll':
    return evaluate(session, (r, direction) => {
      const steps = { up: [0, -0.8], down: [0, 0.8], left: [-0.8, 0], right: [0.8, 0] };
      const d = direction.trim().toLowerCase();
      if (steps[d]) window.scrollBy(steps[d][0] * innerWidth, steps[d][1] * innerHeight);
      else if (d === 'top') window.scrollTo(0, 0);
      else if (d === 'bottom') window.scrollTo(0, document.documentElement.scrollHeight);
      else document.querySelector('[data-quillon-ref="' + CSS.escape(r) + '"]').scrollIntoView({ block: 'center' });
      return {};
    }, [ref, value]);
  case 'click': {
    const point = await evaluate(session, (r) => {
      const el = document.querySelector('[data-quillon-ref="' + CSS.escape(r) + '"]');
      el.scrollIntoView({ block: 'center', inline: 'center' });
      const rect = el.getBoundingClientRect();
      return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
    }, [ref]);
    const base = { x: point.x, y: point.y, button: 'left', clickCount: 1 };
    await cdp(session, 'Input.dispatchMouseEvent', { type: 'mouseMoved', x: point.x, y: point.y });
    await cdp(session, 'Input.dispatchMouseEvent', Object.assign({ type: 'mousePressed' }, base));
    await cdp(session, 'Input.dispatchMouseEvent', Object.assign({ type: 'mouseReleased' }, base));
    return {};
  }
  case 'key': {
    const key = KEYS[(value || 'enter').trim().toLowerCase()];
    if (!key) throw new CommandError('unknown_key', '不支持的按键：' + value);
    await evaluate(session, (r) => {
      document.querySelector('[data-quillon-ref="' + CSS.escape(r) + '"]').focus();
      return {};
    }, [ref]);
    const common = { key: key.key, code: key.code, windowsVirtualKeyCode: key.keyCode, nativeVirtualKeyCode: key.keyCode };
    await cdp(session, 'Input.dispatchKeyEvent', Object.assign({ type: key.text ? 'keyDown' : 'rawKeyDown', text: key.text }, common));
    await cdp(session, 'Input.dispatchKeyEvent', Object.assign({ type: 'keyUp' }, common));
    return {};
  }
  default:
    throw new CommandError('unknown_action', '不支持的操作：' + action);
  }
}

async function screenshot(session) {
  await attach(session);
  const tab = await tabOf(session);
  const metrics = await cdp(session, 'Page.getLayoutMetrics');
  const viewport = metrics.cssVisualViewport || metrics.visualViewport || {};
  const width = Math.round(viewport.clientWidth || 0);
  const height = Math.round(viewport.clientHeight || 0);
  let data = '';
  for (const [quality, scale] of [[70, 1], [50, 0.75], [40, 0.5], [30, 0.35]]) {
    const params = { format: 'jpeg', quality };
    if (scale < 1 && width && height) params.clip = { x: viewport.pageX || 0, y: viewport.pageY || 0, width, height, scale };
    data = (await cdp(session, 'Page.captureScreenshot', params)).data || '';
    if (data.length <= SCREENSHOT_BUDGET) break;
  }
  if (data.length > SCREENSHOT_BUDGET) throw new CommandError('screenshot_too_large', '截图太大，无法传回');
  return { data, width, height, title: tab.title || '', url: tab.url || '' };
}

async function upload(session, params) {
  const target = await checkedTarget(session, params);
  if (target.tag !== 'input' || target.type !== 'file') throw new CommandError('not_file_input', '这个元素不是文件上传框');
  if (typeof params.path !== 'string' || !params.path) throw new CommandError('bad_params', '缺少文件路径');
  const found = await cdp(session, 'Runtime.evaluate', {
    expression: 'document.querySelector(' + JSON.stringify('[data-quillon-ref="' + String(params.ref) + '"]') + ')',
  });
  if (!found.result || !found.result.objectId) throw new CommandError('element_not_found', '找不到这个元素引用：' + String(params.ref));
  await cdp(session, 'DOM.setFileInputFiles', { files: [params.path], objectId: found.result.objectId });
  return {};
}

async function handoff(request) {
  const session = sessionFor(request);
  sessions.delete(request.taskId);
  if (session.tabId === null) return {};
  if (session.attached) await chrome.debugger.detach({ tabId: session.tabId }).catch(() => {});
  const tab = await chrome.tabs.update(session.tabId, { active: true }).catch(() => null);
  if (tab) await chrome.windows.update(tab.windowId, { focused: true }).catch(() => {});
  return {};
}

// ---- browser events ----

chrome.tabs.onRemoved.addListener((tabId) => {
  for (const [taskId, session] of sessions) {
    if (session.tabId !== tabId) continue;
    sessions.delete(taskId);
    sendEvent('session.closed', { taskId, reason: 'tab_closed' });
  }
});

chrome.debugger.onDetach.addListener((source, reason) => {
  for (const session of sessions.values()) {
    if (session.tabId !== source.tabId || !session.attached) continue;
    session.attached = false;
    sendEvent('debugger.detached', { message: '浏览器调试连接已断开（' + reason + '），下一步操作会重新接管' });
  }
});

chrome.runtime.onMessage.addListener((message, sender, reply) => {
  if (message && message.type === 'popup.status') {
    reply({ connected: status.connected, appVersion: status.appVersion, note: status.note, version: chrome.runtime.getManifest().version, sessions: sessions.size });
  }
  return false;
});

// An idle worker is stopped while no port is open; the alarm wakes it to try again.
chrome.alarms.create(RECONNECT_ALARM, { periodInMinutes: 1 });
chrome.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === RECONNECT_ALARM) connect();
});
chrome.runtime.onStartup.addListener(connect);
chrome.runtime.onInstalled.addListener(connect);
connect();
