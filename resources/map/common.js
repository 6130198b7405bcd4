// What the map pages share: the tile layer with its credit and the notice of missing tiles,
// the program's web channel object, and text shown as text.
"use strict";

window.geodotCommon = {
  // Adds the tile layer and the credits to `map`; gives setTiles(path, attribution): tiles from
  // path ({z}, {x}, {y}, relative to the page), credited with the attribution text.
  tileLayer(map) {
    const credits = L.control.attribution({prefix: "Leaflet"}).addTo(map);
    let credit = "";
    const tiles = L.tileLayer("", {maxZoom: 19}).addTo(map);

    function escapeHtml(text) {
      const element = document.createElement("span");
      element.textContent = text;
      return element.innerHTML;
    }

    // Tiles that could not be had are left out, so the grey shows, and the notice says so.
    const notice = document.getElementById("notice");
    const failed = new Set();
    const tileKey = (coords) => coords.z + "/" + coords.x + "/" + coords.y;
    function updateNotice() {
      notice.hidden = failed.size === 0;
    }
    tiles.on("tileerror", (e) => {
      e.tile.style.visibility = "hidden";
      failed.add(tileKey(e.coords));
      updateNotice();
    });
    tiles.on("tileload tileunload", (e) => {
      failed.delete(tileKey(e.coords));
      updateNotice();
    });

    return function setTiles(path, attribution) {
      credits.removeAttribution(credit);
      credit = escapeHtml(attribution || "");
      credits.addAttribution(credit);
      tiles.setUrl(path);
    };
  },

  // Gives withProgram(use): calls use(program) with the program's object "map" once the web
  // channel is up. The program offers its channel to the built-in pages alone, and may offer it
  // anew after the page has started (the page reloaded, or shown again after another).
  programChannel() {
    let program = null, transport = null, waiting = [];
    function withProgram(use) {
      const current = window.qt && qt.webChannelTransport;
      if (!current)
        return;
      if (current === transport) {
        if (program)
          use(program);
        else
          waiting.push(use);
        return;
      }
      transport = current;
      program = null;
      waiting = [use];
      new QWebChannel(current, (channel) => {
        if (transport !== current)
          return;
        program = channel.objects.map;
        for (const f of waiting.splice(0))
          f(program);
      });
    }
    withProgram(() => {});
    return withProgram;
  },

  // A label's text, never read as markup.
  textElement(text) {
    const span = document.createElement("span");
    span.textContent = text;
    return span;
  },
};
