// Runs in the page before its scripts (page.addInitScript): logs each fetch as it is made, and
// marks each fetch, and each body read from an answer, once it has settled and the code that
// awaited it has run on (one task later, through a message port, which the fake clock leaves
// alone). A test with a paused clock can then tell that a late answer has been dealt with.
//
//   window.__fetches                   URLs, as each fetch is made
//   window.__fetchDone                 URLs, once each fetch has settled and been awaited
//   window.__jsonCalled / __jsonDone   URLs whose body was read as JSON, asked for / settled
//   window.__bodyCalled / __bodyDone   the same for a body read as JSON or as bytes
//   window.__piecesRead                how many pieces of a body the page's own code has read with a
//                                      stream reader (an engine's own reading of a body is not counted)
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
    return track(realFetch.apply(this, args), () => window.__fetchDone.push(url));
  };
  window.__jsonCalled = [];
  window.__jsonDone = [];
  window.__bodyCalled = [];
  window.__bodyDone = [];
  window.__piecesRead = 0;
  const realRead = ReadableStreamDefaultReader.prototype.read;
  ReadableStreamDefaultReader.prototype.read = function () {
    const reading = realRead.call(this);
    reading.then((piece) => { if (!piece.done) later(() => { window.__piecesRead++; }); }, () => {});
    return reading;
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
