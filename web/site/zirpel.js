// zirpel.js: AHX songs in JavaScript, over libzirpel compiled to WebAssembly (zirpel.wasm).
//
// The same ES module runs on the page, in a worker and in an AudioWorklet: it has no
// dependency and instantiates the wasm itself (no Emscripten loader). Load the library once
// per JavaScript realm, then make songs from module bytes:
//
//   import { loadZirpel, Song } from './zirpel.js';
//   await loadZirpel();                       // fetches zirpel.wasm next to this file
//   const song = Song.fromBytes(arrayBuffer);  // throws ZirpelError with the library's reason
//   song.sampleRate = 48000; song.channels = 2;
//   const frames = song.read(float32Array);    // interleaved; 0 at the end of the song
//   song.free();
//
// Where fetch is missing (an AudioWorklet), hand over a compiled module instead:
// loadZirpelSync(webAssemblyModule). Once a song has read at its largest size, reading
// allocates neither wasm memory nor JavaScript objects, so it may run on the audio thread.
//
// Every call into the C interface (include/zirpel/zirpel.h) is made through `c` below and
// nowhere else.

let c = null;        // the C functions, by their names in zirpel.h without the prefix
let memory = null;   // the wasm memory (its buffer changes when it grows)

// A wasm instance's imports: the library uses neither files nor a clock; memory growth needs
// no action because every view is taken afresh from memory.buffer; an exit cannot happen
// in a reactor, and would be a bug, so it throws.
const imports = {
  env: { emscripten_notify_memory_growth() {} },
  wasi_snapshot_preview1: {
    proc_exit(code) { throw new Error(`zirpel.wasm exited (${code})`); },
  },
};

function bind(instance) {
  const e = instance.exports;
  memory = e.memory;
  if (e._initialize) e._initialize();
  c = {
    versionString: e.zirpel_version_string,
    load: e.zirpel_load,
    errorString: e.zirpel_error_string,
    destroy: e.zirpel_destroy,
    getTitle: e.zirpel_get_title,
    getInstrumentCount: e.zirpel_get_instrument_count,
    getInstrumentName: e.zirpel_get_instrument_name,
    getSpeedMultiplier: e.zirpel_get_speed_multiplier,
    getPositionCount: e.zirpel_get_position_count,
    getSubsongCount: e.zirpel_get_subsong_count,
    getDurationSeconds: e.zirpel_get_duration_seconds,
    selectSubsong: e.zirpel_select_subsong,
    getSubsong: e.zirpel_get_subsong,
    setRepeatCount: e.zirpel_set_repeat_count,
    getRepeatCount: e.zirpel_get_repeat_count,
    setSampleRateHz: e.zirpel_set_sample_rate_hz,
    getSampleRateHz: e.zirpel_get_sample_rate_hz,
    setChannels: e.zirpel_set_channels,
    getChannels: e.zirpel_get_channels,
    setStereoSeparationPercent: e.zirpel_set_stereo_separation_percent,
    getStereoSeparationPercent: e.zirpel_get_stereo_separation_percent,
    setInterpolation: e.zirpel_set_interpolation,
    getInterpolation: e.zirpel_get_interpolation,
    setVolume: e.zirpel_set_volume,
    getVolume: e.zirpel_get_volume,
    readInt16: e.zirpel_read_int16,
    readFloat: e.zirpel_read_float,
    getPosition: e.zirpel_get_position,
    getRow: e.zirpel_get_row,
    getVoiceLevel: e.zirpel_get_voice_level,
    getTimeSeconds: e.zirpel_get_time_seconds,
    seekSeconds: e.zirpel_seek_seconds,
    malloc: e.malloc,
    free: e.free,
  };
  for (const [name, f] of Object.entries(c)) {
    if (typeof f !== 'function') {
      c = null;
      throw new ZirpelError(`zirpel.wasm has no function for ${name}: it does not match this zirpel.js`);
    }
  }
}

/** Loads the library from a URL (by default zirpel.wasm beside this file), the wasm file's
 * bytes or a compiled WebAssembly.Module. Resolves once songs can be made. */
export async function loadZirpel(source = new URL('zirpel.wasm', import.meta.url)) {
  if (c) return;
  let wasm = source;
  if (typeof source === 'string' || source instanceof URL) {
    const response = await fetch(source);
    if (!response.ok) throw new ZirpelError(`cannot load ${source} (HTTP ${response.status})`);
    wasm = await response.arrayBuffer();
  }
  const instance = wasm instanceof WebAssembly.Module ? await WebAssembly.instantiate(wasm, imports)
    : (await WebAssembly.instantiate(wasm, imports)).instance;
  if (!c) bind(instance);
}

/** Loads the library from a compiled WebAssembly.Module (or its bytes) without waiting. */
export function loadZirpelSync(module) {
  if (c) return;
  const compiled = module instanceof WebAssembly.Module ? module : new WebAssembly.Module(module);
  bind(new WebAssembly.Instance(compiled, imports));
}

/** The library's version, "major.minor.patch". */
export function zirpelVersion() {
  return readString(requireLibrary().versionString());
}

/** What the library refused, with its reason as the message; `code` is the zirpel_error
 * value (zirpel.h) when a song could not be made from the bytes, else 0. */
export class ZirpelError extends Error {
  constructor(message, code = 0) {
    super(message);
    this.name = 'ZirpelError';
    this.code = code;
  }
}

const kOutOfMemory = 1;  // ZIRPEL_ERROR_OUT_OF_MEMORY

function requireLibrary() {
  if (!c) throw new ZirpelError('zirpel.wasm is not loaded (call loadZirpel first)');
  return c;
}

// An AudioWorklet has no TextDecoder; there the library's UTF-8 is decoded by hand.
const utf8 = typeof TextDecoder === 'function' ? new TextDecoder() : null;

function decodeUtf8(bytes) {
  if (utf8) return utf8.decode(bytes);
  let text = '';
  for (let i = 0; i < bytes.length;) {
    const lead = bytes[i];
    const length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    let code = length === 1 ? lead : lead & (0x7f >> length);
    for (let k = 1; k < length; ++k) code = (code << 6) | (bytes[i + k] & 0x3f);
    text += String.fromCodePoint(code);
    i += length;
  }
  return text;
}

function readString(pointer) {
  if (!pointer) return null;
  const bytes = new Uint8Array(memory.buffer);
  let end = pointer;
  while (bytes[end] !== 0) ++end;
  return decodeUtf8(bytes.subarray(pointer, end));
}

// Reads a 32-bit pointer (wasm32, little-endian) from wasm memory.
function readPointer(address) {
  return new DataView(memory.buffer).getUint32(address, true);
}

const kVoiceCount = 4;

/** One song, made from the bytes of a module file. Call free() when done with it. */
export class Song {
  #handle;
  #scratch = 0;          // wasm buffer for reads
  #scratchBytes = 0;
  #floatView = null;     // views of the scratch buffer, renewed when memory grows
  #int16View = null;

  constructor(handle) {
    this.#handle = handle;
  }

  /** A song from a module's bytes (ArrayBuffer or typed array); throws ZirpelError. */
  static fromBytes(data) {
    const api = requireLibrary();
    const bytes = data instanceof ArrayBuffer ? new Uint8Array(data)
      : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    // One block: the handle's slot, then the module's bytes.
    const block = api.malloc(bytes.length + 4);
    if (!block) throw new ZirpelError('not enough memory', kOutOfMemory);
    try {
      new Uint8Array(memory.buffer).set(bytes, block + 4);
      const code = api.load(block + 4, bytes.length, block);
      if (code !== 0) throw new ZirpelError(readString(api.errorString(code)), code);
      return new Song(readPointer(block));
    } finally {
      api.free(block);
    }
  }

  /** Releases the song; it cannot be used afterwards. */
  free() {
    if (!this.#handle) return;
    c.free(this.#scratch);
    c.destroy(this.#handle);
    this.#handle = 0;
    this.#scratch = 0;
  }

  get #song() {
    if (!this.#handle) throw new ZirpelError('the song has been freed');
    return this.#handle;
  }

  #check(ok, what, value) {
    if (!ok) throw new ZirpelError(`${what} out of range: ${value}`);
  }

  // ---- What the module holds
  get title() { return readString(c.getTitle(this.#song)); }
  get instrumentNames() {
    const names = [];
    const count = c.getInstrumentCount(this.#song);
    for (let i = 1; i <= count; ++i) names.push(readString(c.getInstrumentName(this.#handle, i)));
    return names;
  }
  get speedMultiplier() { return c.getSpeedMultiplier(this.#song); }
  get positionCount() { return c.getPositionCount(this.#song); }
  /** Subsongs besides the main song 0: they are numbered 1 to this count. */
  get subsongCount() { return c.getSubsongCount(this.#song); }
  /** Length of one pass of a subsong in seconds (0 the main song); null when unknown. */
  durationSeconds(subsong = this.subsong) {
    const seconds = c.getDurationSeconds(this.#song, subsong);
    return seconds < 0 ? null : seconds;
  }

  // ---- How it plays (a value out of range throws and changes nothing)
  get subsong() { return c.getSubsong(this.#song); }
  set subsong(number) { this.#check(c.selectSubsong(this.#song, number), 'subsong', number); }
  /** Passes after the first: 0 plays once (the default), -1 forever. */
  get repeatCount() { return c.getRepeatCount(this.#song); }
  set repeatCount(count) { this.#check(c.setRepeatCount(this.#song, count), 'repeat count', count); }
  get sampleRate() { return c.getSampleRateHz(this.#song); }
  set sampleRate(hertz) { this.#check(c.setSampleRateHz(this.#song, hertz), 'sample rate', hertz); }
  /** 1 (mono, the default) or 2 (stereo: voices 0 and 3 left, 1 and 2 right). */
  get channels() { return c.getChannels(this.#song); }
  set channels(count) { this.#check(c.setChannels(this.#song, count), 'channel count', count); }
  /** Percent, 0 (mono on both sides) to 100 (hard panning, the default). */
  get stereoSeparation() { return c.getStereoSeparationPercent(this.#song); }
  set stereoSeparation(percent) {
    this.#check(c.setStereoSeparationPercent(this.#song, percent), 'stereo separation', percent);
  }
  get interpolation() { return c.getInterpolation(this.#song) === 1; }
  set interpolation(enabled) { c.setInterpolation(this.#song, enabled ? 1 : 0); }
  /** 0 (silence) to 255 (full, the default). */
  get volume() { return c.getVolume(this.#song); }
  set volume(value) { this.#check(c.setVolume(this.#song, value), 'volume', value); }

  // ---- Reading
  /** Fills `target` (Float32Array) with interleaved frames; returns the frames written. */
  read(target) {
    return this.#read(target, false);
  }
  /** Fills `target` (Int16Array) with interleaved 16-bit frames; returns the frames written. */
  readInt16(target) {
    return this.#read(target, true);
  }

  #read(target, int16) {
    const song = this.#song;
    const channels = c.getChannels(song);
    const frames = Math.floor(target.length / channels);
    const bytes = frames * channels * (int16 ? 2 : 4);
    if (bytes > this.#scratchBytes) {
      c.free(this.#scratch);
      this.#scratch = c.malloc(bytes);
      this.#scratchBytes = this.#scratch ? bytes : 0;
      if (!this.#scratch) throw new ZirpelError('not enough memory');
      this.#floatView = null;
    }
    const got = (int16 ? c.readInt16 : c.readFloat)(song, this.#scratch, frames);
    if (!this.#floatView || this.#floatView.buffer !== memory.buffer) {
      this.#floatView = new Float32Array(memory.buffer, this.#scratch, this.#scratchBytes >> 2);
      this.#int16View = new Int16Array(memory.buffer, this.#scratch, this.#scratchBytes >> 1);
    }
    // The whole view when it fits (the steady state of an audio callback): no new object.
    const view = int16 ? this.#int16View : this.#floatView;
    const samples = got * channels;
    target.set(samples === view.length ? view : view.subarray(0, samples));
    return got;
  }

  // ---- Where it stands
  /** Seconds since the subsong's start of the next frame to be read. */
  get timeSeconds() { return c.getTimeSeconds(this.#song); }
  /** Continues at the first tick at or after `seconds`; returns the time landed on. */
  seekSeconds(seconds) {
    const landed = c.seekSeconds(this.#song, seconds);
    if (landed < 0) throw new ZirpelError(`cannot seek to ${seconds} s`);
    return landed;
  }
  get position() { return c.getPosition(this.#song); }
  get row() { return c.getRow(this.#song); }
  /** Voice 0..3's level (0 to 64) at the next frame; fills `into` when given. */
  voiceLevels(into = new Array(kVoiceCount)) {
    for (let v = 0; v < kVoiceCount; ++v) into[v] = c.getVoiceLevel(this.#song, v);
    return into;
  }
}
