// The WebSocket to desktop-host. Only a socket that presents the page's token
// is let in; a refused socket closes without ever opening.

export class Signal {
  // events: {open(), message(object), closed({everOpened, byeReason})}
  constructor(url, events) {
    this.url = url;
    this.events = events;
    this.ws = null;
    this.opened = false;
    this.bye = null;
  }

  connect() {
    this.opened = false;
    this.bye = null;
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

export function socketUrl(location, token) {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  return `${scheme}://${location.host}/ws?token=${encodeURIComponent(token)}`;
}
