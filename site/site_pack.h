// The files of the site's search data: a JSON text, deflated (zlib's
// format) and put in base64 inside one call, vtxSearchData("NAME","..."),
// so that a page loads it with a script element, from file:// too, and a
// browser's DecompressionStream("deflate") gives the JSON back. Stateless;
// safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vtx::site {

// The script of the search data file name (a name of [A-Za-z0-9._-] only)
// holding json. Throws std::runtime_error when zlib cannot deflate (out of
// memory).
// level is zlib's, from 1 (fastest) to 9 (smallest); 0 chooses the level
// the site's many files use.
std::string PackedScript(std::string_view name, std::string_view json, int level = 0);

// Appends size bytes as base64 (with "=" padding).
void AppendBase64(std::string& out, const unsigned char* bytes, std::size_t size);

// The JSON text a packed script holds, or empty when script is not one;
// for tests and tools.
std::string UnpackedJson(std::string_view script);

}  // namespace vtx::site
