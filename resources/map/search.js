// The GPS page's search for places and addresses: a box on the map and the list of what was
// found. Enter sends the text to the program (map.search(text, id)); typing alone sends
// nothing, and neither does Enter while an input method is still composing the text. The
// program answers with the search's id through showResults or showError; a new search replaces
// the old one, whose answer, should it come later, is dropped.
"use strict";

window.geodotSearch = {
  // Adds the box to `map`. choose(place) is called with the {title, lat, lon, credit} the user
  // picked from the list. Gives {showResults(id, places), showError(id, message)}.
  control(map, withProgram, choose) {
    const box = L.DomUtil.create("div", "leaflet-control search");
    const input = L.DomUtil.create("input", "", box);
    input.type = "search";
    input.id = "search";
    input.placeholder = "住所・地名を検索";
    input.maxLength = 200;
    input.autocomplete = "off";
    const list = L.DomUtil.create("ul", "", box);
    list.id = "search-results";
    list.hidden = true;
    // The box is no part of the map: clicks, wheels and keys stay in it.
    L.DomEvent.disableClickPropagation(box);
    L.DomEvent.disableScrollPropagation(box);
    L.DomEvent.on(input, "keydown keyup keypress", L.DomEvent.stopPropagation);

    // The search whose answer is awaited or shown.
    let latest = 0;

    function busy(on) {
      input.classList.toggle("busy", on);
      input.setAttribute("aria-busy", String(on));
    }
    function say(text, className) {
      list.replaceChildren();
      const line = L.DomUtil.create("li", className, list);
      line.textContent = text;
      list.hidden = false;
    }

    input.addEventListener("keydown", (e) => {
      if (e.key !== "Enter" || e.isComposing || e.keyCode === 229)
        return;
      e.preventDefault();
      const text = input.value.trim();
      if (!text)
        return;
      const id = ++latest;
      busy(true);
      say("検索中…", "note");
      withProgram((p) => p.search(text, id));
    });

    // The box emptied (its ×, or the text deleted): the old list goes with it.
    input.addEventListener("input", () => {
      if (!input.value)
        list.hidden = true;
    });
    input.addEventListener("focus", () => {
      if (input.value && list.firstChild)
        list.hidden = false;
    });

    const Control = L.Control.extend({onAdd: () => box});
    new Control({position: "topright"}).addTo(map);

    return {
      showResults(id, places) {
        if (id !== latest)
          return;
        busy(false);
        if (!places.length) {
          say("見つかりませんでした", "note");
          return;
        }
        list.replaceChildren();
        for (const place of places) {
          const button = L.DomUtil.create("button", "", L.DomUtil.create("li", "", list));
          button.type = "button";
          button.textContent = place.title;
          // The list steps aside for the place and its pin; back into the box brings it again.
          button.addEventListener("click", () => {
            list.hidden = true;
            choose(place);
          });
        }
        // The service that found them, as it asks to be credited.
        const credits = [...new Set(places.map((p) => p.credit).filter(Boolean))];
        if (credits.length)
          L.DomUtil.create("li", "credit", list).textContent = credits.join(" / ");
        list.hidden = false;
      },
      showError(id, message) {
        if (id !== latest)
          return;
        busy(false);
        say(message, "error");
      },
    };
  },
};
