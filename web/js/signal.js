// The WebSocket to desktop-host. The page trades the token from its link for a
// session cookie (POST /session), which the socket then presents; the cookie is
// HttpOnly and good for this run of the host only, so a reload gets back in
// without the token. A refused socket closes without ever opening.

export class Signal {
  // events: {open(), message(object), closed({everOpened, byeReason}), exchanged()}
  // token: the link's token still to be traded, or null to rely on the cookie.
  constructor(url, events, { token = null, sessionUrl = '/session' } = {}) {
    this.url = url;
    this.events = events;
    this.token = token;
    this.sessionUrl = sessionUrl;
    this.ws = null;
    this.opened = false;
    this.bye = null;
  }

  async connect() {
    this.opened = false;
    this.bye = null;
    if (this.token && !(await this.exchange())) {
      this.events.closed({ everOpened: false, byeReason: null });
      return;
    }
    const ws = new WebSocket(this.url);
    this.ws = ws;
    ws.onopen = () => {
      if (ws !== this.ws) return;
      this.opened = true;
      this.events.open();
    };
    ws.onmessage = (e) => {
      if (ws !== this.ws || typeof e.data !== 'string') return;
      let message;
      try {
        message = JSON.parse(e.data);
      } catch {
        return;
      }
      if (!message || typeof message !== 'object' || Array.isArray(message)) return;
      if (message.type === 'bye') this.bye = typeof message.reason === 'string' ? message.reason : 'bye';
      this.events.message(message);
    };
    ws.onclose = () => {
      if (ws !== this.ws) return;
      this.ws = null;
      this.events.closed({ everOpened: this.opened, byeReason: this.bye });
    };
  }

  // Trades the token for the session cookie; false when refused or unreachable.
  async exchange() {
    try {
      const response = await fetch(this.sessionUrl, {
        method: 'POST',
        headers: { Authorization: `Bearer ${this.token}` },
        credentials: 'same-origin',
        cache: 'no-store',
      });
      if (!response.ok) return false;
    } catch {
      return false;
    }
    this.token = null;
    this.events.exchanged?.();
    return true;
  }

  send(message) {
    if (this.ws && this.ws.readyState === WebSocket.OPEN) this.ws.send(JSON.stringify(message));
  }

  get isOpen() {
    return !!this.ws && this.ws.readyState === WebSocket.OPEN;
  }
}

// The token comes from the page's fragment ("#token=…"), which browsers never
// send to a server or put in a Referer.
export function tokenFrom(hash) {
  const params = new URLSearchParams(String(hash || '').replace(/^#/, ''));
  const token = params.get('token');
  return token && /^[A-Za-z0-9_-]{1,256}$/.test(token) ? token : null;
}

// The socket's address; with a token, one that presents it (for clients without the cookie).
export function socketUrl(location, token = null) {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  const query = token ? `?token=${encodeURIComponent(token)}` : '';
  return `${scheme}://${location.host}/ws${query}`;
}

// The page's address without the token, to replace it in the address bar and history.
export function addressWithoutToken(href) {
  const url = new URL(href);
  const params = new URLSearchParams(url.hash.replace(/^#/, ''));
  params.delete('token');
  const rest = params.toString();
  url.hash = rest ? `#${rest}` : '';
  return url.href.replace(/#$/, '');
}
