// Runs in the page before its scripts (page.addInitScript): logs each fetch as it is made, and
// marks each fetch, and each body read from an answer, once it has settled and the code that
// awaited it has run on (one task later, through a message port, which the fake clock leaves
// alone). A test with a paused clock can then tell that a late answer has been dealt with.
//
//   window.__fetches                   URLs, as each fetch is made
//   window.__fetchDone                 URLs, once each fetch has settled and been awaited
//   window.__jsonCalled / __jsonDone   URLs whose body was read as JSON, asked for / settled
//   window.__bodyCalled / __bodyDone   the same for a body read as JSON or as bytes
//   window.__piecesRead                URL -> how many pieces of its answer's body the page's own code
//                                      has read with a stream reader (an engine's own reading of a
//                                      body is not counted)
export function settleSpies() {
  const later = (fn) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = fn;
    channel.port2.postMessage(null);
  };
  const track = (promise, done) => {
    const mark = () => later(done);
    promise.then(mark, mark);
    return promise;
  };
  window.__fetches = [];
  window.__fetchDone = [];
  const realFetch = window.fetch;
  window.fetch = function (...args) {
    const url = String(args[0]);
    window.__fetches.push(url);
    const fetching = realFetch.apply(this, args);
    // Marked before the page's code gets the answer, so its reader can be told by its URL.
    fetching.then((res) => { if (res.body) res.body.__url = url; }, () => {});
    return track(fetching, () => window.__fetchDone.push(url));
  };
  window.__jsonCalled = [];
  window.__jsonDone = [];
  window.__bodyCalled = [];
  window.__bodyDone = [];
  window.__piecesRead = {};
  const realGetReader = ReadableStream.prototype.getReader;
  ReadableStream.prototype.getReader = function (...args) {
    const reader = realGetReader.apply(this, args);
    const url = this.__url;
    if (url === undefined) return reader;
    const read = reader.read.bind(reader);
    reader.read = () => {
      const reading = read();
      const count = () => { window.__piecesRead[url] = (window.__piecesRead[url] || 0) + 1; };
      reading.then((piece) => { if (!piece.done) later(count); }, () => {});
      return reading;
    };
    return reader;
  };
  for (const reader of ['json', 'arrayBuffer']) {
    const real = Response.prototype[reader];
    Response.prototype[reader] = function () {
      const url = this.url;
      const json = reader === 'json';
      window.__bodyCalled.push(url);
      if (json) window.__jsonCalled.push(url);
      return track(real.call(this), () => {
        window.__bodyDone.push(url);
        if (json) window.__jsonDone.push(url);
      });
    };
  }
}
