// The files of the site's search data: a JSON text, deflated (zlib's
// format) and put in base64 inside one call, vtxSearchData("NAME","..."),
// so that a page loads it with a script element, from file:// too, and a
// browser's DecompressionStream("deflate") gives the JSON back. Stateless;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vtx::site {

// The script of the search data file name (a name of [A-Za-z0-9._-] only)
// holding json. Throws std::runtime_error when zlib cannot deflate (out of
// memory).
std::string PackedScript(std::string_view name, std::string_view json);

// The JSON text a packed script holds, or empty when script is not one;
// for tests and tools.
std::string UnpackedJson(std::string_view script);

}  // namespace vtx::site
