'use strict';

// Shows what the service worker knows, as plain text only.
function show(status) {
  const state = document.getElementById('state');
  if (!status) {
    state.textContent = '扩展后台没有响应';
    state.className = 'disconnected';
    return;
  }
  state.textContent = status.connected ? '已连接 Quillon' : '未连接 Quillon（请确认 Quillon 正在运行）';
  state.className = status.connected ? 'connected' : 'disconnected';
  document.getElementById('version').textContent =
    '扩展版本 ' + status.version + (status.appVersion ? '，Quillon ' + status.appVersion : '');
  document.getElementById('note').textContent = status.note || '';
}

chrome.runtime.sendMessage({ type: 'popup.status' }).then(show, () => show(null));
