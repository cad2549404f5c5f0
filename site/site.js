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
    var line = topLine();
    var lo = 0;
    var hi = lines.length - 1;
    var found = -1;
    while (lo <= hi) {
      var mid = (lo + hi) >> 1;
      if (lines[mid] <= line) {
        found = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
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

// The search box of a site's pages. The bar's data-vt-root holds the link
// to the site's top folder; the first focus of the box (or the "/" key)
// loads ROOT/_velltext/search-index.js by a script element, which works
// from file:// where fetching a JSON file does not, and which hands its
// data to vtxSearchIndex below. Each change of the text lists the best
// matches of the declared names and of the sources' paths; the list is a
// listbox the arrow keys move through and Enter opens; "t" finds files, "?"
// lists the keys.
(function () {
  "use strict";

  var kMaxHits = 20;
  var kDelay = 50; // ms of quiet typing before a search
  // Kinds that name a whole file: they come first among equal matches.
  var kFileKinds = { unit: true, program: true, library: true, package: true, file: true };

  var bar = document.querySelector(".vt-bar[data-vt-root]");
  var input = bar && bar.querySelector(".vt-q");
  var list = bar && bar.querySelector(".vt-results");
  var status = bar && bar.querySelector(".vt-status");
  if (!input || !list) return;
  var root = bar.getAttribute("data-vt-root") || ".";

  input.setAttribute("role", "combobox");
  input.setAttribute("aria-autocomplete", "list");
  input.setAttribute("aria-expanded", "false");
  input.setAttribute("aria-controls", list.id);
  list.setAttribute("role", "listbox");
  list.setAttribute("aria-label", "Search results");

  var index = null; // the loaded index, see vtxSearchIndex
  var loading = false;
  var failed = false;
  var hits = []; // the hits shown: {file, line, name, kind}
  var active = -1; // the hit the keys are on, -1 for none
  var timer = 0;
  // The entries that matched the previous text: a text that extends it
  // can only match among them.
  var lastQuery = "";
  var lastMatches = null;
  // "t" turns the box into a finder of files by their paths, fuzzily,
  // until it loses the focus or Esc empties it.
  var fileMode = false;
  var placeholder = input.getAttribute("placeholder") || "";

  function say(text) {
    if (status) status.textContent = text;
  }

  // Receives the index: kinds (names), paths, and entries as one flat
  // array of name, kind number, file number and line, four values each.
  window.vtxSearchIndex = function (data) {
    var entries = data.entries || [];
    var count = Math.floor(entries.length / 4);
    var lower = new Array(count);
    for (var i = 0; i < count; i++) lower[i] = String(entries[4 * i]).toLowerCase();
    var kinds = data.kinds || [];
    var fileKind = new Array(kinds.length);
    for (var k = 0; k < kinds.length; k++) fileKind[k] = kFileKinds[kinds[k]] === true;
    var paths = data.paths || [];
    var pathLower = new Array(paths.length);
    var baseLower = new Array(paths.length);
    var base = new Array(paths.length);
    for (var f = 0; f < paths.length; f++) {
      var path = String(paths[f]);
      base[f] = path.slice(path.lastIndexOf("/") + 1);
      pathLower[f] = path.toLowerCase();
      baseLower[f] = base[f].toLowerCase();
    }
    index = {
      entries: entries,
      count: count,
      lower: lower,
      kinds: kinds,
      fileKind: fileKind,
      paths: paths,
      pathLower: pathLower,
      base: base,
      baseLower: baseLower
    };
    loading = false;
    say("");
    if (document.activeElement === input && input.value.trim() !== "") search();
  };

  function load() {
    if (index || loading) return;
    loading = true;
    failed = false;
    vtxLoadScript(root + "/_velltext/search-index.js", function () {
      loading = false;
      failed = true; // a later focus tries again
      say("The search index could not be loaded.");
    });
  }

  // The place a hit takes among others, as two numbers compared in turn:
  // how it matched (whole name, start, inside, path only), file kinds
  // first, shorter names first; then path order, then line.
  function better(a1, a2, b1, b2) {
    return a1 < b1 || (a1 === b1 && a2 < b2);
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
    var paths = index.paths;
    var pathLower = index.pathLower;
    for (var f = 0; f < paths.length; f++) {
      var score = fuzzyScore(query, String(paths[f]), pathLower[f]);
      if (score < 0) continue;
      if (top.length === kMaxHits && score <= top[kMaxHits - 1].score) continue;
      var at = top.length;
      while (at > 0 && score > top[at - 1].score) at--;
      top.splice(at, 0, { score: score, file: f });
      if (top.length > kMaxHits) top.pop();
    }
    var found = [];
    for (var n = 0; n < top.length; n++) {
      found.push({ file: top[n].file, line: 0, name: String(paths[top[n].file]), kind: "file" });
    }
    show(found);
    say(found.length === 0 ? "No file matches." : "");
  }

  function setFileMode(on) {
    fileMode = on;
    lastQuery = "";
    lastMatches = null;
    input.setAttribute("placeholder", on ? "Find a file by its path" : placeholder);
  }

  function search() {
    var query = input.value.trim().toLowerCase();
    if (query !== "" && index && fileMode) {
      findFiles(query.replace(/\s+/g, ""));
      return;
    }
    if (query === "") {
      lastQuery = "";
      lastMatches = null;
      show([]);
      say("");
      return;
    }
    if (!index) {
      load();
      if (!failed) say("Loading the search index\u2026");
      return;
    }
    var top = []; // {k1, k2, at, file}: entry number or file number; best first
    var worst1 = Infinity;
    var worst2 = Infinity;
    var qlen = query.length;

    function offer(k1, k2, at, isFile) {
      if (top.length === kMaxHits && !better(k1, k2, worst1, worst2)) return;
      var hit = { k1: k1, k2: k2, at: at, file: isFile };
      at = top.length;
      while (at > 0 && better(k1, k2, top[at - 1].k1, top[at - 1].k2)) at--;
      top.splice(at, 0, hit);
      if (top.length > kMaxHits) top.pop();
      if (top.length === kMaxHits) {
        worst1 = top[kMaxHits - 1].k1;
        worst2 = top[kMaxHits - 1].k2;
      }
    }

    var entries = index.entries;
    var lower = index.lower;
    var fileKind = index.fileKind;
    var narrow = lastMatches !== null && lastQuery !== "" && query.indexOf(lastQuery) === 0;
    var candidates = narrow ? lastMatches : null;
    var total = narrow ? candidates.length : index.count;
    var matches = [];
    for (var c = 0; c < total; c++) {
      var i = narrow ? candidates[c] : c;
      var name = lower[i];
      var at = name.indexOf(query);
      if (at < 0) continue;
      matches.push(i);
      var tier = name.length === qlen ? 0 : at === 0 ? 1 : 2;
      var kind = entries[4 * i + 1];
      var k1 = (tier * 2 + (fileKind[kind] ? 0 : 1)) * 1e6 + name.length;
      var k2 = entries[4 * i + 2] * 1e8 + entries[4 * i + 3];
      offer(k1, k2, i, false);
    }
    lastQuery = query;
    lastMatches = matches;

    var pathLower = index.pathLower;
    var baseLower = index.baseLower;
    for (var f = 0; f < pathLower.length; f++) {
      if (pathLower[f].indexOf(query) < 0) continue;
      var b = baseLower[f];
      var bat = b.indexOf(query);
      var ptier = bat < 0 ? 3 : b.length === qlen ? 0 : bat === 0 ? 1 : 2;
      offer(ptier * 2 * 1e6 + b.length, f * 1e8, f, true);
    }
    var found = new Array(top.length);
    for (var n = 0; n < top.length; n++) found[n] = top[n].file ? fileHit(top[n].at) : entryHit(top[n].at);
    show(found);
    say(top.length === 0 ? "No matches." : "");
  }

  function entryHit(i) {
    var entries = index.entries;
    return {
      file: entries[4 * i + 2],
      line: entries[4 * i + 3],
      name: String(entries[4 * i]),
      kind: String(index.kinds[entries[4 * i + 1]])
    };
  }

  function fileHit(f) {
    return { file: f, line: 0, name: index.base[f], kind: "file" };
  }

  function hitId(n) {
    return "vt-hit-" + n;
  }

  function show(found) {
    hits = found;
    active = -1;
    input.removeAttribute("aria-activedescendant");
    while (list.firstChild) list.removeChild(list.firstChild);
    for (var n = 0; n < found.length; n++) {
      var hit = found[n];
      var option = document.createElement("div");
      option.id = hitId(n);
      option.className = "vt-hit";
      option.setAttribute("role", "option");
      option.setAttribute("aria-selected", "false");
      option.setAttribute("data-vt-hit", String(n));
      var name = document.createElement("span");
      name.className = "vt-hit-name";
      name.textContent = hit.name;
      var kind = document.createElement("span");
      kind.className = "vt-kind";
      kind.textContent = hit.kind;
      var where = document.createElement("span");
      where.className = "vt-hit-path";
      var path = String(index.paths[hit.file]);
      where.textContent = hit.line > 0 ? path + ":" + hit.line : path;
      option.appendChild(name);
      option.appendChild(kind);
      option.appendChild(where);
      list.appendChild(option);
    }
    setOpen(found.length > 0);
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

  function setActive(n) {
    if (active >= 0) {
      var old = document.getElementById(hitId(active));
      if (old) old.setAttribute("aria-selected", "false");
    }
    active = n;
    var option = document.getElementById(hitId(n));
    if (!option) return;
    option.setAttribute("aria-selected", "true");
    input.setAttribute("aria-activedescendant", option.id);
    if (option.scrollIntoView) option.scrollIntoView({ block: "nearest" });
  }

  // The address of a source's page, each part of its path encoded.
  function pageAddress(file, line) {
    var parts = String(index.paths[file]).split("/");
    for (var i = 0; i < parts.length; i++) parts[i] = encodeURIComponent(parts[i]);
    var address = root + "/" + parts.join("/") + ".html";
    return line > 0 ? address + "#L" + line : address;
  }

  function open(n, newTab) {
    var hit = hits[n];
    if (!hit) return;
    var address = pageAddress(hit.file, hit.line);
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
      search();
    }, kDelay);
  }

  input.addEventListener("focus", function () {
    load();
    if (hits.length > 0 && input.value.trim() !== "") setOpen(true);
  });

  input.addEventListener("input", function () {
    load();
    schedule();
  });

  input.addEventListener("keydown", function (event) {
    var key = event.key;
    if (key === "ArrowDown" || key === "ArrowUp") {
      if (hits.length === 0) return;
      event.preventDefault();
      if (!isOpen()) setOpen(true);
      var step = key === "ArrowDown" ? 1 : -1;
      var next = active < 0 ? (step > 0 ? 0 : hits.length - 1) : (active + step + hits.length) % hits.length;
      setActive(next);
    } else if (key === "Enter") {
      if (timer) {
        // Typed faster than the delay: search the text as it stands now.
        clearTimeout(timer);
        timer = 0;
        search();
      }
      if (hits.length === 0) return;
      event.preventDefault();
      open(active >= 0 ? active : 0, event.ctrlKey || event.metaKey);
    } else if (key === "Escape") {
      if (isOpen()) {
        event.preventDefault();
        setOpen(false);
      } else if (input.value !== "") {
        event.preventDefault();
        input.value = "";
        search();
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

  list.addEventListener("click", function (event) {
    var option = event.target;
    while (option && option !== list && !option.hasAttribute("data-vt-hit")) option = option.parentElement;
    if (!option || option === list) return;
    open(parseInt(option.getAttribute("data-vt-hit"), 10), event.ctrlKey || event.metaKey);
  });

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
