// Splits a written page into its lines, checking the line ends on the way:
// every line of a page file ends in CR LF and holds no other CR or LF.
#pragma once

#include <string>
#include <vector>

namespace vtx::testing {

// The lines of page, split at CR LF. A last line without CR LF, or a lone
// CR or LF inside a line, fails the running test (the lines are still given).
std::vector<std::string> PageLines(const std::string& page);

}  // namespace vtx::testing
