// What the map pages share: the maps with their switch, credits and notice of missing tiles,
// the program's web channel object, and text shown as text.
"use strict";

window.geodotCommon = {
  // Adds the maps, a switch between them and the credits to `map`; gives
  // setLayers(layers, chosen): the maps the program offers, [{id, name, tiles, attribution,
  // link, maxZoom}] with tiles the path ({z}, {x}, {y}, relative to the page), and the id of the
  // one to show. A map the user chooses is reported to the program: map.chooseLayer(id).
  tileLayers(map, withProgram) {
    L.control.attribution({prefix: "Leaflet"}).addTo(map);
    const switcher = L.control.layers(null, null, {position: "topright"});
    let shown = [];

    // Leaflet takes names and credits as markup: they are given as escaped text, and a credit's
    // link only to a web address.
    function escapeHtml(text) {
      const element = document.createElement("span");
      element.textContent = text;
      return element.innerHTML;
    }
    function credit(layer) {
      const text = escapeHtml(layer.attribution || "");
      if (!text || !/^https?:\/\//.test(layer.link || ""))
        return text;
      const link = document.createElement("a");
      link.href = layer.link;
      link.target = "_blank";
      link.rel = "noopener noreferrer";
      link.textContent = layer.attribution;
      return link.outerHTML;
    }

    // Tiles that could not be had are left out, so the grey shows, and the notice says so.
    const notice = document.getElementById("notice");
    const failed = new Set();
    function updateNotice() {
      notice.hidden = failed.size === 0;
    }
    function tileLayer(layer) {
      const tiles = L.tileLayer(layer.tiles, {id: layer.id, maxZoom: 19,
                                              maxNativeZoom: layer.maxZoom || 19,
                                              attribution: credit(layer)});
      const tileKey = (coords) => layer.id + "/" + coords.z + "/" + coords.x + "/" + coords.y;
      tiles.on("tileerror", (e) => {
        e.tile.style.visibility = "hidden";
        failed.add(tileKey(e.coords));
        updateNotice();
      });
      tiles.on("tileload tileunload", (e) => {
        failed.delete(tileKey(e.coords));
        updateNotice();
      });
      return tiles;
    }

    map.on("baselayerchange", (e) => withProgram((p) => p.chooseLayer(e.layer.options.id)));

    return function setLayers(layers, chosen) {
      // The switch is off the map while the maps change: it reports only the user's choices.
      switcher.remove();
      for (const tiles of shown) {
        switcher.removeLayer(tiles);
        tiles.remove();
      }
      shown = (layers || []).map(tileLayer);
      shown.forEach((tiles, i) => switcher.addBaseLayer(tiles, escapeHtml(layers[i].name)));
      // The program names a map it offers; failing that, the last: the settings' tile server.
      const first = shown.find((tiles) => tiles.options.id === chosen) ||
                    shown[shown.length - 1];
      if (first)
        first.addTo(map);
      if (shown.length > 1) {
        switcher.addTo(map);
        const toggle = switcher.getContainer().querySelector(".leaflet-control-layers-toggle");
        toggle.title = "地図の種類";
        toggle.setAttribute("aria-label", "地図の種類");
      }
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
