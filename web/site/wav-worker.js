// Renders a song to a WAV file off the page's thread, so the page stays responsive.
//
// In: {bytes, subsong, sampleRate, separation, interpolation, volume}. Out: {type: 'progress',
// fraction} now and then, then {type: 'done', wav: ArrayBuffer} (16-bit stereo PCM), or
// {type: 'error', message}. One pass of the chosen subsong is rendered; a song whose length
// cannot be measured stops at the library's duration limit.
import { loadZirpel, Song } from './zirpel.js';

const kLimitSeconds = 1800;        // ZIRPEL_DURATION_LIMIT_SECONDS
const kChunkFrames = 48000;
const kWavHeaderBytes = 44;
const kBitsPerSample = 16;
const kChannels = 2;

function wavHeader(dataBytes, sampleRate) {
  const header = new DataView(new ArrayBuffer(kWavHeaderBytes));
  const blockAlign = kChannels * kBitsPerSample / 8;
  const text = (offset, string) => [...string].forEach((ch, i) => header.setUint8(offset + i, ch.charCodeAt(0)));
  text(0, 'RIFF');
  header.setUint32(4, 36 + dataBytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  header.setUint32(16, 16, true);             // size of the format chunk
  header.setUint16(20, 1, true);              // PCM
  header.setUint16(22, kChannels, true);
  header.setUint32(24, sampleRate, true);
  header.setUint32(28, sampleRate * blockAlign, true);
  header.setUint16(32, blockAlign, true);
  header.setUint16(34, kBitsPerSample, true);
  text(36, 'data');
  header.setUint32(40, dataBytes, true);
  return header.buffer;
}

async function render(request) {
  await loadZirpel();
  const song = Song.fromBytes(request.bytes);
  try {
    song.subsong = request.subsong;
    song.sampleRate = request.sampleRate;
    song.channels = kChannels;
    song.stereoSeparation = request.separation;
    song.interpolation = request.interpolation;
    song.volume = request.volume;
    const duration = song.durationSeconds();
    const seconds = duration === null ? kLimitSeconds : duration;
    const totalFrames = Math.max(1, Math.ceil(seconds * request.sampleRate));
    const chunks = [];
    let frames = 0;
    const buffer = new Int16Array(kChunkFrames * kChannels);
    for (;;) {
      const got = song.readInt16(buffer);
      if (got === 0) break;
      chunks.push(buffer.slice(0, got * kChannels));
      frames += got;
      if (frames >= kLimitSeconds * request.sampleRate) break;
      postMessage({ type: 'progress', fraction: Math.min(frames / totalFrames, 1) });
    }
    // WAV is little-endian, as are the typed arrays on every machine a browser runs on.
    const dataBytes = frames * kChannels * 2;
    const wav = new Uint8Array(kWavHeaderBytes + dataBytes);
    wav.set(new Uint8Array(wavHeader(dataBytes, request.sampleRate)), 0);
    let offset = kWavHeaderBytes;
    for (const chunk of chunks) {
      wav.set(new Uint8Array(chunk.buffer), offset);
      offset += chunk.byteLength;
    }
    postMessage({ type: 'done', wav: wav.buffer }, [wav.buffer]);
  } finally {
    song.free();
  }
}

onmessage = (event) => {
  render(event.data).catch((error) => postMessage({ type: 'error', message: error.message }));
};
