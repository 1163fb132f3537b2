// Bundled into a blank page by the video editor test: writes the test's own
// short videos with the media library and the browser's encoders.
import { AudioBufferSource, BufferTarget, CanvasSource, Mp4OutputFormat, Output, QUALITY_MEDIUM, WebMOutputFormat, canEncodeAudio, canEncodeVideo } from "mediabunny";

/** A moving colour field with a 440 Hz tone: H.264 + Opus in MP4, or VP9 + Opus in WebM. */
async function makeVideo({ kind, seconds = 3, width = 320, height = 240, fps = 30 }) {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext("2d");
  const target = new BufferTarget();
  const output = new Output({ format: kind === "mp4" ? new Mp4OutputFormat() : new WebMOutputFormat(), target });
  const video = new CanvasSource(canvas, { codec: kind === "mp4" ? "avc" : "vp9", quality: QUALITY_MEDIUM, keyFrameInterval: 1 });
  const audio = new AudioBufferSource({ codec: "opus", quality: QUALITY_MEDIUM });
  output.addVideoTrack(video, { frameRate: fps });
  output.addAudioTrack(audio);
  await output.start();
  const rate = 48_000;
  const tone = new AudioBuffer({ length: rate * seconds, sampleRate: rate, numberOfChannels: 1 });
  const samples = tone.getChannelData(0);
  for (let i = 0; i < samples.length; i++) samples[i] = 0.2 * Math.sin((2 * Math.PI * 440 * i) / rate);
  await audio.add(tone);
  for (let i = 0; i < seconds * fps; i++) {
    g.fillStyle = `hsl(${(i * 6) % 360} 70% 45%)`;
    g.fillRect(0, 0, width, height);
    g.fillStyle = "#fff";
    g.fillRect((i * 4) % width, height / 2 - 20, 40, 40);
    await video.add(i / fps, 1 / fps);
  }
  await output.finalize();
  return Array.from(new Uint8Array(target.buffer));
}

/** What the codec rule will find in this browser for a trim at the size. */
async function encoders({ width = 320, height = 240 } = {}) {
  return {
    avc: await canEncodeVideo("avc", { width, height, quality: QUALITY_MEDIUM }),
    aac: (await canEncodeAudio("aac", { numberOfChannels: 1, sampleRate: 48_000, quality: QUALITY_MEDIUM })) || (await canEncodeAudio("aac", { quality: QUALITY_MEDIUM })),
  };
}

window.zvVideoMaker = { makeVideo, encoders };
