// The viewer page: wires the host socket, the peer connection, input capture,
// the drawn pointer, the stats overlay and the toolbar together.

import { ClipboardShare } from './clipboard.js';
import { CursorModel } from './cursor.js';
import { FullScreen } from './fullscreen.js';
import { contentRect, pointerBox } from './geometry.js';
import { baseName, fetchCopied, sendFile } from './files.js';
import { InputCapture } from './input.js';
import { monitorChoices, monitorMessage } from './monitors.js';
import { Peer } from './peer.js';
import { BROWSERS_THAT_WORK, PictureWatch } from './picture.js';
import { Screen } from './screen.js';
import { PingClock } from './ping.js';
import { QUALITIES, describeReport, guardMessage, helloMessage, qualityOrAuto, readOffer } from './protocol.js';
import { Reconnector, unmendable } from './reconnect.js';
import { Signal, addressWithoutToken, socketUrl, tokenFrom } from './signal.js';
import { describe, digest } from './stats.js';
import { debounce, fitMessage, viewportMessage } from './viewport.js';

const $ = (id) => document.getElementById(id);
const timers = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h) };

// Preferences worth keeping across visits; never anything secret.
const prefs = {
  quality: qualityOrAuto(localStorage.getItem('vorn.quality')),
  sound: localStorage.getItem('vorn.sound') !== 'off',
  fit: localStorage.getItem('vorn.fit') === 'on',
  stats: localStorage.getItem('vorn.stats') !== 'off',
  clip: localStorage.getItem('vorn.clip') === 'on',
};
const savePref = (key, value) => {
  try {
    localStorage.setItem(`vorn.${key}`, value);
  } catch {
    // Storage may be off; the preference then lasts for this page only.
  }
};

const video = $('video');
const pointer = $('pointer');
const stage = $('stage');
// The picture is drawn on a canvas above the video element, so no browser
// control over the video (Firefox's Picture-in-Picture toggle) takes clicks
// meant for the remote machine.
const screen = new Screen(video, $('screen'));
const picture = new PictureWatch();

const state = {
  session: null,
  features: {},
  audioAgreed: false,
  gestured: false,
  fitted: null,  // {id, w, h} of the fitted display
  modes: null,   // the last "modes" report
  channels: { input: null, aux: null, move: null },
  reconnects: 0,
  offers: 0,            // offers answered in this session
  peerConnections: 0,   // peer connections built in this session
};

function setStatus(text, phase) {
  $('status-text').textContent = text;
  if (phase) document.body.dataset.state = phase;
}

function notice(text) {
  const n = $('notice');
  n.textContent = text || '';
  n.hidden = !text;
}

let flashTimer = null;
function flash(text) {
  if (!text) return;
  $('status-text').textContent = text;
  clearTimeout(flashTimer);
  flashTimer = setTimeout(() => showPhase(), 5000);
}

function showPhase() {
  const phase = document.body.dataset.state;
  const texts = {
    waiting: 'Connected, waiting for the picture…',
    connecting: 'Connecting…',
    streaming: 'Live',
    reconnecting: 'Reconnecting…',
  };
  const said = picture.status(performance.now(), lastDigest?.codec);
  if (said && said.phase === phase) texts[phase] = said.text;
  if (texts[phase]) $('status-text').textContent = texts[phase];
}

// ---- host socket -------------------------------------------------------

// With a token the page trades it for a session cookie and then drops it from
// the address bar; without one (a reload) the cookie alone may let it in.
const token = tokenFrom(location.hash);
const signal = new Signal(socketUrl(location), {
  open: onSocketOpen,
  message: onHostMessage,
  closed: onSocketClosed,
  exchanged: () => history.replaceState(history.state, '', addressWithoutToken(location.href)),
}, { token });

const cursor = new CursorModel();
const ping = new PingClock(() => performance.now());
const pingWaiters = new Map();  // counter → resolve(round trip), for vornViewer.ping

const peer = new Peer({
  signal: (m) => signal?.send(m),
  track: onTrack,
  channel: onChannel,
  state: onIceState,
  replaced: () => {
    state.channels = { input: null, aux: null, move: null };
    state.peerConnections += 1;
    picture.reset();
  },
  video: (accepted, offered) => {
    if (accepted) {
      picture.videoAccepted();
    } else {
      // Every new offer would list the same formats: no rebuild mends this.
      picture.videoRejected(offered);
      reconnector.giveUp();
    }
    showPicture();
  },
  error: (text) => {
    // The browser refused the host's offer: a new one would be the same.
    reconnector.giveUp();
    setStatus('Failed', 'failed');
    notice(`${text}. Open this link in ${BROWSERS_THAT_WORK}, or reload to try again.`);
  },
});

const reconnector = new Reconnector({ send: (m) => signal?.send(m), timers });

function hello() {
  const fit = prefs.fit ? fitMessage(stage.clientWidth, stage.clientHeight) : null;
  signal?.send(helloMessage({ sound: prefs.sound, quality: prefs.quality, fit }));
}

function onSocketOpen() {
  state.reconnects = 0;
  setStatus('Connected, starting a session…', 'connecting');
  hello();
}

function onSocketClosed({ everOpened, byeReason }) {
  endSession();
  if (!everOpened) {
    if (state.reconnects > 0 && state.reconnects < 5) {
      scheduleReconnect();
      return;
    }
    setStatus('Not let in', 'refused');
    notice(state.reconnects > 0
      ? 'The host cannot be reached any more. Open the link it printed again.'
      : token
        ? 'Not let in: this link\'s token is wrong or no longer valid. Open the link desktop-host printed.'
        : 'This page needs the link desktop-host printed (it ends in #token=…).');
    return;
  }
  if (byeReason === 'taken-over') {
    setStatus('Taken over', 'ended');
    notice('Another viewer took over this desktop. Reload the page to take it back.');
    return;
  }
  scheduleReconnect();
}

function scheduleReconnect() {
  state.reconnects += 1;
  setStatus('Connection to the host lost, retrying…', 'reconnecting');
  setTimeout(() => signal.connect(), Math.min(8000, 1000 * state.reconnects));
}

function onHostMessage(m) {
  switch (m.type) {
    case 'welcome':
      startSession(m);
      showMonitors(m.monitors, m.captured);
      break;
    case 'monitors':
      showMonitors(m.monitors, m.captured);
      break;
    case 'offer': {
      const offer = readOffer(m);
      if (!offer) return;
      state.features = offer.features;
      state.audioAgreed = offer.features.audio === true;
      document.body.classList.toggle('own-pointer', offer.features.cursor === true);
      reconnector.offered(offer.features);
      state.offers += 1;
      peer.offer(offer);
      break;
    }
    case 'ice':
      peer.addRemote(m);
      break;
    case 'failed':
      if (unmendable(m.message)) {
        reconnector.giveUp();
        if (picture.rejected) {
          showPicture();  // says it in the viewer's own words
          break;
        }
        setStatus('Failed', 'failed');
        notice(`The host could not set up the connection with this browser (${m.message}). ` +
          `Reload to try again, or open this link in ${BROWSERS_THAT_WORK}.`);
        break;
      }
      flash(`Host: ${typeof m.message === 'string' ? m.message : 'failed'}`);
      break;
    case 'missing':
      flash('The captured display is missing; showing the main one');
      break;
    case 'guard':
      onGuard(m.message);
      break;
    case 'protection':
      // Stays on screen until protection is back: the remote machine is open meanwhile.
      notice(m.state === 'restored' ? '' : describeReport('protection', m));
      flash(describeReport('protection', m));
      break;
    case 'display':
      onDisplay(m.message);
      break;
    case 'input-error':
      flash('The remote machine does not accept input (no permission)');
      break;
    case 'bye':
      if (m.reason === 'agent') {
        endSession();
        setStatus('The streaming agent stopped; starting again…', 'connecting');
        setTimeout(hello, 1500);
      }
      break;
    default:
      break;
  }
}

function startSession(welcome) {
  endSession();
  state.session = typeof welcome.session === 'string' ? welcome.session : null;
  document.body.dataset.session = state.session ?? '';
  peer.configure(welcome.iceServers);
  notice('');
  setStatus('Connected, waiting for the picture…', 'waiting');
  reconnector.begin();
  signal?.send({ type: 'guard', op: 'modes' });
  clip.sessionStarted();
}

function endSession() {
  // Let go of held keys and buttons while the channels are still there.
  input.setEnabled(false);
  reconnector.end();
  peer.reset();
  picture.reset();
  cursor.reset();
  state.session = null;
  state.channels = { input: null, aux: null, move: null };
  state.offers = 0;
  state.peerConnections = 0;
  drawPointer();
}

// ---- media and channels ------------------------------------------------

function onTrack(stream) {
  if (video.srcObject !== stream) video.srcObject = stream;
  applySound();
  video.play().catch(() => {});
}

function onIceState(iceState) {
  reconnector.connectionState(iceState);
  if (iceState === 'connected' || iceState === 'completed') {
    picture.setConnected(true);
    input.setEnabled(true);
    showPicture();
  } else if (iceState === 'disconnected' || iceState === 'failed') {
    picture.setConnected(false);
    setStatus('Connection lost, mending…', 'reconnecting');
  }
}

// "Live" only once a picture is decoded; until then what is awaited, or what is wrong.
function showPicture() {
  picture.update(lastDigest, video.videoWidth > 0, performance.now());
  const said = picture.status(performance.now(), lastDigest?.codec);
  if (!said) return;
  const phase = document.body.dataset.state;
  if (phase === 'failed' || phase === 'ended' || phase === 'refused') return;
  if ($('status-text').textContent !== said.text || phase !== said.phase) setStatus(said.text, said.phase);
  const n = $('notice');
  if (said.notice) {
    notice(said.notice);
    n.dataset.picture = 'on';
  } else if (n.dataset.picture === 'on') {
    notice('');
    delete n.dataset.picture;
  }
}
video.addEventListener('resize', showPicture);
video.addEventListener('loadeddata', showPicture);

function onChannel(channel) {
  const role = { 'input-v1': 'input', 'aux-v1': 'aux', 'move-v1': 'move' }[channel.label];
  if (!role) return;
  state.channels[role] = channel;
  channel.onmessage = (e) => {
    if (typeof e.data !== 'string') return;
    let message;
    try {
      message = JSON.parse(e.data);
    } catch {
      return;
    }
    onChannelMessage(message);
  };
  channel.onopen = () => {
    if (role === 'aux') sendViewport();
  };
  channel.onclose = () => {
    if (state.channels[role] === channel) state.channels[role] = null;
  };
  if (channel.readyState === 'open' && role === 'aux') sendViewport();
}

function onChannelMessage(m) {
  if (!m || typeof m !== 'object') return;
  if (m.t === 'pong') {
    const rtt = ping.pong(m);
    if (rtt === null) return;
    $('rtt').textContent = `${rtt} ms`;
    pingWaiters.get(m.c)?.(ping.exactMs);
    pingWaiters.delete(m.c);
  } else if (m.t === 'cursor' || m.t === 'cursor-image') {
    if (cursor.handle(m)) drawPointer();
  }
}

const isOpen = (c) => c && c.readyState === 'open';

function sendInput(message) {
  const { input: channel, move } = state.channels;
  const target = message.t === 'move' && isOpen(move) ? move : channel;
  if (isOpen(target)) target.send(JSON.stringify(message));
}

function sendAux(message) {
  if (isOpen(state.channels.aux)) state.channels.aux.send(JSON.stringify(message));
}

setInterval(() => {
  if (isOpen(state.channels.input)) state.channels.input.send(JSON.stringify(ping.next()));
}, 2000);

// ---- pointer -----------------------------------------------------------

function content() {
  const r = screen.element.getBoundingClientRect();
  const s = stage.getBoundingClientRect();
  return contentRect({ x: r.left - s.left, y: r.top - s.top, w: r.width, h: r.height },
    video.videoWidth, video.videoHeight);
}

function drawPointer() {
  const now = state.features.cursor === true ? cursor.current() : null;
  const box = now && content();
  if (!now || !box) {
    pointer.hidden = true;
    return;
  }
  const p = pointerBox(now, now.image, box);
  if (pointer.getAttribute('src') !== now.image.url) pointer.src = now.image.url;
  pointer.style.left = `${p.x}px`;
  pointer.style.top = `${p.y}px`;
  pointer.style.width = `${p.w}px`;
  pointer.style.height = `${p.h}px`;
  pointer.hidden = false;
}

// ---- clipboard and full screen ---------------------------------------------

let offeredText = null;
const clip = new ClipboardShare({
  send: (m) => signal?.send(m),
  clipboard: navigator.clipboard ?? {},
  hasFocus: () => document.hasFocus(),
  offer: (text) => {
    offeredText = text;
    $('clip-offer').hidden = text === null;
  },
  flash,
  timers,
});
clip.on = prefs.clip;
$('clip-offer').addEventListener('click', () => {
  if (offeredText !== null) clip.copyOffered(offeredText);
});
$('share-clip').addEventListener('click', () => {
  prefs.clip = !clip.on;
  savePref('clip', prefs.clip ? 'on' : 'off');
  $('share-clip').setAttribute('aria-pressed', String(prefs.clip));
  clip.setOn(prefs.clip);
});
$('share-clip').setAttribute('aria-pressed', String(prefs.clip));
$('send-clip').addEventListener('click', () => {
  if (!clip.on) {
    flash('Switch on "Share clipboard text" first');
    return;
  }
  clip.sendLocal();
});

const fullScreen = new FullScreen({
  element: document.documentElement,
  changed: (on, locked) => {
    $('fullscreen').setAttribute('aria-pressed', String(on));
    if (on) flash(locked ? 'Full screen: hold Esc to leave' : 'Full screen: press Esc to leave');
    $('keyboard').focus({ preventScroll: true });
  },
});
$('fullscreen').addEventListener('click', () => fullScreen.toggle());

// ---- input ---------------------------------------------------------------

const input = new InputCapture({
  surface: $('surface'),
  video,
  keyboard: $('keyboard'),
  send: sendInput,
  clipboard: clip,
  onFirstGesture: () => {
    if (state.gestured) return;
    state.gestured = true;
    applySound();
  },
});

// ---- sizes -----------------------------------------------------------------

function sendViewport() {
  const m = viewportMessage(stage.clientWidth, stage.clientHeight, window.devicePixelRatio);
  if (m) sendAux(m);
}

const viewportSoon = debounce(sendViewport, 300, timers);
const fitSoon = debounce(() => {
  if (!prefs.fit || !state.session) return;
  const m = fitMessage(stage.clientWidth, stage.clientHeight);
  if (m && (!state.fitted || state.fitted.w !== m.w || state.fitted.h !== m.h)) signal?.send(m);
}, 1000, timers);

new ResizeObserver(() => {
  viewportSoon();
  fitSoon();
  drawPointer();
}).observe(stage);
video.addEventListener('resize', drawPointer);

// ---- sound -----------------------------------------------------------------

function applySound() {
  // Autoplay is only allowed muted; sound follows the first click.
  video.muted = !(prefs.sound && state.gestured);
  $('sound').setAttribute('aria-pressed', String(prefs.sound));
}

$('sound').addEventListener('click', () => {
  state.gestured = true;
  prefs.sound = !prefs.sound;
  savePref('sound', prefs.sound ? 'on' : 'off');
  applySound();
  if (!state.session) return;
  if (prefs.sound && !state.audioAgreed) {
    // The session was started without sound: a new one brings the audio track.
    hello();
  } else {
    signal?.send({ type: 'sound', on: prefs.sound });
  }
});

// ---- toolbar -----------------------------------------------------------------

// The remote monitors to choose from; the row shows only when there is a choice.
function showMonitors(list, captured) {
  const select = $('monitor');
  const choices = monitorChoices(list, captured);
  select.replaceChildren(...choices.map((c) => {
    const option = new Option(c.label, c.value, c.selected, c.selected);
    return option;
  }));
  if (!choices.some((c) => c.selected)) select.selectedIndex = -1;
  $('monitor-row').hidden = choices.length < 2;
}
$('monitor').addEventListener('change', (e) => {
  const m = monitorMessage(e.target.value);
  if (m) signal?.send(m);
});

const quality = $('quality');
for (const q of QUALITIES) quality.add(new Option(q.label, q.value, false, q.value === prefs.quality));
quality.addEventListener('change', () => {
  prefs.quality = qualityOrAuto(quality.value);
  savePref('quality', prefs.quality);
  signal?.send({ type: 'quality', quality: prefs.quality });
});

function setPressed(id, on) {
  $(id).setAttribute('aria-pressed', String(on));
}

$('fit').addEventListener('click', () => {
  prefs.fit = !prefs.fit;
  savePref('fit', prefs.fit ? 'on' : 'off');
  setPressed('fit', prefs.fit);
  if (prefs.fit) {
    const m = fitMessage(stage.clientWidth, stage.clientHeight);
    if (m) signal?.send(m);
  } else {
    signal?.send({ type: 'unfit' });
  }
});
setPressed('fit', prefs.fit);

const guard = (op, fields) => signal?.send(guardMessage(op, fields));
let covered = false;
$('cover').addEventListener('click', () => guard('cover', { on: !covered }));
$('lock').addEventListener('click', () => guard('lock'));
$('verify').addEventListener('click', () => guard('verify'));
$('paste').addEventListener('click', () => guard('paste'));
$('unlock-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const field = $('unlock-password');
  // The password goes to the host once and is not kept in the page.
  const p = field.value;
  field.value = '';
  guard('unlock', { p });
});

let watchingFiles = false;
$('watch-pb').addEventListener('click', () => {
  watchingFiles = !watchingFiles;
  setPressed('watch-pb', watchingFiles);
  if (!watchingFiles) $('files').replaceChildren();
  guard('watch-pb', { on: watchingFiles });
});
let watchingCaret = false;
$('watch-caret').addEventListener('click', () => {
  watchingCaret = !watchingCaret;
  setPressed('watch-caret', watchingCaret);
  if (!watchingCaret) $('caret').textContent = '';
  guard('watch-caret', { on: watchingCaret });
});

function displayArea() {
  if (state.fitted) return { x: 0, y: 0, w: state.fitted.w, h: state.fitted.h };
  if (state.modes && state.modes.w > 0 && state.modes.h > 0) return { x: 0, y: 0, w: state.modes.w, h: state.modes.h };
  return null;
}
$('windows-in').addEventListener('click', () => {
  const to = displayArea();
  if (!to) {
    flash('The display size is not known yet');
    return;
  }
  // Every window anywhere on the desktop is brought into the viewed display.
  guard('windows-in', { to, from: [{ x: -32768, y: -32768, w: 65536, h: 65536 }] });
});
$('windows-back').addEventListener('click', () => guard('windows-back'));
$('mode-set').addEventListener('click', () => {
  const id = Number.parseInt($('modes').value, 10);
  if (Number.isInteger(id)) guard('mode', { id, ...displayField() });
});
$('mode-restore').addEventListener('click', () => guard('restore'));
$('menu-display').addEventListener('toggle', (e) => {
  if (e.target.open) guard('modes', displayField());
});

function displayField() {
  return state.fitted ? { display: state.fitted.id } : {};
}

// Only one menu open at a time; a click elsewhere closes them.
document.querySelectorAll('details.menu').forEach((d) => {
  d.addEventListener('toggle', () => {
    if (d.open) document.querySelectorAll('details.menu').forEach((o) => { if (o !== d) o.open = false; });
  });
});
document.addEventListener('pointerdown', (e) => {
  if (!e.target.closest('details.menu')) document.querySelectorAll('details.menu').forEach((d) => { d.open = false; });
});

// Local files to the remote Downloads folder, one after another; those that
// arrived then go on the remote clipboard, for a paste in a file manager.
let sending = Promise.resolve();
function sendFiles(files) {
  const arrived = [];
  for (const file of files) {
    sending = sending.then(async () => {
      const bar = $('send-progress');
      bar.hidden = false;
      bar.value = 0;
      bar.title = file.name;
      const outcome = await sendFile(file, (f) => { bar.value = f; });
      bar.hidden = true;
      flash(outcome.message);
      if (outcome.path) arrived.push(outcome.path);
    });
  }
  sending = sending.then(() => {
    if (arrived.length) signal?.send({ type: 'clip-files', files: arrived });
  });
}
$('send-files').addEventListener('click', () => $('send-input').click());
$('send-input').addEventListener('change', (e) => {
  sendFiles([...e.target.files]);
  e.target.value = '';
});
stage.addEventListener('dragover', (e) => {
  if (e.dataTransfer?.types?.includes('Files')) e.preventDefault();
});
stage.addEventListener('drop', (e) => {
  if (!e.dataTransfer?.files?.length) return;
  e.preventDefault();
  sendFiles([...e.dataTransfer.files]);
});

function onGuard(m) {
  if (!m || typeof m !== 'object') return;
  if (clip.onGuard(m)) return;
  if (m.type === 'cover') {
    covered = m.on === true;
    setPressed('cover', covered);
  } else if (m.type === 'pasteboard' && Array.isArray(m.files)) {
    $('files').replaceChildren(...m.files.slice(0, 20).map((f) => {
      const li = document.createElement('li');
      const link = document.createElement('a');
      link.href = '#';
      link.textContent = baseName(f);
      link.title = `Download ${String(f)}`;
      link.addEventListener('click', async (e) => {
        e.preventDefault();
        const problem = await fetchCopied(String(f));
        flash(problem ?? `Downloading ${baseName(f)}`);
      });
      li.append(link);
      return li;
    }));
    if (m.files.length) flash(`Copied on the remote machine: ${m.files.length} file(s)`);
    return;
  } else if (m.type === 'caret') {
    const known = typeof m.x === 'number' && typeof m.y === 'number';
    $('caret').textContent = known ? `Caret at ${Math.round(m.x)}, ${Math.round(m.y)}` : 'No caret';
    return;
  } else if (m.type === 'modes' && Array.isArray(m.modes)) {
    state.modes = m;
    const select = $('modes');
    select.replaceChildren(new Option('Modes…', ''));
    for (const mode of m.modes) {
      if (!Number.isInteger(mode.id)) continue;
      const current = mode.w === m.w && mode.h === m.h;
      select.add(new Option(`${mode.w}×${mode.h}${current ? ' (now)' : ''}`, String(mode.id)));
    }
    return;
  }
  flash(describeReport('guard', m));
}

function onDisplay(m) {
  if (!m || typeof m !== 'object') return;
  if (m.type === 'fit') {
    state.fitted = m.ok ? { id: m.id, w: m.w, h: m.h } : null;
    if (!m.ok) {
      prefs.fit = false;
      setPressed('fit', false);
    }
  } else if (m.type === 'off' || m.type === 'gone') {
    state.fitted = null;
  }
  flash(describeReport('display', m));
}

// ---- stats -------------------------------------------------------------------

let lastDigest = null;
const statsBox = $('stats');
function applyStatsToggle() {
  setPressed('stats-toggle', prefs.stats);
  statsBox.hidden = !prefs.stats;
}
$('stats-toggle').addEventListener('click', () => {
  prefs.stats = !prefs.stats;
  savePref('stats', prefs.stats ? 'on' : 'off');
  applyStatsToggle();
});
applyStatsToggle();
setInterval(async () => {
  const reports = await peer.stats().catch(() => null);
  if (!reports) {
    statsBox.textContent = '';
    lastDigest = null;
    return;
  }
  lastDigest = digest(reports, lastDigest);
  statsBox.textContent = describe(lastDigest);
  showPicture();
}, 1000);

// A read-only view for diagnostics and the end-to-end tests, plus a way to
// ask for a new negotiation by hand.
window.vornViewer = Object.freeze({
  get session() { return state.session; },
  get offers() { return state.offers; },
  get peerConnections() { return state.peerConnections; },
  get features() { return { ...state.features }; },
  get localIceUfrag() {
    const m = /a=ice-ufrag:(\S+)/.exec(peer.pc?.localDescription?.sdp ?? '');
    return m ? m[1] : null;
  },
  stats() { return peer.stats(); },
  restart(ice) { signal?.send({ type: 'restart', ice: ice === true }); },
  // One "ping" on the "input" or "move" channel: its round trip in ms, or
  // null when the channel is closed or no "pong" came within 5 s.
  ping(role = 'input') {
    const channel = state.channels[role === 'move' ? 'move' : 'input'];
    if (!isOpen(channel)) return Promise.resolve(null);
    const message = ping.next();
    return new Promise((resolve) => {
      pingWaiters.set(message.c, resolve);
      setTimeout(() => {
        if (pingWaiters.delete(message.c)) resolve(null);
      }, 5000);
      channel.send(JSON.stringify(message));
    });
  },
});

// ---- start -----------------------------------------------------------------

applySound();
setStatus('Connecting…', 'connecting');
signal.connect();
