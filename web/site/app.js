// The page: a playlist of songs, played by the AudioWorklet in player-worklet.js, shown as it
// is heard, and rendered to WAV by wav-worker.js.
//
// The page holds a Song of its own for what the module says (title, instruments, subsongs,
// lengths) and to refuse a file that is not a module before anything plays; the worklet
// holds the one that sounds. Pause suspends the AudioContext, which stops the worklet and
// the clock together. The display follows the worklet's reports: each says at which context
// time its frame will sound, and the page shows the newest one whose time has come at the
// output (getOutputTimestamp), so that meters and time match what is heard.
import { loadZirpel, Song } from './zirpel.js';

const $ = (id) => document.getElementById(id);
const ui = {
  fileInput: $('file-input'), examples: $('examples'), message: $('message'),
  title: $('title'), fileName: $('file-name'), position: $('position'), row: $('row'),
  previous: $('previous'), play: $('play'), next: $('next'),
  elapsed: $('elapsed'), seek: $('seek'), total: $('total'),
  meters: [...document.querySelectorAll('.meter .fill')],
  subsong: $('subsong'), volume: $('volume'), separation: $('separation'),
  separationValue: $('separation-value'), interpolation: $('interpolation'),
  saveWav: $('save-wav'), saveProgress: $('save-progress'),
  instruments: $('instruments'), playlist: $('playlist'), dropOverlay: $('drop-overlay'),
};

// Pressing "previous" this far into a song starts it again instead.
const kRestartThresholdSeconds = 3;
const kFullLevel = 64;
// A meter jumps up with its voice and falls back at most this fast, so that a short
// pluck still shows (full scale per second).
const kMeterFallPerSecond = 2.5;
const kSeekKeySeconds = 5;

const player = {
  context: null,         // AudioContext, made on the first song
  node: null,            // the worklet's AudioWorkletNode
  wasmModule: null,      // compiled zirpel.wasm, handed to the worklet and workers
  playlist: [],          // {name, bytes, source: the URL it came from, or null}
  current: -1,           // index into playlist
  info: null,            // the page's Song of the current entry
  duration: null,        // seconds of one pass of the chosen subsong, null when unknown
  playing: false,
  generation: 0,         // counts stream changes; reports of older streams are dropped
  states: [],            // the worklet's reports not yet heard, oldest first
  shownTime: 0,
  endsAt: null,          // context time at which the current stream's last frame sounds
  seeking: false,        // the user is dragging the seek bar
  heardLevels: [0, 0, 0, 0],  // per voice 0..64, as last heard
  meterValues: [0, 0, 0, 0],  // per voice 0..1, as shown
  metersShownAt: null,   // animation frame time of the meters' last update
};
window.zirpelPlayer = player;  // for the browser tests and the curious

function formatTime(seconds) {
  if (seconds === null || !Number.isFinite(seconds)) return '–:––';
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

function showMessage(text) {
  ui.message.textContent = text;
  ui.message.hidden = !text;
}

function settings() {
  return {
    volume: Number(ui.volume.value),
    interpolation: ui.interpolation.checked,
    separation: Number(ui.separation.value),
  };
}

// ---- Audio

async function ensureAudio() {
  if (player.context) return;
  const context = new AudioContext({ latencyHint: 'playback' });
  await context.audioWorklet.addModule(new URL('player-worklet.js', import.meta.url));
  const node = new AudioWorkletNode(context, 'zirpel-player', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { wasm: player.wasmModule },
  });
  node.port.onmessage = (event) => receive(event.data);
  node.onprocessorerror = () => showMessage('The player stopped: an error on the audio thread.');
  node.connect(context.destination);
  player.context = context;
  player.node = node;
  // The button follows the context: a browser may hold it suspended until the user acts.
  context.onstatechange = () => showPlaying(context.state === 'running');
  await context.suspend();
}

function send(message) {
  player.node.port.postMessage({ ...message, generation: player.generation });
}

function receive(message) {
  if (message.type === 'error') {
    showMessage(`The player stopped: ${message.message}`);
    return;
  }
  if (message.generation !== undefined && message.generation !== player.generation) return;
  if (message.type === 'state') player.states.push(message);
  else if (message.type === 'ended') player.endsAt = message.at;
}

// The context time now leaving the speakers.
function heardContextTime() {
  const context = player.context;
  const stamp = context.getOutputTimestamp ? context.getOutputTimestamp() : null;
  if (stamp && stamp.contextTime > 0) return stamp.contextTime;
  return Math.max(0, context.currentTime - (context.outputLatency || 0) - context.baseLatency);
}

function newStream(timeShown) {
  player.generation += 1;
  player.states = [];
  player.endsAt = null;
  showState({ time: timeShown, position: null, row: null, levels: [0, 0, 0, 0] });
}

// ---- The display

function showState(state) {
  player.shownTime = state.time;
  ui.elapsed.textContent = formatTime(state.time);
  ui.elapsed.dataset.seconds = state.time.toFixed(3);
  if (!player.seeking) ui.seek.value = String(state.time);
  ui.position.textContent = state.position === null ? '–' : String(state.position).padStart(3, '0');
  ui.row.textContent = state.row === null ? '–' : String(state.row).padStart(2, '0');
  player.heardLevels = state.levels;
}

function showMeters(now) {
  const seconds = Math.min((now - (player.metersShownAt ?? now)) / 1000, 1);
  player.metersShownAt = now;
  player.heardLevels.forEach((level, voice) => {
    const shown = Math.max(level / kFullLevel, player.meterValues[voice] - seconds * kMeterFallPerSecond);
    if (shown === player.meterValues[voice]) return;
    player.meterValues[voice] = shown;
    ui.meters[voice].style.transform = `scaleX(${shown})`;
  });
}

function followPlayback(now) {
  requestAnimationFrame(followPlayback);
  showMeters(now);
  if (!player.context || (player.states.length === 0 && player.endsAt === null)) return;
  const heard = heardContextTime();
  let latest = null;
  while (player.states.length > 0 && player.states[0].at <= heard) latest = player.states.shift();
  if (latest) showState(latest);
  if (player.endsAt !== null && heard >= player.endsAt && player.states.length === 0) songEnded();
}

function songEnded() {
  player.endsAt = null;
  showState({ time: player.shownTime, position: null, row: null, levels: [0, 0, 0, 0] });
  selectPlayable(player.current + 1, true).then((found) => {
    if (found) return;
    pause();
    player.atEnd = true;
  });
}

function showPlaylist() {
  ui.playlist.replaceChildren(...player.playlist.map((entry, index) => {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = entry.name;
    button.addEventListener('click', () => select(index, true));
    item.append(button);
    if (index === player.current) item.setAttribute('aria-current', 'true');
    return item;
  }));
  ui.previous.disabled = player.playlist.length === 0;
  ui.next.disabled = player.current + 1 >= player.playlist.length;
}

function showSong(song, name) {
  const title = song.title;
  ui.title.textContent = title || name;
  ui.fileName.textContent = title ? name : '';
  document.title = `${title || name} · Zirpel`;
  ui.instruments.replaceChildren(...song.instrumentNames.map((text) => {
    const item = document.createElement('li');
    item.textContent = text;
    return item;
  }));
  const options = [];
  for (let subsong = 0; subsong <= song.subsongCount; ++subsong) {
    const option = document.createElement('option');
    option.value = String(subsong);
    option.textContent = subsong === 0 ? 'main song' : `subsong ${subsong}`;
    options.push(option);
  }
  ui.subsong.replaceChildren(...options);
  ui.subsong.disabled = song.subsongCount === 0;
  showDuration(song.durationSeconds(0));
  ui.play.disabled = false;
  ui.seek.disabled = false;
  ui.saveWav.disabled = false;
}

function showDuration(seconds) {
  player.duration = seconds;
  ui.total.textContent = formatTime(seconds);
  ui.seek.max = String(seconds ?? 0);
  ui.seek.disabled = seconds === null;
}

function showPlaying(playing) {
  player.playing = playing;
  ui.play.classList.toggle('playing', playing);
  ui.play.setAttribute('aria-label', playing ? 'Pause' : 'Play');
}

// ---- Actions

async function play() {
  if (!player.info) return;
  await ensureAudio();
  if (player.atEnd) {
    player.atEnd = false;
    seek(0);
  }
  // Without the user's gesture this may wait until there is one (a link opened in a tab).
  player.context.resume().catch(() => {});
}

async function pause() {
  if (player.context) await player.context.suspend();
}

// Makes playlist entry `index` the current song; false (and a message) for one that is not
// a module. It starts playing when `start` is set.
async function select(index, start) {
  const entry = player.playlist[index];
  let song;
  try {
    song = Song.fromBytes(entry.bytes);
  } catch (error) {
    showMessage(`“${entry.name}” cannot be played: ${error.message}.`);
    player.playlist.splice(index, 1);
    if (index < player.current) player.current -= 1;
    showPlaylist();
    return false;
  }
  showMessage('');
  if (player.info) player.info.free();
  player.info = song;
  player.current = index;
  player.atEnd = false;
  showSong(song, entry.name);
  showPlaylist();
  try {
    await ensureAudio();
    newStream(0);
    send({ type: 'load', bytes: entry.bytes.slice(0), settings: settings() });
    if (start) await play();
  } catch (error) {
    showMessage(`The sound output could not start: ${error.message}`);
  }
  return true;
}

// Adds songs to the playlist and plays the first of them that is a module; the message
// about a file that was not one stays.
async function addSongs(entries) {
  const first = player.playlist.length;
  player.playlist.push(...entries);
  showPlaylist();
  await selectPlayable(first, true);
}

// Selects the first entry from `index` on that is a module (refused ones leave the list).
async function selectPlayable(index, start) {
  let refusal = '';
  while (index < player.playlist.length) {
    if (await select(index, start)) {
      if (refusal) showMessage(refusal);
      return true;
    }
    refusal = ui.message.textContent;
  }
  return false;
}

async function addFiles(fileList) {
  const entries = await Promise.all([...fileList].map(async (file) => ({
    name: file.name,
    bytes: await file.arrayBuffer(),
    source: null,
  })));
  if (entries.length > 0) await addSongs(entries);
}

async function addUrl(url) {
  const source = new URL(url, location.href).href;
  const listed = player.playlist.findIndex((entry) => entry.source === source);
  if (listed >= 0) {
    await select(listed, true);
    return;
  }
  const name = decodeURIComponent(new URL(source).pathname.split('/').pop() || url);
  let bytes;
  try {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`the server answered ${response.status}`);
    bytes = await response.arrayBuffer();
  } catch (error) {
    showMessage(`“${name}” could not be fetched: ${error.message}.`);
    return;
  }
  await addSongs([{ name, bytes, source }]);
}

function seek(seconds) {
  if (!player.node || !player.info) return;
  const target = Math.max(0, Math.min(seconds, player.duration ?? seconds));
  newStream(target);
  player.atEnd = false;
  send({ type: 'seek', seconds: target });
}

function previous() {
  if (player.shownTime > kRestartThresholdSeconds || player.current <= 0) seek(0);
  else select(player.current - 1, player.playing);
}

function next() {
  selectPlayable(player.current + 1, player.playing);
}

async function saveWav() {
  const entry = player.playlist[player.current];
  ui.saveWav.disabled = true;
  ui.saveProgress.hidden = false;
  ui.saveProgress.value = 0;
  const worker = new Worker(new URL('wav-worker.js', import.meta.url), { type: 'module' });
  const finished = () => {
    worker.terminate();
    ui.saveWav.disabled = false;
    ui.saveProgress.hidden = true;
  };
  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'progress') {
      ui.saveProgress.value = message.fraction;
    } else if (message.type === 'done') {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([message.wav], { type: 'audio/wav' }));
      link.download = entry.name.replace(/\.[^.]*$/, '') + '.wav';
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
      finished();
    } else if (message.type === 'error') {
      showMessage(`Saving failed: ${message.message}.`);
      finished();
    }
  };
  worker.onerror = (event) => {
    showMessage(`Saving failed: ${event.message || 'the worker stopped'}.`);
    finished();
  };
  worker.postMessage({
    bytes: entry.bytes.slice(0),
    subsong: Number(ui.subsong.value || 0),
    sampleRate: player.context ? player.context.sampleRate : 48000,
    ...settings(),
  });
}

// ---- Wiring

function wire() {
  ui.fileInput.addEventListener('change', () => {
    addFiles(ui.fileInput.files);
    ui.fileInput.value = '';
  });
  ui.play.addEventListener('click', () => (player.playing ? pause() : play()));
  ui.previous.addEventListener('click', previous);
  ui.next.addEventListener('click', next);
  ui.seek.addEventListener('input', () => {
    player.seeking = true;
    ui.elapsed.textContent = formatTime(Number(ui.seek.value));
  });
  ui.seek.addEventListener('change', () => {
    player.seeking = false;
    seek(Number(ui.seek.value));
  });
  ui.subsong.addEventListener('change', () => {
    const subsong = Number(ui.subsong.value);
    showDuration(player.info.durationSeconds(subsong));
    newStream(0);
    player.atEnd = false;
    send({ type: 'subsong', subsong });
  });
  const sendSettings = () => {
    ui.separationValue.textContent = `${ui.separation.value}%`;
    if (player.node) send({ type: 'settings', settings: settings() });
  };
  for (const control of [ui.volume, ui.separation, ui.interpolation]) control.addEventListener('input', sendSettings);
  ui.saveWav.addEventListener('click', saveWav);

  // Keys for the whole page, unless a control that takes them has the focus.
  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const target = event.target;
    const typing = target.closest('input, select, button, textarea');
    if (event.key === ' ' && !typing) {
      event.preventDefault();
      ui.play.click();
    } else if ((event.key === 'n' || event.key === 'N') && !typing?.matches('input, select')) {
      next();
    } else if ((event.key === 'p' || event.key === 'P') && !typing?.matches('input, select')) {
      previous();
    } else if ((event.key === 'ArrowLeft' || event.key === 'ArrowRight') && !typing) {
      seek(player.shownTime + (event.key === 'ArrowRight' ? kSeekKeySeconds : -kSeekKeySeconds));
    }
  });

  let dragDepth = 0;
  document.addEventListener('dragenter', (event) => {
    if (!event.dataTransfer.types.includes('Files')) return;
    dragDepth += 1;
    ui.dropOverlay.hidden = false;
  });
  document.addEventListener('dragleave', () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) ui.dropOverlay.hidden = true;
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    dragDepth = 0;
    ui.dropOverlay.hidden = true;
    addFiles(event.dataTransfer.files);
  });
}

async function listExamples() {
  try {
    const response = await fetch('examples/index.json');
    const names = response.ok ? await response.json() : [];
    ui.examples.replaceChildren(...names.map((name) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = name.replace(/\.ahx$/i, '');
      button.addEventListener('click', () => addUrl(`examples/${name}`));
      return button;
    }));
  } catch {
    // No list: the examples row stays empty.
  }
}

async function start() {
  wire();
  const response = await fetch(new URL('zirpel.wasm', import.meta.url));
  if (!response.ok) throw new Error(`zirpel.wasm could not be loaded (${response.status})`);
  const bytes = await response.arrayBuffer();
  player.wasmModule = await WebAssembly.compile(bytes);
  await loadZirpel(player.wasmModule);
  requestAnimationFrame(followPlayback);
  await listExamples();
  const linked = new URLSearchParams(location.search).get('song');
  if (linked) await addUrl(linked);
  document.body.dataset.ready = 'true';
}

start().catch((error) => showMessage(`The player could not start: ${error.message}`));
