// The folder map: the photos of a folder as markers, clustered where they are dense.
//
// The program draws through window.geodotFolder (QWebEnginePage::runJavaScript):
//   geodotFolder.setPhotos([{id, name, lat, lon, thumb, changed}, ...])
//       adds or replaces the photos' markers; a photo without lat/lon has none. thumb is a
//       data: picture shown as the marker; changed marks a position not yet saved.
//   geodotFolder.clearPhotos()           removes every marker
//   geodotFolder.setSelection([id, ...]) the photos being placed: drawn as small pins, not as
//                                        thumbnails, so they do not hide the spot
//   geodotFolder.setTrack([[[lat, lon], ...], ...])  the GPS log's lines
//   geodotFolder.fitPhotos()             the view shows every marker (and the track)
//   geodotFolder.latLngAt(x, y)          the [lat, lon] at a point of the page
//   geodotFolder.setLayers(layers, chosen)  the maps offered and the one shown (common.js)
//
// It reports to the program's object "map": a click on the map, map.pick(lat, lon); a click
// on a marker, map.choosePhoto(id, add) (add with Ctrl or Shift); a marker dragged,
// map.movePhoto(id, lat, lon).
"use strict";

(function () {
  const map = L.map("map", {attributionControl: false, worldCopyJump: true});
  const withProgram = geodotCommon.programChannel();
  const setLayers = geodotCommon.tileLayers(map, withProgram);
  const textElement = geodotCommon.textElement;

  const cluster = L.markerClusterGroup({showCoverageOnHover: false, maxClusterRadius: 50,
                                        chunkedLoading: true});
  map.addLayer(cluster);
  // Markers of the selected photos stay out of the clusters, so each one shows where it is.
  const chosen = L.layerGroup().addTo(map);
  const markers = new Map(); // id -> {marker, photo}
  let selection = new Set();

  // The marker's picture, made as elements: the page takes no inline markup.
  function thumbIcon(photo) {
    const box = document.createElement("div");
    box.className = "thumb" + (photo.changed ? " changed" : "");
    if (photo.thumb) {
      const img = document.createElement("img");
      img.src = photo.thumb;
      img.alt = "";
      box.appendChild(img);
    }
    return L.divIcon({className: "thumb-marker", html: box, iconSize: [44, 44],
                      iconAnchor: [22, 22]});
  }
  const pinIcon = L.divIcon({className: "pin-marker", html: document.createElement("div"),
                             iconSize: [14, 14], iconAnchor: [7, 7]});

  function place(entry) {
    const selected = selection.has(entry.photo.id);
    entry.marker.setIcon(selected ? pinIcon : thumbIcon(entry.photo));
    entry.marker.setZIndexOffset(selected ? 1000 : 0);
    cluster.removeLayer(entry.marker);
    chosen.removeLayer(entry.marker);
    (selected ? chosen : cluster).addLayer(entry.marker);
  }

  function remove(id) {
    const entry = markers.get(id);
    if (!entry)
      return;
    cluster.removeLayer(entry.marker);
    chosen.removeLayer(entry.marker);
    markers.delete(id);
  }

  function makeMarker(photo) {
    const marker = L.marker([photo.lat, photo.lon], {draggable: true, keyboard: false});
    marker.bindTooltip(textElement(photo.name), {direction: "top", offset: [0, -22]});
    marker.on("click", (e) => {
      const add = e.originalEvent && (e.originalEvent.ctrlKey || e.originalEvent.shiftKey ||
                                      e.originalEvent.metaKey);
      withProgram((p) => p.choosePhoto(photo.id, !!add));
    });
    marker.on("dragend", () => {
      const at = marker.getLatLng().wrap();
      withProgram((p) => p.movePhoto(photo.id, at.lat, at.lng));
    });
    return marker;
  }

  function setPhotos(photos) {
    for (const photo of photos) {
      const hasPosition = typeof photo.lat === "number" && typeof photo.lon === "number";
      if (!hasPosition) {
        remove(photo.id);
        continue;
      }
      let entry = markers.get(photo.id);
      if (!entry) {
        entry = {marker: makeMarker(photo), photo: photo};
        markers.set(photo.id, entry);
      }
      entry.photo = photo;
      entry.marker.setLatLng([photo.lat, photo.lon]);
      place(entry);
    }
  }

  function clearPhotos() {
    cluster.clearLayers();
    chosen.clearLayers();
    markers.clear();
  }

  function setSelection(ids) {
    const before = selection;
    selection = new Set(ids);
    for (const id of new Set([...before, ...selection])) {
      const entry = markers.get(id);
      if (entry)
        place(entry);
    }
  }

  let track = null;
  function setTrack(lines) {
    if (track)
      track.remove();
    track = lines && lines.length
      ? L.polyline(lines, {color: "#c00", weight: 3, interactive: false}).addTo(map) : null;
  }

  // Until the user moves the map, the view keeps showing every photo when the window's size
  // changes (a window manager may size it only after it was shown).
  let fitting = false, keepFitted = false;
  function fitPhotos() {
    const bounds = L.latLngBounds([]);
    for (const {marker} of markers.values())
      bounds.extend(marker.getLatLng());
    if (track)
      bounds.extend(track.getBounds());
    if (!bounds.isValid())
      return;
    fitting = true;
    map.fitBounds(bounds, {padding: [30, 30], maxZoom: 16, animate: false});
    fitting = false;
    keepFitted = true;
  }
  map.on("movestart zoomstart", () => {
    if (!fitting)
      keepFitted = false;
  });
  map.on("resize", () => {
    if (keepFitted)
      fitPhotos();
  });

  // A double click zooms: the single click waits until it is sure to be one.
  let pendingClick = null;
  map.on("click", (e) => {
    clearTimeout(pendingClick);
    const at = e.latlng.wrap();
    pendingClick = setTimeout(() => withProgram((p) => p.pick(at.lat, at.lng)), 300);
  });
  map.on("dblclick", () => clearTimeout(pendingClick));

  window.geodotFolder = {
    setPhotos: setPhotos,
    clearPhotos: clearPhotos,
    setSelection: setSelection,
    setTrack: setTrack,
    fitPhotos: fitPhotos,
    latLngAt(x, y) {
      const at = map.containerPointToLatLng([x, y]).wrap();
      return [at.lat, at.lng];
    },
    setLayers: setLayers,
    // For checking what is drawn: the markers as [id, lat, lon, selected].
    markers() {
      return [...markers.values()].map(({marker, photo}) => {
        const at = marker.getLatLng();
        return [photo.id, at.lat, at.lng, selection.has(photo.id)];
      });
    },
  };

  // The tiles are asked for once the page has loaded: the program draws the photos when the
  // page is loaded, which a slow or unreachable tile server would otherwise hold back.
  window.addEventListener("load", () => {
    const settings = window.geodotSettings || {};
    setLayers(settings.layers, settings.layer);
    map.setView([35.68, 139.76], 5);
  });
})();
