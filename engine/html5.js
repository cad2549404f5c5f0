// Line ranges of html5 pages. An address ending in #L10-L20 (or #L10-20)
// gives the lines 10 to 20 the class "hl" and scrolls the first into view; a
// single line (#L12) is highlighted by :target alone. A click on a line
// number goes to #L<n> through the link itself; a shift-click sets the range
// from the line clicked before (without shift, so that further shift-clicks
// move the other end, and the :target line stays inside) to this one. Needs
// no network and no library.
(function () {
  "use strict";

  var marked = [];
  var anchor = 0; // the line a shift-click ranges from, 0 while there is none

  function lineElement(n) {
    return document.getElementById("L" + n);
  }

  function clearMarks() {
    for (var i = 0; i < marked.length; i++) marked[i].classList.remove("hl");
    marked = [];
  }

  function mark(first, last, scroll) {
    clearMarks();
    if (first > last) {
      var swap = first;
      first = last;
      last = swap;
    }
    if (first < 1) first = 1;
    for (var n = first; n <= last; n++) {
      var line = lineElement(n);
      if (!line) break;
      line.classList.add("hl");
      marked.push(line);
    }
    if (scroll && marked.length > 0) marked[0].scrollIntoView({ block: "start" });
  }

  function followAddress(scroll) {
    var hash = window.location.hash;
    var range = /^#L(\d+)-L?(\d+)$/.exec(hash);
    if (range) {
      anchor = parseInt(range[1], 10);
      mark(anchor, parseInt(range[2], 10), scroll);
      return;
    }
    clearMarks();
    var single = /^#L(\d+)$/.exec(hash);
    if (single) anchor = parseInt(single[1], 10);
  }

  // The line number a click landed on: the link that opens a line element
  // (#L<n> in a block of <code>, the element's first child), or 0.
  function clickedNumber(target) {
    var line = target && target.parentElement;
    var block = line && line.parentElement;
    if (!line || target.tagName !== "A" || line.firstElementChild !== target ||
        !block || !block.parentElement || block.parentElement.tagName !== "CODE") {
      return 0; // not a number link: a link in the code itself, or no link at all
    }
    var id = /^L(\d+)$/.exec(line.id);
    return id ? parseInt(id[1], 10) : 0;
  }

  document.addEventListener("click", function (event) {
    var n = clickedNumber(event.target);
    if (!(n > 0)) return;
    if (event.button !== 0 || event.ctrlKey || event.metaKey || event.altKey) return;
    if (!event.shiftKey || anchor === 0) {
      anchor = n; // the link itself sets #L<n>, and :target shows it
      return;
    }
    event.preventDefault();
    var first = Math.min(anchor, n);
    var last = Math.max(anchor, n);
    var hash = "#L" + first + "-L" + last;
    if (window.history && window.history.replaceState) {
      window.history.replaceState(null, "", hash);
    } else {
      window.location.hash = hash;
    }
    mark(first, last, false);
  });

  window.addEventListener("hashchange", function () {
    followAddress(true);
  });
  followAddress(true);
})();
