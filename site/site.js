// The script of a site's pages: the theme button, the outline, the cards
// of the names of the code, and the search box with its keys. Each part
// stands alone and does nothing on a page without what it serves. Needs no
// network beyond the site and no library.

// Loads a script of the site by a script element, which works from
// file:// where fetching a file does not; onError runs if it fails, with
// the element gone again, so that a later call may try once more.
function vtxLoadScript(src, onError) {
  var script = document.createElement("script");
  script.src = src;
  script.async = true;
  script.addEventListener("error", function () {
    script.parentNode.removeChild(script);
    onError();
  });
  document.head.appendChild(script);
}

// The index of the last of sorted (ascending) that is at most value, or
// -1 when even the first is greater.
function vtxLastAtMost(sorted, value) {
  var lo = 0;
  var hi = sorted.length - 1;
  var found = -1;
  while (lo <= hi) {
    var mid = (lo + hi) >> 1;
    if (sorted[mid] <= value) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

// The theme button: auto (the system's choice), light and dark in turn,
// remembered across the site's pages in the browser's local storage; a
// page starts from the --theme it was made with until the reader picks
// one. Made by the script, since without it the button could do nothing.
(function () {
  "use strict";

  var kKey = "velltext-theme";
  var kThemes = ["auto", "light", "dark"];
  var kShown = { auto: "\u25D0 Auto", light: "\u2600 Light", dark: "\u263E Dark" };
  var html = document.documentElement;

  function stored() {
    try {
      var value = window.localStorage.getItem(kKey);
      return kThemes.indexOf(value) >= 0 ? value : null;
    } catch (e) {
      return null; // storage refused (a private window, a policy)
    }
  }

  function apply(theme) {
    html.setAttribute("data-theme", theme);
    if (button) {
      button.textContent = kShown[theme];
      button.setAttribute("aria-label", "Theme: " + theme);
      button.title = "Theme: " + theme + " (click for " + next(theme) + ")";
    }
  }

  function next(theme) {
    return kThemes[(kThemes.indexOf(theme) + 1) % kThemes.length];
  }

  var button = null;
  var bar = document.querySelector(".vt-bar");
  var start = stored() || html.getAttribute("data-theme") || "auto";
  if (kThemes.indexOf(start) < 0) start = "auto";
  if (bar) {
    button = document.createElement("button");
    button.type = "button";
    button.className = "vt-theme";
    bar.appendChild(button);
    button.addEventListener("click", function () {
      var theme = next(html.getAttribute("data-theme") || "auto");
      apply(theme);
      try {
        window.localStorage.setItem(kKey, theme);
      } catch (e) {
        // Kept for this page only.
      }
    });
  }
  apply(start);
})();

// The Outline button of a code page: the page's declarations as a tree
// (types with their members, routines, constants, variables), each a link
// to its line, in a panel beside the code (over it on a phone). Its data
// is a script of the site (the bar's data-vt-outline), loaded the first
// time the panel opens; while open, the entry of the code at the top of
// the window is marked.
(function () {
  "use strict";

  var bar = document.querySelector(".vt-bar[data-vt-outline]");
  if (!bar) return;
  var source = bar.getAttribute("data-vt-outline");

  var button = document.createElement("button");
  button.type = "button";
  button.className = "vt-outline-button";
  button.textContent = "Outline";
  button.setAttribute("aria-expanded", "false");
  button.setAttribute("aria-controls", "vt-outline");
  var panel = document.createElement("nav");
  panel.id = "vt-outline";
  panel.className = "vt-outline";
  panel.setAttribute("aria-label", "Outline");
  panel.hidden = true;
  var status = document.createElement("p");
  status.className = "vt-outline-status";
  panel.appendChild(status);
  bar.appendChild(button);
  bar.parentNode.insertBefore(panel, bar.nextSibling);

  var lines = []; // the items' lines, in order
  var links = []; // and their links
  var current = null;
  var requested = false;
  var pending = false;

  window.vtxOutline = function (data) {
    var items = data.items || [];
    var stack = [document.createElement("ul")];
    var lastItem = null;
    for (var i = 0; i + 3 < items.length; i += 4) {
      var depth = items[i];
      while (depth > stack.length - 1 && lastItem) {
        var nested = document.createElement("ul");
        lastItem.appendChild(nested);
        stack.push(nested);
      }
      while (depth < stack.length - 1) stack.pop();
      var item = document.createElement("li");
      var link = document.createElement("a");
      link.href = "#L" + items[i + 3];
      var kind = document.createElement("span");
      kind.className = "vt-kind";
      kind.textContent = items[i + 1];
      var name = document.createElement("span");
      name.className = "vt-outline-name";
      name.textContent = items[i + 2];
      link.appendChild(name);
      link.appendChild(document.createTextNode(" "));
      link.appendChild(kind);
      item.appendChild(link);
      stack[stack.length - 1].appendChild(item);
      lastItem = item;
      lines.push(items[i + 3]);
      links.push(link);
    }
    status.textContent = lines.length === 0 ? "This file declares nothing." : "";
    panel.appendChild(stack[0]);
    mark();
  };

  function load() {
    if (requested) return;
    requested = true;
    status.textContent = "Loading the outline\u2026";
    vtxLoadScript(source, function () {
      requested = false;
      status.textContent = "The outline could not be loaded.";
    });
  }

  // The line the reader is at: the one the address leads to while it is
  // in the window (a short page cannot bring it to the top), else the one
  // at the top of the window, below the bar.
  function topLine() {
    var target = /^#L(\d+)/.exec(window.location.hash);
    var targetLine = target ? document.getElementById("L" + target[1]) : null;
    if (targetLine) {
      var place = targetLine.getBoundingClientRect();
      if (place.top >= bar.getBoundingClientRect().bottom && place.bottom <= window.innerHeight) {
        return parseInt(target[1], 10);
      }
    }
    var y = bar.getBoundingClientRect().bottom + 4;
    var code = document.querySelector(".highlight code");
    var x = code ? code.getBoundingClientRect().left + 8 : 8;
    var at = document.elementFromPoint(Math.max(x, 0), y);
    while (at && !(at.id && at.id.charAt(0) === "L" && at.parentElement && at.parentElement.parentElement &&
                   at.parentElement.parentElement.tagName === "CODE")) {
      at = at.parentElement;
    }
    return at ? parseInt(at.id.substring(1), 10) : 0;
  }

  function mark() {
    pending = false;
    if (panel.hidden || lines.length === 0) return;
    var found = vtxLastAtMost(lines, topLine());
    var link = found >= 0 ? links[found] : null;
    if (link === current) return;
    if (current) current.removeAttribute("aria-current");
    current = link;
    if (current) {
      current.setAttribute("aria-current", "location");
      var box = panel.getBoundingClientRect();
      var place = current.getBoundingClientRect();
      if (place.top < box.top || place.bottom > box.bottom) current.scrollIntoView({ block: "nearest" });
    }
  }

  function setOpen(open) {
    panel.hidden = !open;
    button.setAttribute("aria-expanded", open ? "true" : "false");
    document.documentElement.classList.toggle("vt-outline-open", open);
    if (open) {
      load();
      mark();
    }
  }

  button.addEventListener("click", function () {
    setOpen(panel.hidden);
  });
  window.addEventListener("hashchange", function () {
    if (!panel.hidden) mark();
  });
  window.addEventListener("scroll", function () {
    if (pending || panel.hidden) return;
    pending = true;
    window.requestAnimationFrame(mark);
  }, { passive: true });
  panel.addEventListener("click", function (event) {
    // On a phone the panel covers the code: it goes once a line is chosen.
    if (event.target.closest && event.target.closest("a") && window.matchMedia("(max-width: 48rem)").matches) {
      setOpen(false);
    }
  });
  document.addEventListener("keydown", function (event) {
    if (event.key === "Escape" && !panel.hidden && !event.defaultPrevented) {
      var inside = panel.contains(document.activeElement);
      setOpen(false);
      if (inside) button.focus();
    }
  });
})();

// Cards: pointing at a name of the code that leads to a declaration (or
// focusing it from the keyboard, or a long press on a touch screen) shows
// a card with the declaration's line, the comment above or beside it,
// where it is and how many uses it has. The data of each page is a script
// of the site (PATH.cards.js), loaded the first time a name leads there.
(function () {
  "use strict";

  var kDelay = 120; // ms of pointing before the card, well within the 300 a reader waits
  var code = document.querySelector(".highlight code");
  if (!code || !document.querySelector(".vt-bar[data-vt-root]")) return;

  var card = document.createElement("div");
  card.id = "vt-card";
  card.className = "vt-card";
  card.setAttribute("role", "tooltip");
  card.hidden = true;
  document.body.appendChild(card);

  var loaded = {}; // script address: {cards by line} once loaded, or the waiting links
  var shownFor = null;
  var timer = 0;
  var hideTimer = 0;

  // The page a link leads to and the line there, for links to lines of
  // pages (uses of declarations) and for a declaration's own name.
  function targetOf(link) {
    var url;
    try {
      url = new URL(link.getAttribute("href"), window.location.href);
    } catch (e) {
      return null;
    }
    if (link.classList.contains("vt-def")) {
      // Its own page and line.
      var line = link.closest("[id^='L']");
      url = new URL(window.location.href);
      return line ? { page: url.href.split("#")[0], line: parseInt(line.id.substring(1), 10) } : null;
    }
    var match = /^#L(\d+)$/.exec(url.hash);
    if (!match || !/\.html$/.test(url.pathname)) return null;
    return { page: url.href.split("#")[0], line: parseInt(match[1], 10) };
  }

  function scriptOf(page) {
    return page.replace(/\.html$/, ".cards.js");
  }

  window.vtxCards = function (data) {
    var script = document.currentScript;
    var source = script ? script.src : "";
    var byLine = {};
    var items = data.cards || [];
    for (var i = 0; i + 6 < items.length; i += 7) {
      var line = items[i];
      (byLine[line] = byLine[line] || []).push({
        line: line, name: items[i + 1], kind: items[i + 2], code: items[i + 3], comment: items[i + 4],
        uses: items[i + 5], anchor: items[i + 6]
      });
    }
    var waiting = loaded[source];
    loaded[source] = { cards: byLine };
    if (waiting && waiting.links) {
      for (var k = 0; k < waiting.links.length; k++) {
        if (waiting.links[k] === shownFor) show(waiting.links[k]);
      }
    }
  };

  function cardsOf(page, link) {
    var source = scriptOf(page);
    var entry = loaded[source];
    if (entry && entry.cards) return entry.cards;
    if (!entry) {
      loaded[source] = { links: [link] };
      vtxLoadScript(source, function () {
        loaded[source] = { cards: {} };
      });
    } else if (entry.links) {
      entry.links.push(link);
    }
    return null;
  }

  function element(tag, className, text) {
    var made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = text;
    return made;
  }

  function show(link) {
    shownFor = link;
    var target = targetOf(link);
    if (!target) return;
    var cards = cardsOf(target.page, link);
    if (!cards) return; // shown when its script has come
    var found = cards[target.line] || [];
    var name = link.textContent.toLowerCase();
    var chosen = found[0];
    for (var i = 0; i < found.length; i++) {
      var parts = String(found[i].name).toLowerCase().split(".");
      if (parts[parts.length - 1] === name) chosen = found[i];
    }
    if (!chosen) {
      hide();
      return;
    }
    while (card.firstChild) card.removeChild(card.firstChild);
    var head = element("p", "vt-card-head");
    head.appendChild(element("span", "vt-card-name", chosen.name));
    head.appendChild(document.createTextNode(" "));
    head.appendChild(element("span", "vt-kind", chosen.kind));
    card.appendChild(head);
    var pre = element("pre", "vt-card-code");
    pre.appendChild(element("code", "", chosen.code));
    card.appendChild(pre);
    if (chosen.comment) card.appendChild(element("p", "vt-card-doc", chosen.comment));
    var where = element("p", "vt-card-where");
    var page = target.page;
    var place = element("a", "", decodeURIComponent(page.substring(page.lastIndexOf("/") + 1)).replace(/\.html$/, "") +
      ":" + chosen.line);
    place.href = page + "#L" + chosen.line;
    where.appendChild(place);
    where.appendChild(document.createTextNode(" \u00B7 "));
    var uses = element("a", "", chosen.uses === 1 ? "1 use" : chosen.uses + " uses");
    uses.href = page.replace(/\.html$/, ".decls.html") + "#" + chosen.anchor;
    where.appendChild(uses);
    card.appendChild(where);
    card.hidden = false;
    link.setAttribute("aria-describedby", card.id);
    placeCard(link);
  }

  // Below the name, or above it where the window has no room below.
  function placeCard(link) {
    var box = link.getBoundingClientRect();
    var width = Math.min(card.offsetWidth, window.innerWidth - 16);
    var left = Math.max(8, Math.min(box.left, window.innerWidth - width - 8));
    var top = box.bottom + 4;
    if (top + card.offsetHeight > window.innerHeight && box.top - card.offsetHeight - 4 > 0) {
      top = box.top - card.offsetHeight - 4;
    }
    card.style.left = left + window.scrollX + "px";
    card.style.top = top + window.scrollY + "px";
  }

  function hide() {
    if (shownFor) shownFor.removeAttribute("aria-describedby");
    shownFor = null;
    card.hidden = true;
  }

  function nameLink(node) {
    var link = node && node.closest ? node.closest("a.vt-ref, a.vt-def") : null;
    return link && code.contains(link) ? link : null;
  }

  function later(link) {
    if (timer) clearTimeout(timer);
    if (hideTimer) clearTimeout(hideTimer);
    timer = setTimeout(function () {
      timer = 0;
      show(link);
    }, kDelay);
  }

  function hideLater() {
    if (timer) clearTimeout(timer);
    timer = 0;
    if (hideTimer) clearTimeout(hideTimer);
    // Time enough to move the pointer onto the card, to follow its links.
    hideTimer = setTimeout(function () {
      hideTimer = 0;
      if (!card.matches(":hover")) hide();
    }, 300);
  }

  code.addEventListener("mouseover", function (event) {
    var link = nameLink(event.target);
    if (link && link !== shownFor) later(link);
  });
  code.addEventListener("mouseout", function (event) {
    if (nameLink(event.target)) hideLater();
  });
  card.addEventListener("mouseleave", hideLater);
  code.addEventListener("focusin", function (event) {
    var link = nameLink(event.target);
    if (link) later(link);
  });
  code.addEventListener("focusout", function () {
    hideLater();
  });
  // A long press on a touch screen asks for the menu: the card instead.
  code.addEventListener("contextmenu", function (event) {
    var link = nameLink(event.target);
    if (!link || !event.sourceCapabilities || !event.sourceCapabilities.firesTouchEvents) return;
    event.preventDefault();
    show(link);
  });
  document.addEventListener("keydown", function (event) {
    if (event.key === "Escape" && !card.hidden) hide();
  });
  window.addEventListener("scroll", function () {
    if (shownFor && !card.hidden) placeCard(shownFor);
  }, { passive: true });
})();

// The search data of a site: files under ROOT/_velltext/search/, each one
// call vtxSearchData(NAME, BASE64) of deflated JSON, loaded by a script
// element (which works from file://) on first need, kept for the page's
// life and shared with the site's other pages through the browser's cache.
// vtxSearch.load(name) gives a promise of the JSON; vtxSearch.stats counts
// the files and bytes loaded.
var vtxSearch = (function () {
  "use strict";

  var bar = document.querySelector(".vt-bar[data-vt-root]");
  var root = (bar && bar.getAttribute("data-vt-root")) || ".";
  var loaded = {}; // name: promise of its JSON
  var waiting = {}; // name: {resolve, reject} until its script has run
  var stats = { files: 0, bytes: 0 };

  function inflate(text) {
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    stats.bytes += text.length;
    var stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate"));
    return new Response(stream).text().then(JSON.parse);
  }

  window.vtxSearchData = function (name, text) {
    var wait = waiting[name];
    if (!wait) return;
    delete waiting[name];
    stats.files++;
    inflate(text).then(wait.resolve, wait.reject);
  };

  function load(name) {
    if (loaded[name]) return loaded[name];
    var promise = new Promise(function (resolve, reject) {
      waiting[name] = { resolve: resolve, reject: reject };
      vtxLoadScript(root + "/_velltext/search/" + name + ".js", function () {
        delete waiting[name];
        delete loaded[name]; // a later search tries again
        reject(new Error("cannot load " + name));
      });
    });
    loaded[name] = promise;
    return promise;
  }

  return { load: load, root: root, stats: stats };
})();
window.vtxSearchStats = vtxSearch.stats;

// How the search box reads a query and matches it against the data: the
// declaration index (names, the rest of a name from each part, initials;
// owners and units for qualified names and extra terms), one-edit typos,
// and the full text. No page state: the box and the page of all results
// below both use it.
var vtxFind = (function () {
  "use strict";

  var kPrefixShards = 4; // shards one prefix may load; past them the list says "at least"
  var kTextChunkLoads = 24; // line chunks one text search may load
  // Kind filters: the word before ":" and the kinds it keeps.
  var kKindFilters = {
    "class": ["class"], "object": ["object"], "record": ["record"], "interface": ["interface"],
    "type": ["type", "class", "record", "object", "interface"],
    "proc": ["procedure", "function", "constructor", "destructor", "operator"],
    "procedure": ["procedure"], "func": ["function"], "function": ["function"],
    "method": ["procedure", "function", "constructor", "destructor", "operator"],
    "const": ["const"], "var": ["var", "field"], "field": ["field"], "prop": ["property"],
    "property": ["property"], "unit": ["unit", "program", "library", "package"], "file": ["file"]
  };

  var rootData = null;
  function rootPromise() {
    return vtxSearch.load("root").then(function (data) {
      if (!rootData) {
        rootData = data;
        data.folded = data.paths.map(function (p) { return String(p).toLowerCase(); });
      }
      return rootData;
    });
  }

  function fold(text) {
    return String(text).replace(/[A-Z]+/g, function (c) { return c.toLowerCase(); });
  }

  // Where each part of a name starts, as the index cuts names.
  function partStarts(name) {
    var starts = [];
    var inPart = false;
    for (var i = 0; i < name.length; i++) {
      var c = name.charAt(i);
      if (c === "_") {
        inPart = false;
        continue;
      }
      var here = !inPart;
      if (inPart && c >= "A" && c <= "Z") {
        var b = name.charAt(i - 1);
        var small = (b >= "a" && b <= "z") || b > "\u007f";
        if (small || (b >= "0" && b <= "9")) here = true;
        var n = name.charAt(i + 1);
        if (b >= "A" && b <= "Z" && ((n >= "a" && n <= "z") || n > "\u007f")) here = true;
      }
      if (here) starts.push(i);
      inPart = true;
    }
    return starts;
  }

  // The folded words a term may match beside the name itself: the parts
  // of the name, and each segment of its owner and unit, whole and by part.
  function wordsOf(name, owner, unit) {
    var words = [];
    function add(text) {
      var s = partStarts(text);
      var f = fold(text);
      words.push(f);
      for (var i = 1; i < s.length; i++) words.push(f.slice(s[i]));
    }
    add(name);
    if (owner) owner.split(".").forEach(add);
    if (unit) add(unit);
    return words;
  }

  // The query: terms (a term may be dotted), quoted phrases, kind and
  // folder filters.
  function parse(text) {
    var query = { terms: [], phrases: [], kinds: null, folder: "", text: text.trim() };
    var rest = text.replace(/"([^"]*)"?/g, function (all, phrase) {
      if (phrase.trim() !== "") query.phrases.push(phrase.trim());
      return " ";
    });
    rest.split(/\s+/).forEach(function (token) {
      if (token === "") return;
      var filter = /^([A-Za-z]+):(.*)$/.exec(token);
      if (filter && filter[1].toLowerCase() === "in") {
        query.folder = filter[2].replace(/^\/+/, "").toLowerCase();
        return;
      }
      if (filter && kKindFilters[filter[1].toLowerCase()]) {
        query.kinds = (query.kinds || []).concat(kKindFilters[filter[1].toLowerCase()]);
        token = filter[2];
        if (token === "") return;
      }
      query.terms.push(token);
    });
    return query;
  }

  // The shards whose keys may start with prefix: the one it would be in,
  // and those after it that start with it.
  function shardsFor(first, prefix) {
    var at = Math.max(0, vtxLastAtMost(first, prefix));
    var list = [at];
    for (var s = at + 1; s < first.length && first[s].lastIndexOf(prefix, 0) === 0; s++) list.push(s);
    return list;
  }

  function loadShards(numbers) {
    return Promise.all(numbers.map(function (s) {
      return vtxSearch.load("d" + s).then(null, function () { return { name: [] }; });
    }));
  }

  // Each row's key, as the index made it.
  function keyOfRow(rows, r) {
    var key = rows.key[r];
    if (typeof key === "string") return { text: key, how: "initials" };
    var name = fold(rows.name[r]);
    return key === 0 ? { text: name, how: "name" } : { text: name.slice(key), how: "part" };
  }

  // How well a key matches: 0 the name whole; 1 the start of the name, a
  // part whole or the initials (which of them a reader meant, the uses
  // tell: "TCF" is TCustomForm more often than TCFiler); 2 a part's start,
  // 3 the initials' start; -1 not at all.
  function tierOf(key, wanted) {
    if (key.text === wanted) return key.how === "name" ? 0 : 1;
    if (key.text.lastIndexOf(wanted, 0) !== 0) return -1;
    return key.how === "name" ? 1 : key.how === "part" ? 2 : 3;
  }

  // Whether the qualifiers before a name (Unit.TType.) stand, in order,
  // among its unit and owners.
  function qualified(qualifiers, owner, unit) {
    if (qualifiers.length === 0) return true;
    var chain = (unit ? [fold(unit)] : []).concat(owner ? fold(owner).split(".") : []);
    var at = 0;
    for (var q = 0; q < qualifiers.length; q++) {
      while (at < chain.length && chain[at] !== qualifiers[q]) at++;
      if (at === chain.length) return false;
      at++;
    }
    return true;
  }

  // The declarations of a query: {hits, total, partial, corrected}, hits
  // best first. context: {file} of the reader's page, for ranking.
  function declarations(query, context, limit) {
    if (query.terms.length === 0) return Promise.resolve({ hits: [], total: 0, partial: false });
    return rootPromise().then(function (root) {
      return lookUp(root, query, query.terms.length - 1, context, limit).then(function (found) {
        if (found.hits.length > 0 || query.terms.length === 1) return found;
        return lookUp(root, query, 0, context, limit);
      }).then(function (found) {
        var best = found.hits.length > 0 ? found.hits[0].tier : 9;
        if (best <= 1 || query.terms.length !== 1 || query.terms[0].indexOf(".") >= 0) return found;
        // Nothing starts with the term: a term one edit away may.
        return corrected(root, fold(query.terms[0])).then(function (better) {
          if (!better) return found;
          var again = { terms: [better.text], phrases: [], kinds: query.kinds, folder: query.folder };
          return lookUp(root, again, 0, context, limit).then(function (fixed) {
            if (fixed.hits.length === 0 || fixed.hits[0].tier > 0) return found;
            fixed.corrected = better.name;
            return fixed;
          });
        });
      });
    });
  }

  function lookUp(root, query, main, context, limit) {
    var segments = query.terms[main].split(".").filter(function (s) { return s !== ""; });
    if (segments.length === 0) return Promise.resolve({ hits: [], total: 0, partial: false });
    var wanted = fold(segments[segments.length - 1]);
    var qualifiers = segments.slice(0, -1).map(fold);
    var others = [];
    for (var t = 0; t < query.terms.length; t++) {
      if (t !== main) others = others.concat(query.terms[t].split(".").filter(Boolean).map(fold));
    }
    if (root.decl.first.length === 0) return Promise.resolve({ hits: [], total: 0, partial: false });
    var shards = shardsFor(root.decl.first, wanted);
    var partial = shards.length > kPrefixShards;
    if (partial) shards = shards.slice(0, kPrefixShards);
    var readerFolder = context && context.file >= 0 ? folderOf(root.paths[context.file]) : null;
    return loadShards(shards).then(function (lists) {
      var byPlace = {};
      var hits = [];
      lists.forEach(function (rows) {
        for (var r = 0; r < rows.name.length; r++) {
          var tier = tierOf(keyOfRow(rows, r), wanted);
          if (tier < 0) continue;
          var kind = root.kinds[rows.kind[r]];
          if (query.kinds && query.kinds.indexOf(kind) < 0) continue;
          var file = rows.file[r];
          if (query.folder && root.folded[file].lastIndexOf(query.folder, 0) !== 0) continue;
          var owner = rows.owner[r];
          var unit = unitOf(root, file);
          if (!qualified(qualifiers, owner, unit)) continue;
          if (others.length > 0) {
            var words = wordsOf(rows.name[r], owner, unit);
            var all = others.every(function (o) {
              return words.some(function (w) { return w.lastIndexOf(o, 0) === 0; });
            });
            if (!all) continue;
          }
          var place = file + ":" + rows.line[r];
          var seen = byPlace[place];
          if (seen) {
            if (tier < seen.tier) seen.tier = tier;
            continue;
          }
          var uses = rows.uses[r];
          // The reader's own file and folder count as more uses.
          var weight = uses + 1;
          if (context && file === context.file) weight *= 4;
          else if (readerFolder !== null && folderOf(root.paths[file]) === readerFolder) weight *= 2;
          var hit = {
            tier: tier, weight: weight, name: rows.name[r], owner: owner, kind: kind, file: file,
            line: rows.line[r], uses: uses, bodyFile: rows.bodyFile[r], bodyLine: rows.bodyLine[r]
          };
          byPlace[place] = hit;
          hits.push(hit);
        }
      });
      hits.sort(function (a, b) {
        return a.tier - b.tier || b.weight - a.weight || a.name.length - b.name.length || a.file - b.file ||
          a.line - b.line;
      });
      var total = hits.length;
      if (limit && hits.length > limit) hits.length = limit;
      return { hits: hits, total: total, partial: partial };
    });
  }

  // The unit a file is part of: as the root says, else the file's own name.
  function unitOf(root, file) {
    var unit = root.units[file];
    if (unit) return unit;
    var path = String(root.paths[file]);
    var base = path.slice(path.lastIndexOf("/") + 1);
    var dot = base.lastIndexOf(".");
    return dot > 0 ? base.slice(0, dot) : base;
  }

  function folderOf(path) {
    var slash = String(path).lastIndexOf("/");
    return slash < 0 ? "" : String(path).slice(0, slash);
  }

  // Damerau-Levenshtein distance of a and b, when at most 1.
  function oneEdit(a, b) {
    if (a === b) return true;
    var la = a.length;
    var lb = b.length;
    if (Math.abs(la - lb) > 1) return false;
    var i = 0;
    while (i < la && i < lb && a.charAt(i) === b.charAt(i)) i++;
    if (la === lb) {
      if (a.slice(i + 1) === b.slice(i + 1)) return true; // one substituted
      return a.charAt(i) === b.charAt(i + 1) && a.charAt(i + 1) === b.charAt(i) && a.slice(i + 2) === b.slice(i + 2);
    }
    return la > lb ? a.slice(i + 1) === b.slice(i) : a.slice(i) === b.slice(i + 1);
  }

  // The most used name one edit from term. The names it looks among are
  // those of the shards where term's variants would stand: two characters
  // swapped or one left out anywhere, another or one more from the third
  // on (a typo seldom hits the first two), at most kTypoShards of them.
  var kTypoShards = 8;
  function corrected(root, term) {
    if (term.length < 3 || root.decl.first.length === 0) return Promise.resolve(null);
    var variants = [];
    for (var i = 0; i + 1 < term.length; i++) {
      variants.push(term.slice(0, i) + term.charAt(i + 1) + term.charAt(i) + term.slice(i + 2));
    }
    for (var d = 1; d < term.length; d++) variants.push(term.slice(0, d) + term.slice(d + 1));
    var letters = "abcdefghijklmnopqrstuvwxyz0123456789_";
    for (var at = 2; at <= term.length; at++) {
      for (var l = 0; l < letters.length; l++) {
        var c = letters.charAt(l);
        if (at < term.length) variants.push(term.slice(0, at) + c + term.slice(at + 1));
        variants.push(term.slice(0, at) + c + term.slice(at));
      }
    }
    var numbers = [];
    for (var v = 0; v < variants.length && numbers.length < kTypoShards; v++) {
      var s = shardsFor(root.decl.first, variants[v])[0];
      if (numbers.indexOf(s) < 0) numbers.push(s);
    }
    return loadShards(numbers).then(function (lists) {
      var best = null;
      var uses = {};
      lists.forEach(function (rows) {
        for (var r = 0; r < rows.name.length; r++) {
          if (rows.key[r] !== 0) continue;
          var key = fold(rows.name[r]);
          if (key === term || !oneEdit(key, term)) continue;
          uses[key] = (uses[key] || 0) + rows.uses[r] + 1;
          if (!best || uses[key] > uses[best.text]) best = { text: key, name: rows.name[r] };
        }
      });
      return best;
    });
  }

  // The files whose paths hold the text: those without a declared name
  // (the units and programs are found by theirs), or any when the text
  // names a folder.
  function files(query, root, limit) {
    var text = query.terms.join(" ").toLowerCase();
    if (text === "" || query.kinds && query.kinds.indexOf("file") < 0) return [];
    var anyFile = text.indexOf("/") >= 0 || (query.kinds && query.kinds.indexOf("file") >= 0);
    var fileKind = root.kinds.indexOf("file");
    var found = [];
    for (var f = 0; f < root.paths.length; f++) {
      if (!anyFile && root.fileKinds[f] !== fileKind) continue;
      var path = root.folded[f];
      if (query.folder && path.lastIndexOf(query.folder, 0) !== 0) continue;
      var at = path.indexOf(text);
      if (at < 0) continue;
      var base = path.slice(path.lastIndexOf("/") + 1);
      var inBase = base.indexOf(text);
      var tier = inBase < 0 ? 4 : inBase === 0 ? (base.length === text.length || base.charAt(text.length) === "." ? 0 : 1) : 2;
      found.push({ tier: tier, file: f, name: root.paths[f].slice(root.paths[f].lastIndexOf("/") + 1), kind: "file", line: 0 });
    }
    found.sort(function (a, b) { return a.tier - b.tier || a.name.length - b.name.length || a.file - b.file; });
    if (limit && found.length > limit) found.length = limit;
    return found;
  }

  // The words of a text as the full text cuts them: runs of letters,
  // digits and "_", folded.
  function textWords(text) {
    return fold(text).match(/[a-z0-9_\u0080-\uffff]+/g) || [];
  }

  function wordEntry(root, word) {
    var shard = fnv(word) % root.text.shards;
    return vtxSearch.load("w" + shard).then(function (data) {
      if (!data.index) {
        data.index = {};
        var big = 0;
        for (var i = 0; i + 2 < data.words.length; i += 3) {
          var postings = data.words[i + 2];
          data.index[data.words[i]] = { lines: data.words[i + 1], postings: postings, big: typeof postings === "number" ? big++ : -1 };
        }
      }
      var entry = data.index[word];
      return entry ? { word: word, shard: shard, lines: entry.lines, postings: entry.postings, big: entry.big } : null;
    }, function () { return null; });
  }

  // FNV-1a of the word's UTF-8 bytes, as the index hashes words.
  function fnv(word) {
    var bytes = unescape(encodeURIComponent(word));
    var hash = 2166136261;
    for (var i = 0; i < bytes.length; i++) {
      hash ^= bytes.charCodeAt(i);
      hash = Math.imul(hash, 16777619) >>> 0;
    }
    return hash;
  }

  // The places of postings (base64 of LEB128 numbers: groups of file
  // step, count, first line and line steps): [file, line] pairs in order.
  function places(postings) {
    var bytes = atob(postings);
    var at = 0;
    function next() {
      var value = 0;
      var shift = 0;
      for (;;) {
        var b = bytes.charCodeAt(at++);
        value += (b & 127) * Math.pow(2, shift);
        if (b < 128 || at >= bytes.length) return value;
        shift += 7;
      }
    }
    var out = [];
    var file = 0;
    while (at < bytes.length) {
      file += next();
      var count = next();
      var line = 0;
      for (var k = 0; k < count; k++) {
        line += next();
        out.push([file, line]);
      }
    }
    return out;
  }

  function lineText(root, file, line) {
    var chunk = Math.min(Math.floor((line - 1) / root.text.chunkLines), Math.max(0, root.chunks[file] - 1));
    return vtxSearch.load("t" + file + "-" + chunk).then(function (data) {
      return data.lines[line - 1 - chunk * root.text.chunkLines];
    }, function () { return undefined; });
  }

  // Whether line holds every word, and each phrase's words one after another.
  function lineMatches(line, words, phrases) {
    var have = textWords(line);
    for (var w = 0; w < words.length; w++) {
      if (have.indexOf(words[w]) < 0) return false;
    }
    for (var p = 0; p < phrases.length; p++) {
      var want = phrases[p];
      var found = false;
      for (var at = 0; at + want.length <= have.length && !found; at++) {
        var k = 0;
        while (k < want.length && have[at + k] === want[k]) k++;
        found = k === want.length;
      }
      if (!found) return false;
    }
    return true;
  }

  // The full text's lines of a query: {hits, total, exact}, in path and
  // line order; total counts the lines that hold all the words (exact when
  // every word's lines were at hand and no phrase needed checking).
  function text(query, limit, chunkLoads) {
    var phrases = query.phrases.map(textWords).filter(function (p) { return p.length > 0; });
    var all = [];
    query.terms.forEach(function (t) { all = all.concat(textWords(t)); });
    phrases.forEach(function (p) { all = all.concat(p); });
    var words = all.filter(function (w, i) { return w.length >= 2 && all.indexOf(w) === i; });
    // A kind filter asks for declarations only.
    if (words.length === 0 || query.kinds) return Promise.resolve({ hits: [], total: 0, exact: true });
    return rootPromise().then(function (root) {
      if (root.text.shards === 0) return { hits: [], total: 0, exact: true };
      return Promise.all(words.map(function (w) { return wordEntry(root, w); })).then(function (entries) {
        if (entries.some(function (e) { return !e; })) return { hits: [], total: 0, exact: true };
        entries.sort(function (a, b) { return a.lines - b.lines; });
        var rarest = entries[0];
        var first = rarest.big < 0 ? Promise.resolve(rarest.postings)
          : vtxSearch.load("p" + rarest.shard + "-" + rarest.big + "-0").then(function (d) { return d.postings; });
        return first.then(function (postings) {
          var candidates = places(postings);
          if (query.folder) {
            candidates = candidates.filter(function (p) { return root.folded[p[0]].lastIndexOf(query.folder, 0) === 0; });
          }
          // The other words whose lines are at hand narrow the candidates.
          var checked = true;
          for (var e = 1; e < entries.length; e++) {
            if (entries[e].big >= 0) {
              checked = false;
              continue;
            }
            var set = {};
            places(entries[e].postings).forEach(function (p) { set[p[0] + ":" + p[1]] = true; });
            candidates = candidates.filter(function (p) { return set[p[0] + ":" + p[1]]; });
          }
          if (rarest.big >= 0) checked = false;
          var needCheck = !checked || phrases.length > 0;
          return verify(root, candidates, words, phrases, needCheck, limit, chunkLoads || kTextChunkLoads).then(function (hits) {
            var exact = !needCheck && rarest.big < 0;
            return { hits: hits.list, total: exact ? candidates.length : Math.max(hits.list.length, hits.atLeast), exact: exact };
          });
        });
      });
    });
  }

  // The first limit candidates that hold the words, with their text,
  // loading at most chunkLoads chunks.
  function verify(root, candidates, words, phrases, needCheck, limit, chunkLoads) {
    var list = [];
    var chunks = {};
    var loads = 0;
    var at = 0;
    function step() {
      if (at >= candidates.length || (limit && list.length >= limit)) return Promise.resolve();
      var p = candidates[at];
      var chunk = p[0] + "-" + Math.floor((p[1] - 1) / root.text.chunkLines);
      if (!chunks[chunk]) {
        if (loads >= chunkLoads) return Promise.resolve();
        loads++;
        chunks[chunk] = true;
      }
      at++;
      return lineText(root, p[0], p[1]).then(function (line) {
        if (line !== undefined && (!needCheck || lineMatches(line, words, phrases))) {
          list.push({ file: p[0], line: p[1], text: line, kind: "text", name: "" });
        }
        return step();
      });
    }
    return step().then(function () {
      // The candidates not reached may all match.
      return { list: list, atLeast: list.length + (needCheck ? 0 : candidates.length - at) };
    });
  }

  return {
    parse: parse, declarations: declarations, files: files, text: text, root: rootPromise,
    textWords: textWords, fold: fold
  };
})();

// The search box of a site's pages, and the page of all results. The
// first focus of the box (or the "/" key) loads the root of the search
// data; each change of the text lists the best declarations (a typo's
// correction when nothing matches), the files without a declared name whose
// paths hold it, and the lines of the full text that hold its words; each
// result is a link. The list is a listbox the arrow keys move through and
// Enter opens; "t" finds files by path, "?" lists the keys.
(function () {
  "use strict";

  var kMaxHits = 20; // declarations the box lists
  var kMaxText = 8; // text lines the box lists
  var kMaxAll = 500; // of each, on the page of all results
  var kDelay = 50; // ms of quiet typing before a search
  var kTextDelay = 250; // ms more before the text search

  var bar = document.querySelector(".vt-bar[data-vt-root]");
  var input = bar && bar.querySelector(".vt-q");
  var list = bar && bar.querySelector(".vt-results");
  var status = bar && bar.querySelector(".vt-status");
  if (!input || !list) return;
  var root = vtxSearch.root;
  var allPage = document.querySelector("[data-vt-search-page]");

  input.setAttribute("role", "combobox");
  input.setAttribute("aria-autocomplete", "list");
  // A grid, not a listbox: each result is a link, which an option may not
  // hold.
  input.setAttribute("aria-haspopup", "grid");
  input.setAttribute("aria-expanded", "false");
  input.setAttribute("aria-controls", list.id);
  list.setAttribute("role", "grid");
  list.setAttribute("aria-label", "Search results");

  var rootData = null;
  var failed = false;
  var hits = []; // the hits shown, in list order
  var active = -1; // the hit the keys are on, -1 for none
  var timer = 0;
  var textTimer = 0;
  var generation = 0; // of the text searched; answers for older texts are dropped
  // "t" turns the box into a finder of files by their paths, fuzzily,
  // until it loses the focus or Esc empties it.
  var fileMode = false;
  var placeholder = input.getAttribute("placeholder") || "";
  var reader = { file: -1 }; // the reader's own file, for ranking

  // The status says how a search went; while the list is open, its first
  // line says it too (the status, which screen readers hear, is then out
  // of sight, under the list's top).
  function say(text) {
    if (status) status.textContent = text;
    var summary = list.querySelector(".vt-summary");
    if (summary) summary.textContent = text;
  }

  function load() {
    if (rootData) return Promise.resolve(rootData);
    return vtxFind.root().then(function (data) {
      rootData = data;
      failed = false;
      reader.file = readerFile(data);
      return data;
    }, function (error) {
      failed = true;
      say("The search index could not be loaded.");
      throw error;
    });
  }

  // The number of the reader's page's source among the paths.
  function readerFile(data) {
    try {
      var base = new URL(root + "/", window.location.href).href;
      var here = window.location.href.split("#")[0].split("?")[0];
      if (here.lastIndexOf(base, 0) !== 0 || !/\.html$/.test(here)) return -1;
      var path = decodeURIComponent(here.slice(base.length, -5));
      return data.paths.indexOf(path);
    } catch (e) {
      return -1;
    }
  }

  // How well query's characters, in order, match path: higher is better,
  // -1 when they are not all in it. Runs of characters together and
  // characters that start a part of the path (after "/", ".", "_" or "-",
  // or a capital after a small letter) count most; the file's own name
  // counts more than its folders.
  function fuzzyScore(query, path, pathLower) {
    var score = 0;
    var run = 0;
    var q = 0;
    var nameFrom = path.lastIndexOf("/") + 1;
    for (var i = 0; i < path.length && q < query.length; i++) {
      if (pathLower.charCodeAt(i) !== query.charCodeAt(q)) {
        run = 0;
        continue;
      }
      var before = i > 0 ? path.charAt(i - 1) : "/";
      var starts = before === "/" || before === "." || before === "_" || before === "-" ||
        (before >= "a" && before <= "z" && path.charAt(i) >= "A" && path.charAt(i) <= "Z");
      run++;
      score += 1 + run * 2 + (starts ? 6 : 0) + (i >= nameFrom ? 2 : 0);
      q++;
    }
    return q < query.length ? -1 : score * 1000 - path.length;
  }

  function findFiles(query) {
    var top = [];
    var paths = rootData.paths;
    for (var f = 0; f < paths.length; f++) {
      var score = fuzzyScore(query, String(paths[f]), rootData.folded[f]);
      if (score < 0) continue;
      if (top.length === kMaxHits && score <= top[kMaxHits - 1].score) continue;
      var at = top.length;
      while (at > 0 && score > top[at - 1].score) at--;
      top.splice(at, 0, { score: score, file: f });
      if (top.length > kMaxHits) top.pop();
    }
    var found = top.map(function (t) {
      return { file: t.file, line: 0, name: String(paths[t.file]), kind: "file" };
    });
    show([{ title: "Files", hits: found }]);
    say(found.length === 0 ? "No file matches." : "");
  }

  function setFileMode(on) {
    fileMode = on;
    input.setAttribute("placeholder", on ? "Find a file by its path" : placeholder);
  }

  function count(n, one, many) {
    return n + " " + (n === 1 ? one : many);
  }

  // Searches the box's text: the declarations and files at once, the full
  // text a moment later (at once with now).
  function search(now) {
    var text = input.value;
    var mine = ++generation;
    if (textTimer) clearTimeout(textTimer);
    textTimer = 0;
    if (text.trim() === "") {
      show([]);
      say("");
      return Promise.resolve();
    }
    if (!rootData) say("Loading the search index\u2026");
    return load().then(function () {
      if (mine !== generation) return;
      if (fileMode) {
        findFiles(text.replace(/\s+/g, "").toLowerCase());
        return;
      }
      var query = vtxFind.parse(text);
      var limit = allPage ? kMaxAll : kMaxHits;
      return vtxFind.declarations(query, reader, limit).then(function (found) {
        if (mine !== generation) return;
        var fileHits = vtxFind.files(query, rootData, limit);
        var groups = [{ title: "Declarations", hits: found.hits }, { title: "Files", hits: fileHits }];
        var summary = found.total === 0 && fileHits.length === 0 ? "No declaration matches" :
          (found.partial ? "at least " : "") + count(found.total, "declaration", "declarations");
        if (found.corrected) summary = "Showing results for " + found.corrected + " (" + summary + ")";
        show(groups, found.total > found.hits.length ? found.total : 0);
        say(summary);
        shown(text, "declarations");
        var textSearch = function () {
          textTimer = 0;
          return vtxFind.text(query, allPage ? kMaxAll : kMaxText, allPage ? kMaxAll : 0).then(function (lines) {
            if (mine !== generation) return;
            // A declaration's own line is listed once, as the declaration.
            var listed = {};
            found.hits.forEach(function (h) { listed[h.file + ":" + h.line] = true; });
            groups.push({ title: "Text matches", hits: lines.hits.filter(function (h) { return !listed[h.file + ":" + h.line]; }) });
            show(groups, found.total > found.hits.length || lines.total > lines.hits.length ? -1 : 0);
            if (lines.total > 0) {
              summary += (found.total === 0 && fileHits.length === 0 ? "; " : ", ") + (lines.exact ? "" : "at least ") +
                count(lines.total, "line", "lines") + " of text";
            }
            say(summary);
            shown(text, "text");
          });
        };
        if (now || allPage) return textSearch();
        textTimer = setTimeout(textSearch, kTextDelay);
      });
    }).catch(function () {
      if (!failed) say("The search failed.");
    });
  }

  // Tells the page (tools and tests) that the results of text are shown:
  // those of the declarations first, then those with the text matches.
  function shown(text, phase) {
    document.dispatchEvent(new CustomEvent("vtxsearchshown", { detail: { text: text, phase: phase } }));
  }

  function hitId(n) {
    return "vt-hit-" + n;
  }

  // The address of a source's page, each part of its path encoded.
  function pageAddress(file, line) {
    var parts = String(rootData.paths[file]).split("/");
    for (var i = 0; i < parts.length; i++) parts[i] = encodeURIComponent(parts[i]);
    var address = root + "/" + parts.join("/") + ".html";
    return line > 0 ? address + "#L" + line : address;
  }

  function allAddress() {
    return root + "/_velltext/search.html?q=" + encodeURIComponent(input.value.trim());
  }

  // Text with the query's words marked.
  function appendMarked(parent, text, words) {
    var folded = vtxFind.fold(text);
    var marks = [];
    words.forEach(function (w) {
      var re = new RegExp("(^|[^a-z0-9_\\u0080-\\uffff])(" + w.replace(/[^a-z0-9_]/g, "\\$&") + ")(?![a-z0-9_\\u0080-\\uffff])", "g");
      var m;
      while ((m = re.exec(folded)) !== null) {
        marks.push([m.index + m[1].length, m.index + m[1].length + w.length]);
        re.lastIndex = m.index + m[0].length;
      }
    });
    marks.sort(function (a, b) { return a[0] - b[0]; });
    var at = 0;
    marks.forEach(function (m) {
      if (m[0] < at) return;
      parent.appendChild(document.createTextNode(text.slice(at, m[0])));
      var mark = document.createElement("mark");
      mark.textContent = text.slice(m[0], m[1]);
      parent.appendChild(mark);
      at = m[1];
    });
    parent.appendChild(document.createTextNode(text.slice(at)));
  }

  // Lists the groups' hits; more: the number of all declarations when they
  // are more than those listed (-1: more of some kind), for a link to the
  // page of all results.
  function show(groups, more) {
    hits = [];
    active = -1;
    input.removeAttribute("aria-activedescendant");
    var target = allPage || list;
    while (target.firstChild) target.removeChild(target.firstChild);
    if (!allPage) {
      var summary = document.createElement("div");
      summary.className = "vt-summary";
      summary.setAttribute("aria-hidden", "true");
      summary.textContent = status ? status.textContent : "";
      list.appendChild(summary);
    }
    var words = [];
    var query = vtxFind.parse(input.value);
    query.terms.concat(query.phrases).forEach(function (t) { words = words.concat(vtxFind.textWords(t)); });
    groups.forEach(function (group) {
      if (group.hits.length === 0) return;
      var box = document.createElement("div");
      box.setAttribute("role", "rowgroup");
      box.setAttribute("aria-label", group.title);
      box.className = "vt-group";
      var title = document.createElement("div");
      title.className = "vt-group-title";
      title.textContent = group.title;
      title.setAttribute("aria-hidden", "true");
      box.appendChild(title);
      group.hits.forEach(function (hit) {
        var n = hits.length;
        hits.push(hit);
        var option = row(n, "vt-hit" + (hit.kind === "text" ? " vt-hit-text" : ""));
        var link = document.createElement("a");
        link.href = pageAddress(hit.file, hit.line);
        link.tabIndex = -1;
        var name = document.createElement("span");
        name.className = "vt-hit-name";
        if (hit.kind === "text") {
          appendMarked(name, hit.text, words);
        } else {
          if (hit.owner) {
            var owner = document.createElement("span");
            owner.className = "vt-hit-owner";
            owner.textContent = hit.owner + ".";
            name.appendChild(owner);
          }
          name.appendChild(document.createTextNode(hit.name));
        }
        link.appendChild(name);
        if (hit.kind !== "text") {
          var kind = document.createElement("span");
          kind.className = "vt-kind";
          kind.textContent = hit.kind;
          link.appendChild(kind);
        }
        var where = document.createElement("span");
        where.className = "vt-hit-path";
        var path = String(rootData.paths[hit.file]);
        where.textContent = hit.line > 0 ? path + ":" + hit.line : path;
        link.appendChild(where);
        option.firstChild.appendChild(link);
        box.appendChild(option);
      });
      target.appendChild(box);
    });
    if (more && !allPage) {
      var all = row(hits.length, "vt-hit vt-hit-all");
      var allLink = document.createElement("a");
      allLink.href = allAddress();
      allLink.tabIndex = -1;
      allLink.textContent = more > 0 ? "Show all " + more + " declarations and the text matches" : "Show all results";
      all.firstChild.appendChild(allLink);
      hits.push({ all: true });
      list.appendChild(all);
    }
    if (!allPage) setOpen(hits.length > 0);
  }

  function setOpen(open) {
    list.hidden = !open;
    input.setAttribute("aria-expanded", open ? "true" : "false");
    if (!open) {
      active = -1;
      input.removeAttribute("aria-activedescendant");
    }
  }

  function isOpen() {
    return !list.hidden;
  }

  // A row of the grid with its one cell, which the keys make the active
  // descendant.
  function row(n, className) {
    var line = document.createElement("div");
    line.id = hitId(n) + (allPage ? "-all" : "");
    line.className = className;
    line.setAttribute("role", "row");
    line.setAttribute("aria-selected", "false");
    line.setAttribute("data-vt-hit", String(n));
    var cell = document.createElement("div");
    cell.setAttribute("role", "gridcell");
    cell.id = line.id + "-cell";
    line.appendChild(cell);
    return line;
  }

  function setActive(n) {
    if (active >= 0) {
      var old = document.getElementById(hitId(active));
      if (old) old.setAttribute("aria-selected", "false");
    }
    active = n;
    var option = document.getElementById(hitId(n));
    if (!option) return;
    option.setAttribute("aria-selected", "true");
    input.setAttribute("aria-activedescendant", option.id + "-cell");
    if (option.scrollIntoView) option.scrollIntoView({ block: "nearest" });
  }

  function open(n, newTab) {
    var hit = hits[n];
    if (!hit) return;
    var address = hit.all ? allAddress() : pageAddress(hit.file, hit.line);
    setOpen(false);
    if (newTab) {
      window.open(address, "_blank", "noopener");
    } else {
      window.location.href = address;
    }
  }

  function schedule() {
    if (timer) clearTimeout(timer);
    timer = setTimeout(function () {
      timer = 0;
      search(false);
    }, kDelay);
  }

  input.addEventListener("focus", function () {
    load().catch(function () {});
    if (hits.length > 0 && input.value.trim() !== "" && !allPage) setOpen(true);
  });

  input.addEventListener("input", function () {
    schedule();
  });

  input.addEventListener("keydown", function (event) {
    var key = event.key;
    if (key === "ArrowDown" || key === "ArrowUp") {
      if (hits.length === 0 || allPage) return;
      event.preventDefault();
      if (!isOpen()) setOpen(true);
      var step = key === "ArrowDown" ? 1 : -1;
      var next = active < 0 ? (step > 0 ? 0 : hits.length - 1) : (active + step + hits.length) % hits.length;
      setActive(next);
    } else if (key === "Enter") {
      event.preventDefault();
      var newTab = event.ctrlKey || event.metaKey;
      if (allPage) {
        history.replaceState(null, "", "?q=" + encodeURIComponent(input.value.trim()));
        search(true);
        return;
      }
      if (active >= 0 && !timer) {
        open(active, newTab);
        return;
      }
      // Typed faster than the delay, or nothing chosen: search the text as
      // it stands now, text matches included, and open the first result.
      if (timer) clearTimeout(timer);
      timer = 0;
      search(true).then(function () {
        if (hits.length > 0) open(active >= 0 ? active : 0, newTab);
      });
    } else if (key === "Escape") {
      if (isOpen()) {
        event.preventDefault();
        setOpen(false);
      } else if (input.value !== "") {
        event.preventDefault();
        input.value = "";
        search(false);
      } else if (fileMode) {
        event.preventDefault();
        setFileMode(false);
      }
    }
  });

  input.addEventListener("blur", function () {
    setOpen(false);
    if (fileMode && input.value === "") setFileMode(false);
  });

  // A press in the list keeps the focus in the box, so that the list
  // stays open until the click lands.
  list.addEventListener("mousedown", function (event) {
    event.preventDefault();
  });

  // The page of all results: its query comes in the address.
  if (allPage) {
    var asked = /[?&]q=([^&]*)/.exec(window.location.search);
    if (asked) {
      input.value = decodeURIComponent(asked[1].replace(/\+/g, " "));
      search(true);
    }
  }

  // The keys, listed in a box that "?" opens.
  var kKeys = [
    ["/", "Search names and files"],
    ["t", "Find a file by its path"],
    ["\u2191 \u2193", "Move through the results"],
    ["Enter", "Open the result (Ctrl+Enter: in a new tab)"],
    ["Esc", "Close the results, empty the box, close this list"],
    ["?", "Show these keys"]
  ];
  var help = null;

  function showHelp() {
    if (!help) {
      help = document.createElement("dialog");
      help.className = "vt-help";
      help.setAttribute("aria-labelledby", "vt-help-title");
      var title = document.createElement("h2");
      title.id = "vt-help-title";
      title.textContent = "Keyboard";
      help.appendChild(title);
      var keys = document.createElement("dl");
      for (var k = 0; k < kKeys.length; k++) {
        var term = document.createElement("dt");
        var kbd = document.createElement("kbd");
        kbd.textContent = kKeys[k][0];
        term.appendChild(kbd);
        var what = document.createElement("dd");
        what.textContent = kKeys[k][1];
        keys.appendChild(term);
        keys.appendChild(what);
      }
      help.appendChild(keys);
      var close = document.createElement("button");
      close.type = "button";
      close.className = "vt-help-close";
      close.textContent = "Close";
      close.addEventListener("click", function () {
        help.close();
      });
      help.appendChild(close);
      document.body.appendChild(help);
    }
    if (!help.open) help.showModal();
  }

  input.setAttribute("aria-keyshortcuts", "/ t");

  // "/", "t" and "?" anywhere but in a field.
  document.addEventListener("keydown", function (event) {
    var key = event.key;
    if ((key !== "/" && key !== "t" && key !== "?") || event.ctrlKey || event.metaKey || event.altKey ||
        event.defaultPrevented) {
      return;
    }
    var target = event.target;
    var tag = target && target.tagName;
    if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || (target && target.isContentEditable)) return;
    if (help && help.open) return;
    event.preventDefault();
    if (key === "?") {
      showHelp();
      return;
    }
    setFileMode(key === "t");
    if (key === "t") input.value = "";
    input.focus();
    input.select();
  });
})();
