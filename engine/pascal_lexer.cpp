/*
 * Turns each non-empty line into one kText token that spans it; an empty line adds none.
 */
#include "engine/pascal_lexer.h"

namespace vtx {

std::string_view TokenClass(TokenKind) { return {}; }

PascalLexer::PascalLexer() = default;
void PascalLexer::Reset() {}
void PascalLexer::Lex(std::string_view line, std::vector<Token>& tokens) {
  if (!line.empty()) tokens.push_back({TokenKind::kText, 0, line.size()});
}

}  // namespace vtx
