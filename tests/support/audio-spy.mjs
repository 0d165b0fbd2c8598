// A spy on Web Audio for the page tests: what the preview engine makes and schedules, read back
// from the test process, and an audio clock the test can pin.
//
// Install it before the page's scripts run: `page.addInitScript(audioSpy, { ctxTime })`. It is
// sent as source text, so it stands alone.
//
// In the page:
//   window.__audio.snapshot()  a plain copy of every node made through the context's factory
//                              methods, in order: { id, kind ('osc', 'gain', 'source',
//                              'compressor'), type and freq (oscillators), buffer (a source's
//                              buffer duration), events (per AudioParam: value writes and
//                              automation calls), starts, stops, cut (stopped without a time:
//                              a preview stopped or replaced), connects, disconnects }
//   window.__audio.nodes, .counts, .recOf   the live records and counters (contexts made,
//                              resume calls, live oscillators and their most at once)
//   window.__ctxTime           pins AudioContext.currentTime (from `ctxTime` when given); with
//                              window.__ctxFollow = { at, from } the clock runs with the page's
//                              (fake) clock instead, each oscillator made costing
//                              window.__nodeCost seconds of it
//   window.__decodes           decodes settled so far, counted one task after each settles, so
//                              the code awaiting it has run by then
//   window.RealAudioContext    the context class before the spy's counting subclass

/** Runs inside the page; `options.ctxTime` pins the audio clock from the start. */
export function audioSpy(options) {
  if (options && typeof options.ctxTime === 'number') window.__ctxTime = options.ctxTime;
  const nodes = [];
  const recOf = new WeakMap();
  const counts = { contexts: 0, resume: 0, charged: 0, liveOscs: 0, maxLiveOscs: 0 };

  const wrapFactory = (name, kind, params) => {
    const orig = BaseAudioContext.prototype[name];
    BaseAudioContext.prototype[name] = function (...args) {
      const node = orig.apply(this, args);
      if (kind === 'osc') {
        counts.charged += window.__nodeCost || 0;
        counts.maxLiveOscs = Math.max(counts.maxLiveOscs, ++counts.liveOscs);
      }
      const rec = { id: nodes.length, kind, node, events: {}, starts: [], stops: [], connects: [], disconnects: 0, clockAtStart: [] };
      nodes.push(rec);
      recOf.set(node, rec);
      for (const p of params) {
        rec.events[p] = [];
        recOf.set(node[p], { rec, name: p });
      }
      return node;
    };
  };
  wrapFactory('createOscillator', 'osc', ['frequency', 'detune']);
  wrapFactory('createGain', 'gain', ['gain']);
  wrapFactory('createBufferSource', 'source', ['playbackRate', 'detune']);
  wrapFactory('createDynamicsCompressor', 'compressor', ['threshold', 'knee', 'ratio', 'attack', 'release']);

  const valueDesc = Object.getOwnPropertyDescriptor(AudioParam.prototype, 'value');
  Object.defineProperty(AudioParam.prototype, 'value', {
    configurable: true,
    get: valueDesc.get,
    set(v) {
      const o = recOf.get(this);
      if (o) o.rec.events[o.name].push({ op: 'value', args: [v] });
      valueDesc.set.call(this, v);
    },
  });
  for (const op of ['setValueAtTime', 'linearRampToValueAtTime', 'exponentialRampToValueAtTime', 'setTargetAtTime',
    'setValueCurveAtTime', 'cancelScheduledValues', 'cancelAndHoldAtTime']) {
    const orig = AudioParam.prototype[op];
    if (!orig) continue;
    AudioParam.prototype[op] = function (...args) {
      const o = recOf.get(this);
      if (o) o.rec.events[o.name].push({ op, args: args.map((a) => (typeof a === 'number' ? a : String(a))) });
      return orig.apply(this, args);
    };
  }
  for (const proto of [AudioScheduledSourceNode.prototype, AudioBufferSourceNode.prototype]) {
    for (const op of ['start', 'stop']) {
      if (!Object.prototype.hasOwnProperty.call(proto, op)) continue;
      const orig = proto[op];
      proto[op] = function (...args) {
        const rec = recOf.get(this);
        if (rec) (op === 'start' ? rec.starts : rec.stops).push(args);
        if (rec && op === 'start') rec.clockAtStart.push(this.context.currentTime);
        return orig.apply(this, args);
      };
    }
  }
  const origConnect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (dest, ...rest) {
    const rec = recOf.get(this);
    if (rec) {
      rec.connects.push(dest instanceof AudioDestinationNode ? 'destination'
        : dest instanceof AudioParam ? 'param' : (recOf.get(dest)?.id ?? 'unknown'));
    }
    return origConnect.call(this, dest, ...rest);
  };
  const origDisconnect = AudioNode.prototype.disconnect;
  AudioNode.prototype.disconnect = function (...args) {
    const rec = recOf.get(this);
    if (rec) rec.disconnects++;
    if (rec && rec.kind === 'osc' && rec.disconnects === 1) counts.liveOscs--;
    return origDisconnect.apply(this, args);
  };

  const origResume = AudioContext.prototype.resume;
  AudioContext.prototype.resume = function (...args) {
    counts.resume++;
    return origResume.apply(this, args);
  };
  // The clock is pinned to window.__ctxTime, or, with window.__ctxFollow = { at, from }, runs
  // with the page's (fake) clock from `at` seconds at performance.now() = `from`. Then every
  // oscillator made also costs window.__nodeCost seconds of it, as making nodes takes time.
  const clockDesc = Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, 'currentTime');
  Object.defineProperty(AudioContext.prototype, 'currentTime', {
    configurable: true,
    get() {
      const f = window.__ctxFollow;
      if (f) return f.at + (performance.now() - f.from) / 1000 + counts.charged;
      return typeof window.__ctxTime === 'number' ? window.__ctxTime : clockDesc.get.call(this);
    },
  });
  const RealAudioContext = window.AudioContext;
  window.AudioContext = class extends RealAudioContext {
    constructor(...args) { super(...args); counts.contexts++; }
  };
  window.RealAudioContext = RealAudioContext;

  window.__decodes = 0;
  const decode = BaseAudioContext.prototype.decodeAudioData;
  BaseAudioContext.prototype.decodeAudioData = function (...args) {
    const result = decode.apply(this, args);
    const mark = () => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { window.__decodes++; };
      channel.port2.postMessage(null);
    };
    result.then(mark, mark);
    return result;
  };

  window.__audio = {
    counts,
    nodes,
    recOf,
    // A plain copy of everything recorded, for the test process.
    snapshot: () => nodes.map((r) => ({
      id: r.id, kind: r.kind, type: r.kind === 'osc' ? r.node.type : null,
      freq: r.kind === 'osc' ? r.node.frequency.value : null,
      buffer: r.kind === 'source' && r.node.buffer ? r.node.buffer.duration : null,
      events: r.events, starts: r.starts, stops: r.stops, connects: r.connects, disconnects: r.disconnects,
      cut: r.stops.some((a) => a.length === 0),
    })),
  };
}
