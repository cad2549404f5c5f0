// Line ranges of html5 pages.
