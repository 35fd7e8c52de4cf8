// The player's audio thread: an AudioWorkletProcessor that owns the song and reads it at the
// AudioContext's rate, in stereo, one render quantum at a time.
//
// The page talks to it through its port. In: {type: 'load', bytes, settings}, 'seek',
// 'subsong', 'settings' (volume, interpolation, separation), 'unload', each with an optional
// `generation` number that the reports then carry. Out: {type: 'state'}
// about every 20 ms of audio: the context time at which the frames just read will sound,
// with the song's time, position, row and voice levels at that frame, so that the page can
// show what is heard rather than what was computed; {type: 'ended'} once the song is over.
// Pausing is the page's business (it suspends the AudioContext), so the clock and the song
// stop together.
import { loadZirpelSync, Song } from './zirpel.js';

const kStateEveryFrames = 1024;  // about 21 ms at 48 kHz

class ZirpelPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    loadZirpelSync(options.processorOptions.wasm);
    this.song = null;
    this.interleaved = new Float32Array(2 * 128);
    this.framesSinceState = kStateEveryFrames;
    this.levels = [0, 0, 0, 0];
    this.ended = false;
    this.generation = 0;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    // Reports carry the number of the last command, so the page can drop those that left
    // before it (a report about the old place after a seek, say).
    if (message.generation !== undefined) this.generation = message.generation;
    try {
      switch (message.type) {
        case 'load': {
          this.unload();
          const song = Song.fromBytes(message.bytes);
          song.sampleRate = sampleRate;
          song.channels = 2;
          this.song = song;
          this.apply(message.settings);
          this.ended = false;
          this.framesSinceState = kStateEveryFrames;
          break;
        }
        case 'unload':
          this.unload();
          break;
        case 'seek':
          if (this.song) {
            this.song.seekSeconds(message.seconds);
            this.ended = false;
            this.framesSinceState = kStateEveryFrames;
          }
          break;
        case 'subsong':
          if (this.song) {
            this.song.subsong = message.subsong;
            this.ended = false;
            this.framesSinceState = kStateEveryFrames;
          }
          break;
        case 'settings':
          this.apply(message.settings);
          break;
      }
    } catch (error) {
      this.port.postMessage({ type: 'error', message: error.message });
    }
  }

  apply(settings) {
    if (!this.song || !settings) return;
    if (settings.volume !== undefined) this.song.volume = settings.volume;
    if (settings.interpolation !== undefined) this.song.interpolation = settings.interpolation;
    if (settings.separation !== undefined) this.song.stereoSeparation = settings.separation;
  }

  unload() {
    if (this.song) this.song.free();
    this.song = null;
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    const frames = left.length;
    if (!this.song || this.ended) {
      left.fill(0);
      if (right) right.fill(0);
      return true;
    }
    // The state of the first frame of this quantum, taken before it is read.
    if (this.framesSinceState >= kStateEveryFrames) {
      this.framesSinceState = 0;
      this.postState(currentTime);
    }
    if (this.interleaved.length !== 2 * frames) this.interleaved = new Float32Array(2 * frames);
    const got = this.song.read(this.interleaved);
    const samples = this.interleaved;
    for (let i = 0; i < got; ++i) {
      left[i] = samples[2 * i];
      if (right) right[i] = samples[2 * i + 1];
    }
    left.fill(0, got);
    if (right) right.fill(0, got);
    this.framesSinceState += frames;
    if (got < frames) {
      this.ended = true;
      this.postState(currentTime + got / sampleRate);
      this.port.postMessage({ type: 'ended', generation: this.generation, at: currentTime + got / sampleRate });
    }
    return true;
  }

  postState(at) {
    const song = this.song;
    this.port.postMessage({
      type: 'state',
      generation: this.generation,
      at,
      time: song.timeSeconds,
      position: song.position,
      row: song.row,
      levels: song.voiceLevels(this.levels),
    });
  }
}

registerProcessor('zirpel-player', ZirpelPlayer);
