// The page's side of the bridge: every native call goes through lx.call, which counts the calls
// still open and keeps every failure, so nothing the synthesizer answers is lost silently.
"use strict";
var lx = (function () {
  var native = window.lumivarex;
  var open = 0;
  var problems = [];
  var listeners = {};

  function report(text) {
    problems.push(String(text));
    var status = document.getElementById("status");
    if (status) { status.textContent = status.title = String(text); status.className = "error"; }
  }

  // What the page's scripts write to the console as errors is a problem too.
  var consoleError = console.error.bind(console);
  console.error = function () {
    report("console: " + Array.prototype.map.call(arguments, String).join(" "));
    consoleError.apply(null, arguments);
  };
  window.addEventListener("error", function (e) { report("page error: " + e.message); });
  window.addEventListener("unhandledrejection", function (e) { report("page error: " + (e.reason && e.reason.message || e.reason)); });

  // Resolves with the reply's data (or true); a refused call rejects with the reply's error text.
  // `expected` names refusals the caller handles itself (they are not kept as problems), with or
  // without the reason that follows them after ": ".
  function call(name, args, expected) {
    if (!native) return Promise.reject(new Error("no synthesizer connection"));
    open++;
    return native.call(name, args || {}).then(function (reply) {
      open--;
      if (!reply || reply.ok !== true) {
        var text = name + ": " + (reply && reply.error ? reply.error : "refused");
        var error = reply && reply.error ? String(reply.error) : "";
        var handled = expected && expected.some(function (e) { return error === e || error.indexOf(e + ": ") === 0; });
        if (!handled) report(text);
        throw new Error(text);
      }
      return reply.data !== undefined ? reply.data : true;
    }, function (e) {
      open--;
      report(name + ": " + e.message);
      throw e;
    });
  }

  // A call whose failure is shown in the status line and otherwise ignored.
  function send(name, args) {
    return call(name, args).catch(function () { return null; });
  }

  // Several calls that make one edit, which one Undo takes back whole; a step begun inside
  // another joins it.
  var stepDepth = 0;
  function asOneStep(work) {
    if (stepDepth++ > 0) return Promise.resolve().then(work).finally(function () { stepDepth--; });
    return send("editGestureBegin").then(function () { return work(); })
      .finally(function () { stepDepth--; return send("editGestureEnd"); });
  }

  function on(name, fn) {
    if (!listeners[name]) {
      listeners[name] = [];
      if (native) native.addEventListener(name, function (payload) {
        listeners[name].forEach(function (f) {
          try { f(payload); } catch (e) { report("page error in " + name + ": " + e.message); }
        });
      });
    }
    listeners[name].push(fn);
  }

  function floats(base64) {
    if (!base64) return new Float32Array(0);
    var bytes = atob(base64);
    var buffer = new ArrayBuffer(bytes.length);
    var view = new Uint8Array(buffer);
    for (var i = 0; i < bytes.length; i++) view[i] = bytes.charCodeAt(i);
    return new Float32Array(buffer, 0, bytes.length >> 2);
  }

  return {
    connected: !!native,
    call: call,
    send: send,
    asOneStep: asOneStep,
    on: on,
    floats: floats,
    // Hands the output meters to the web view to draw (null takes them back); false where it cannot.
    placeMeters: function (spec) { return !!(native && typeof native.placeMeters === "function" && native.placeMeters(spec)); },
    report: report,
    openCalls: function () { return open; },
    problems: function () { return problems.slice(); }
  };
})();
