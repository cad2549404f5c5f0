// The two kinds of page every program can write: today's html5 page
// (UTF-8, light and dark) and the classic page of the original system.
// Header only.
#pragma once

namespace vtx {

enum class PageFormat { kHtml5, kClassic };

}  // namespace vtx
