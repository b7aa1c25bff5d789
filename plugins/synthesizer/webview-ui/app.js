// The web editor: the preset bar, the oscillators and host parameters, the node graph with the
// selected node's settings, the master rack, the sample browser, the keyboard, and the output scope
// and level, each a module in page/ over one shared store (page/store.js) and the bridge. The
// synthesizer holds every value; the page shows what its events and replies say and sends each
// edit as a native call.
//
// A classic script, as the resource provider serves the page's scripts (it turns module script
// tags into deferred classic ones), so it starts the modules with an import of its own. What a
// script in the page may use is published at once: a session script that comes after this one
// awaits `ready` and then finds the rest, which the modules add.
"use strict";
(function () {
  const page = {
    openCalls: lx.openCalls,
    problems: lx.problems,
  };
  // A module that cannot be fetched or run leaves the page without its panels: that is a problem
  // the bridge keeps, and the page is not ready.
  page.ready = import("./page/main.js").then((main) => {
    Object.assign(page, main.pageApi);
    return main.ready;
  }, (e) => {
    lx.report("page error: the page's modules did not load: " + (e && e.message || e));
    return false;
  });
  window.lumivarexPage = page;
})();
