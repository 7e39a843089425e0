// Which addresses the extension opens for the application: complete http and https addresses without credentials
// whose host is neither local, private nor reserved. The application checks the same rules before it asks; this is
// the second line, for a request that did not come through that check.
(function (scope) {
  'use strict';

  const TEXTS = {
    invalid_url: '网址格式无效；请输入完整的 http/https 网址',
    unsupported_scheme: '仅支持完整的 http/https 网址',
    embedded_credentials: '网址不能内嵌用户名或密码',
    private_or_special_host: '默认禁止 localhost、局域网、本机及保留地址',
  };
  const SPECIAL_NAMES = ['localhost', 'localhost.localdomain', 'ip6-localhost', 'broadcasthost', 'home.arpa'];
  const SPECIAL_SUFFIXES = ['.localhost', '.local', '.localdomain', '.internal', '.lan', '.home.arpa'];

  function blockedIPv4(a, b, c) {
    return a === 0 || a === 10 || (a === 100 && b >= 64 && b <= 127) || a === 127 || (a === 169 && b === 254) ||
      (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 0 && (c === 0 || c === 2)) ||
      (a === 192 && b === 88 && c === 99) || (a === 192 && b === 168) || (a === 198 && (b === 18 || b === 19)) ||
      (a === 198 && b === 51 && c === 100) || (a === 203 && b === 0 && c === 113) || a >= 224;
  }

  // The URL parser has already written IPv4 hosts as four decimal numbers, whatever form was typed.
  function parseIPv4(host) {
    const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
    if (!m) return null;
    const bytes = m.slice(1).map(Number);
    return bytes.every((n) => n <= 255) ? bytes : null;
  }

  // Sixteen bytes of an IPv6 address in the parser's form (lower case, "::" at most once, no brackets).
  function parseIPv6(host) {
    if (!host.includes(':')) return null;
    let text = host;
    const tail = /(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(text);
    if (tail) {
      const v4 = tail.slice(1).map(Number);
      text = text.slice(0, tail.index) + ((v4[0] << 8) | v4[1]).toString(16) + ':' + ((v4[2] << 8) | v4[3]).toString(16);
    }
    const halves = text.split('::');
    if (halves.length > 2) return null;
    const head = halves[0] ? halves[0].split(':') : [];
    const rest = halves.length === 2 && halves[1] ? halves[1].split(':') : [];
    const missing = 8 - head.length - rest.length;
    if ((halves.length === 1 && missing !== 0) || missing < 0) return null;
    const groups = head.concat(new Array(halves.length === 2 ? missing : 0).fill('0'), rest);
    const bytes = [];
    for (const group of groups) {
      if (!/^[0-9a-f]{1,4}$/.test(group)) return null;
      const value = parseInt(group, 16);
      bytes.push(value >> 8, value & 0xff);
    }
    return bytes.length === 16 ? bytes : null;
  }

  function zero(bytes, from, to) {
    for (let i = from; i <= to; i++) if (bytes[i] !== 0) return false;
    return true;
  }

  function blockedIPv6(b) {
    if (zero(b, 0, 15)) return true;
    if (zero(b, 0, 14) && b[15] === 1) return true;
    if (b[0] === 0xfc || b[0] === 0xfd || b[0] === 0xff) return true;
    if (b[0] === 0xfe && b[1] >= 0x80) return true;
    if (zero(b, 0, 11) || (zero(b, 0, 9) && b[10] === 0xff && b[11] === 0xff)) return blockedIPv4(b[12], b[13], b[14]);
    const nat64 = b[0] === 0x00 && b[1] === 0x64 && b[2] === 0xff && b[3] === 0x9b;
    if (nat64 && (zero(b, 4, 11) || (b[4] === 0 && b[5] === 1 && zero(b, 6, 11)))) return blockedIPv4(b[12], b[13], b[14]);
    if (b[0] === 0x20 && b[1] === 0x02) return blockedIPv4(b[2], b[3], b[4]);
    if (b[0] === 0x20 && b[1] === 0x01 && b[2] === 0x0d && b[3] === 0xb8) return true;
    if (b[0] === 0x01 && zero(b, 1, 7)) return true;
    if (b[0] === 0x20 && b[1] === 0x01 && b[2] === 0 && b[3] === 2 && b[4] === 0 && b[5] === 0) return true;
    const block = b[2] * 256 + b[3];
    return b[0] === 0x20 && b[1] === 0x01 && block >= 0x10 && block <= 0x2f;
  }

  function isBlockedHost(host) {
    let name = host.toLowerCase();
    if (name.startsWith('[') && name.endsWith(']')) name = name.slice(1, -1);
    while (name.endsWith('.')) name = name.slice(0, -1);
    if (!name) return true;
    if (SPECIAL_NAMES.includes(name) || SPECIAL_SUFFIXES.some((suffix) => name.endsWith(suffix))) return true;
    const v4 = parseIPv4(name);
    if (v4) return blockedIPv4(v4[0], v4[1], v4[2]);
    const v6 = parseIPv6(name);
    if (v6) return blockedIPv6(v6);
    return false;
  }

  function refuse(code) {
    return { ok: false, code, message: TEXTS[code] };
  }

  // {ok: true, url} with the address as the parser wrote it (lower-case scheme and host, no trailing dot), or
  // {ok: false, code, message}.
  function check(text) {
    if (typeof text !== 'string' || !text.trim()) return refuse('invalid_url');
    const trimmed = text.trim();
    if (!/^[A-Za-z][A-Za-z0-9+.-]*:/.test(trimmed)) return refuse('invalid_url');
    let url;
    try {
      url = new URL(trimmed);
    } catch (e) {
      return refuse('invalid_url');
    }
    if (!url.hostname) return refuse('invalid_url');
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return refuse('unsupported_scheme');
    if (url.username || url.password) return refuse('embedded_credentials');
    if (isBlockedHost(url.hostname)) return refuse('private_or_special_host');
    while (url.hostname.endsWith('.')) url.hostname = url.hostname.slice(0, -1);
    return { ok: true, url: url.href };
  }

  scope.QuillonURLPolicy = { check, isBlockedHost };
})(typeof self !== 'undefined' ? self : globalThis);
