// What the web front ends answer with when the html5 page is asked for:
// velltext's html5 page of a file open as a descriptor (what `velltext
// --stdout NAME` writes), or a short html5 page that says what went wrong,
// each with the HTTP status it goes out with. No state; one file per call.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vtx {

class PartSink;

// A short page instead of a page of code, and its status.
struct Html5Notice {
  unsigned status;          // 400, 404, 415, 500
  std::string_view reason;  // "Not Found"
  std::string page;
};

// No file was named; example is a request that names one
// ("/scripts/nph-vtxcgi?test.pas").
Html5Notice NoFileNamedNotice(std::string_view example);
// The named file cannot be opened, or lies outside the served folder.
Html5Notice CannotOpenNotice(std::string_view name);
// The file is binary (a NUL byte near its start).
Html5Notice BinaryFileNotice(std::string_view name);
// Reading the file failed part-way.
Html5Notice CannotReadNotice(std::string_view name);

enum class Html5Served {
  kPage,        // the page went out
  kCannotOpen,  // the file's first bytes could not be read: nothing went out
  kBinary,      // a binary file: nothing went out
};

// Writes the html5 page of the file open as fd, named name as the request
// names it, to out, after calling beforePage (which writes what precedes
// the page, such as a status line). Nothing is written when the result is
// not kPage. Throws IoError when reading fails after the page started; does
// not close fd.
Html5Served ServeHtml5Page(int fd, const std::string& name, PartSink& out,
                           const std::function<void()>& beforePage = {});

}  // namespace vtx
