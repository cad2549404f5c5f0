/*
 * Checks that what the site store writes reads back the same, and that damaged, misplaced or
 * foreign bytes are refused instead of read. Two builders give fixed samples, an outline and the
 * facts of one page. The tests encode a sample, then decode it as it is, cut short, altered or
 * under the wrong file or part. The hash tests change one thing at a time in a fresh sample and
 * compare with the hash of the unchanged one. The tests of outlines and facts work in memory; the
 * last one writes a store's index to a temporary folder and reads it back.
 */
#include "site/site_store.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "site/site_bytes.h"
#include "site/site_files.h"
#include "tests/support/temp_dir.h"

namespace vtx::site {
namespace {

Outline SomeOutline() {
  Outline o;
  o.name = "Shapes";
  o.scopes = {{ScopeKind::kInterface, kNoIndex, kNoIndex}, {ScopeKind::kMembers, 0, 0}};
  Declaration type;
  type.name = "TShape";
  type.kind = DeclKind::kClass;
  type.at = {8, 2};
  type.members = 1;
  Declaration draw;
  draw.name = "Draw";
  draw.kind = DeclKind::kProcedure;
  draw.at = {12, 14};
  draw.scope = 1;
  o.declarations = {type, draw};
  o.uses = {{"Utils", {5, 2}, 5, "", {}, 0, 0}};
  o.includes = {{"common.inc", {21, 4}, 10, 0}};
  o.withs = {{kNoIndex, 1, 1}};
  o.branches = {{kNoIndex, 0, {3, 0}, {4, 0}}};
  o.directives = {{DirectiveKind::kIfDef, kNoIndex, "WINDOWS"}};
  o.modes = {{{1, 0}, PascalMode::kObjfpc}};
  o.lines = 30;
  o.mode = "objfpc";
  return o;
}

// Any field that differs makes another hash: an outline the store takes
// for the last run's must be that outline.
TEST(SiteStore, EveryFieldOfAnOutlineCountsInItsHash) {
  const std::uint64_t base = OutlineHash(SomeOutline());
  EXPECT_EQ(OutlineHash(SomeOutline()), base);
  // One entry for each field, with a name to print when it fails. The value set must differ from
  // the one in SomeOutline, or the hashes agree and the entry fails for no good reason. A field
  // added to the outline's types needs an entry here, since nothing else makes this list complete.
  // The outlines are only hashed and not read back, so an entry may make one that leads nowhere
  // sensible, such as a with that is its own parent.
  const std::vector<std::pair<const char*, std::function<void(Outline&)>>> changes = {
      {"kind", [](Outline& o) { o.kind = DeclKind::kProgram; }},
      {"name", [](Outline& o) { o.name = "Shape"; }},
      {"scope kind", [](Outline& o) { o.scopes[1].kind = ScopeKind::kRoutine; }},
      {"scope parent", [](Outline& o) { o.scopes[1].parent = kNoIndex; }},
      {"scope owner", [](Outline& o) { o.scopes[1].owner = 1; }},
      {"declaration name", [](Outline& o) { o.declarations[1].name = "Paint"; }},
      {"declaration kind", [](Outline& o) { o.declarations[1].kind = DeclKind::kFunction; }},
      {"declaration line", [](Outline& o) { o.declarations[1].at.line = 13; }},
      {"declaration column", [](Outline& o) { o.declarations[1].at.column = 15; }},
      {"declaration scope", [](Outline& o) { o.declarations[1].scope = 0; }},
      {"declaration members", [](Outline& o) { o.declarations[0].members = kNoIndex; }},
      {"qualifier", [](Outline& o) { o.declarations[1].qualifier = "TShape"; }},
      {"type name", [](Outline& o) { o.declarations[1].typeName = "Integer"; }},
      {"body", [](Outline& o) { o.declarations[1].body = true; }},
      {"form", [](Outline& o) { o.declarations[1].form = TypeForm::kPointer; }},
      {"optional", [](Outline& o) { o.declarations[1].optional = true; }},
      {"overload", [](Outline& o) { o.declarations[1].overload = true; }},
      {"default", [](Outline& o) { o.declarations[1].isDefault = true; }},
      {"result lines", [](Outline& o) { o.declarations[1].resultLines = 2; }},
      {"branch", [](Outline& o) { o.declarations[1].branch = 0; }},
      {"a declaration more", [](Outline& o) { o.declarations.push_back(o.declarations[1]); }},
      {"uses name", [](Outline& o) { o.uses[0].name = "Util"; }},
      {"uses place", [](Outline& o) { o.uses[0].at.column = 3; }},
      {"uses length", [](Outline& o) { o.uses[0].length = 4; }},
      {"uses in path", [](Outline& o) { o.uses[0].inPath = "utils.pas"; }},
      {"uses in place", [](Outline& o) { o.uses[0].inAt.line = 5; }},
      {"uses in length", [](Outline& o) { o.uses[0].inLength = 11; }},
      {"uses scope", [](Outline& o) { o.uses[0].scope = 1; }},
      {"include name", [](Outline& o) { o.includes[0].name = "other.inc"; }},
      {"include place", [](Outline& o) { o.includes[0].at.line = 22; }},
      {"include length", [](Outline& o) { o.includes[0].length = 12; }},
      {"include scope", [](Outline& o) { o.includes[0].scope = 1; }},
      {"with parent", [](Outline& o) { o.withs[0].parent = 0; }},
      {"with items", [](Outline& o) { o.withs[0].items = 2; }},
      {"with known", [](Outline& o) { o.withs[0].known = 0; }},
      {"branch parent", [](Outline& o) { o.branches[0].parent = 0; }},
      {"branch group", [](Outline& o) { o.branches[0].group = 1; }},
      {"branch from", [](Outline& o) { o.branches[0].from.line = 2; }},
      {"branch to", [](Outline& o) { o.branches[0].to.column = 1; }},
      {"directive kind", [](Outline& o) { o.directives[0].kind = DirectiveKind::kIfNDef; }},
      {"directive index", [](Outline& o) { o.directives[0].index = 0; }},
      {"directive text", [](Outline& o) { o.directives[0].text = "LINUX"; }},
      {"mode place", [](Outline& o) { o.modes[0].at.line = 2; }},
      {"mode", [](Outline& o) { o.modes[0].mode = PascalMode::kDelphi; }},
      {"lines", [](Outline& o) { o.lines = 31; }},
      {"mode text", [](Outline& o) { o.mode = "delphi"; }},
  };
  for (const auto& [what, change] : changes) {
    // Starts again from the sample each time, so that a field missing from the hash is not hidden
    // by the change made before it.
    Outline o = SomeOutline();
    change(o);
    EXPECT_NE(OutlineHash(o), base) << what;
  }
}

// An outline read back from the store is the outline written; one whose
// numbers lead outside it (a scope, a declaration, a branch that is not
// there) is refused, as are bytes cut short.
TEST(SiteStore, OutlinesReadBackAndOnesThatLeadOutsideThemselvesAreRefused) {
  std::string bytes;
  PutOutline(bytes, SomeOutline());
  EXPECT_EQ(BytesHash(bytes), OutlineHash(SomeOutline()));
  {
    ByteReader in(bytes);
    Outline back;
    ASSERT_TRUE(GetOutline(in, back));
    EXPECT_TRUE(in.done());
    EXPECT_EQ(back, SomeOutline());
  }
  // Stops one short of the whole length, where the bytes would rightly be accepted. Cut 0 is empty
  // input.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    // The substr of a string_view points into bytes, which outlives the reader; that of a
    // std::string would be a temporary gone by the next line.
    ByteReader in(std::string_view(bytes).substr(0, cut));
    Outline back;
    // Either sign of a cut will do: GetOutline fails, or the reader is not done.
    EXPECT_FALSE(GetOutline(in, back) && in.done()) << "cut at " << cut;
  }
  // The sample has two scopes, two declarations, one with and one branch, so 2 is the first scope
  // or declaration index outside it and 1 the first with or branch index. Most entries use just
  // that number, to catch a check that is off by one. The first entry also empties the lists whose
  // entries name a scope, so that the missing scope itself is what must be refused.
  const std::vector<std::pair<const char*, std::function<void(Outline&)>>> outside = {
      {"no scope", [](Outline& o) { o.scopes.clear(); o.declarations.clear(); o.uses.clear(); o.includes.clear(); }},
      {"a declaration's scope", [](Outline& o) { o.declarations[1].scope = 2; }},
      {"a declaration's members", [](Outline& o) { o.declarations[0].members = 5; }},
      {"a declaration's branch", [](Outline& o) { o.declarations[0].branch = 1; }},
      {"a scope's parent", [](Outline& o) { o.scopes[1].parent = 2; }},
      {"a scope's owner", [](Outline& o) { o.scopes[1].owner = 2; }},
      {"a uses entry's scope", [](Outline& o) { o.uses[0].scope = 2; }},
      {"an include's scope", [](Outline& o) { o.includes[0].scope = 9; }},
      {"a with's parent", [](Outline& o) { o.withs[0].parent = 1; }},
      {"a branch's parent", [](Outline& o) { o.branches[0].parent = 3; }},
  };
  for (const auto& [what, change] : outside) {
    Outline o = SomeOutline();
    change(o);
    std::string wrong;
    PutOutline(wrong, o);
    ByteReader in(wrong);
    Outline back;
    // These bytes are complete, so GetOutline itself has to refuse them; done() plays no part
    // here.
    EXPECT_FALSE(GetOutline(in, back)) << what;
  }
}

// Lines added or taken out keep an outline's shape: its parts in the same
// order. A part that moves past another, or any other change, does not.
TEST(SiteStore, AnOutlineKeepsItsShapeWhenItsLinesMoveAndOnlyThen) {
  const Outline base = SomeOutline();
  const std::uint64_t shape = OutlineShapeHash(base);
  // Every place has to move by the same two lines, or the ranks could change: 1, 3, 4, 5, 8, 12,
  // 21 become 3, 5, 6, 7, 10, 14, 23, in the same order. The place of the uses entry's in path is
  // left alone, as the entry has none.
  Outline down = base;  // two lines added at the top
  for (Declaration& d : down.declarations) d.at.line += 2;
  for (UsesEntry& u : down.uses) u.at.line += 2;
  for (IncludeEntry& i : down.includes) i.at.line += 2;
  for (CondBranch& b : down.branches) b.from.line += 2, b.to.line += 2;
  for (ModeDirective& m : down.modes) m.at.line += 2;
  down.lines += 2;
  // Shows that the move did change the outline, so that the equal shape on the next line means
  // something.
  EXPECT_NE(OutlineHash(down), OutlineHash(base));
  EXPECT_EQ(OutlineShapeHash(down), shape);
  Outline between = base;  // a line added between the type and its method
  between.declarations[1].at.line += 1;
  between.includes[0].at.line += 1;
  EXPECT_EQ(OutlineShapeHash(between), shape);

  const std::vector<std::pair<const char*, std::function<void(Outline&)>>> others = {
      {"the include moved above the method", [](Outline& o) { o.includes[0].at = {10, 0}; }},
      {"the method moved above the uses entry", [](Outline& o) { o.declarations[1].at = {4, 0}; }},
      {"the method on the type's line", [](Outline& o) { o.declarations[1].at = o.declarations[0].at; }},
      {"a name", [](Outline& o) { o.declarations[1].name = "Paint"; }},
      {"a declaration more", [](Outline& o) { o.declarations.push_back(o.declarations[1]); }},
      {"a branch's kind of directive", [](Outline& o) { o.directives[0].kind = DirectiveKind::kIfNDef; }},
  };
  for (const auto& [what, change] : others) {
    Outline o = base;
    change(o);
    EXPECT_NE(OutlineShapeHash(o), shape) << what;
  }
}

PageFacts SomeFacts() {
  PageFacts facts;
  facts.identifierLinks = 7;
  facts.chunkBytes = 1234;
  facts.uses = {{{0, 1}, 2, 28}, {{1, 0}, 2, 29}};
  facts.useLines.Add(28, "  Log(FName);");
  facts.useLines.Add(29, "  Count := 1;");
  facts.candidates = {{"Draw", {{0, 1}, {1, 0}}}};
  facts.linkedFiles = {0, 1};
  facts.words = "words";
  return facts;
}

TEST(SiteStore, FactsReadBackAsTheyWereWritten) {
  // Declaration counts by file number: file 0 has two, file 1 one, file 2 none. The sample's
  // references {0, 1} and {1, 0} are thus the last declaration of each file, the highest index
  // that must still be accepted.
  const std::vector<std::uint32_t> declarations = {2, 1, 0};
  // One object takes all three parts in turn, so a part that cleared the fields of another would
  // fail the checks below.
  PageFacts back;
  for (const FactsPart part : kFactsParts) {
    ASSERT_TRUE(ReadFacts(part, FactsBytes(part, 2, SomeFacts()), 2, declarations, back));
  }
  EXPECT_EQ(back.identifierLinks, 7u);
  EXPECT_EQ(back.chunkBytes, 1234u);
  ASSERT_EQ(back.uses.size(), 2u);
  EXPECT_EQ(back.uses[1].target, (DeclRef{1, 0}));
  EXPECT_EQ(back.uses[1].file, 2u);
  EXPECT_EQ(back.uses[1].line, 29u);
  // The two spaces of indentation given to Add are not in what Of returns.
  EXPECT_EQ(back.useLines.Of(28), "Log(FName);");
  EXPECT_EQ(back.useLines.Of(29), "Count := 1;");
  // A line with no code kept gives empty text, which the next test uses to tell that the lines
  // were not read.
  EXPECT_EQ(back.useLines.Of(30), "");
  ASSERT_EQ(back.candidates.size(), 1u);
  EXPECT_EQ(back.candidates[0].name, "Draw");
  EXPECT_EQ(back.candidates[0].candidates, (std::vector<DeclRef>{{0, 1}, {1, 0}}));
  EXPECT_EQ(back.linkedFiles, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(back.words, "words");
  // Writing what was read must give the same bytes again, which also covers what is not compared
  // above, such as the cards.
  for (const FactsPart part : kFactsParts) EXPECT_EQ(FactsBytes(part, 2, back), FactsBytes(part, 2, SomeFacts()));
}

// Each part is read alone, into its own fields: the uses of a page are
// read without its lines' code and its words.
TEST(SiteStore, EachPartOfTheFactsHoldsItsOwnFields) {
  const std::vector<std::uint32_t> declarations = {2, 1, 0};
  // Each part is read into a new object, so that a field filled by another part's read cannot be
  // mistaken for its own.
  PageFacts uses;
  ASSERT_TRUE(ReadFacts(FactsPart::kUses, FactsBytes(FactsPart::kUses, 2, SomeFacts()), 2, declarations, uses));
  EXPECT_EQ(uses.uses.size(), 2u);
  EXPECT_EQ(uses.candidates.size(), 1u);
  EXPECT_EQ(uses.useLines.Of(28), "");
  EXPECT_EQ(uses.words, "");
  PageFacts lines;
  ASSERT_TRUE(ReadFacts(FactsPart::kLines, FactsBytes(FactsPart::kLines, 2, SomeFacts()), 2, declarations, lines));
  EXPECT_EQ(lines.useLines.Of(28), "Log(FName);");
  EXPECT_TRUE(lines.uses.empty());
  EXPECT_EQ(lines.words, "");
  PageFacts words;
  ASSERT_TRUE(ReadFacts(FactsPart::kWords, FactsBytes(FactsPart::kWords, 2, SomeFacts()), 2, declarations, words));
  EXPECT_EQ(words.words, "words");
  EXPECT_TRUE(words.uses.empty());
  // The counts belong to the uses part, so here the link count keeps its starting 0 and not the
  // sample's 7.
  EXPECT_EQ(words.identifierLinks, 0u);
}

// What a killed run or another file left is not taken for a page's facts.
TEST(SiteStore, FactsThatAreNotWholeOrNotTheFilesAreRefused) {
  const std::vector<std::uint32_t> declarations = {2, 1, 0};
  for (const FactsPart part : kFactsParts) {
    // Names the part in a failure, since the messages below do not.
    SCOPED_TRACE(static_cast<int>(part));
    const std::string bytes = FactsBytes(part, 2, SomeFacts());
    PageFacts back;
    // The bytes are whole but were written for file 2, so each part, even the words, has to carry
    // its file's number.
    EXPECT_FALSE(ReadFacts(part, bytes, 1, declarations, back)) << "another file's";
    EXPECT_FALSE(ReadFacts(part, bytes + "x", 2, declarations, back)) << "bytes after the end";
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      EXPECT_FALSE(ReadFacts(part, bytes.substr(0, cut), 2, declarations, back)) << "cut at " << cut;
    }
    for (const FactsPart other : kFactsParts) {
      if (other == part) continue;
      EXPECT_FALSE(ReadFacts(other, bytes, 2, declarations, back)) << "another part's";
    }
  }
  // Whole bytes for the right part and file, read against other counts. With {2, 0, 0} the
  // reference {1, 0} finds file 1 without declarations; with {2} there is no file 1 at all.
  const std::string uses = FactsBytes(FactsPart::kUses, 2, SomeFacts());
  PageFacts back;
  EXPECT_FALSE(ReadFacts(FactsPart::kUses, uses, 2, {2, 0, 0}, back)) << "a declaration the file does not have";
  EXPECT_FALSE(ReadFacts(FactsPart::kUses, uses, 2, {2}, back)) << "a file the site does not have";
}

TEST(SiteStore, AStoreReadsBackAndOneCutShortIsNone) {
  vtx::testing::TempDir dir;
  // Values chosen to show losses: a key with a line break in it, and numbers too large for 32
  // bits. The first source has a negative time, a mode switch and a first reading that differed,
  // with its hash 15; the second has the plain case, read alike with a first hash of 0.
  SiteStore store{"key\nof settings", 64, {}, {}, 0x1234567890ULL, {0xABCDEF12345ULL, 1027496, 77}};
  store.sources.push_back({"/src/a.pas", "a.pas", 10, -5, 3, 4, PascalMode::kObjfpc, {{7, PascalMode::kDelphi}},
                           PascalMode::kFpc, false, 11, 15, {12, 16, 17}});
  store.sources.push_back(
      {"/src/b.pas", "b.pas", 20, 6, 7, 8, PascalMode::kDelphi, {}, PascalMode::kDelphi, true, 13, 0, {14, 18, 19}});
  store.searchFiles = {{"_velltext/search/d0.js", 1, 2}, {"_velltext/search/root.js", 3, 4}};
  // An error_code is false when there was no error. No outline or facts file is written for these
  // sources, so ReadStore has to answer from the index alone.
  ASSERT_FALSE(WriteStore(dir.path(), store));
  const std::optional<SiteStore> back = ReadStore(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->key, store.key);
  EXPECT_EQ(back->textShards, 64u);
  EXPECT_EQ(back->sources, store.sources);
  EXPECT_EQ(back->searchFiles, store.searchFiles);
  EXPECT_EQ(back->declarationTier, store.declarationTier);
  EXPECT_EQ(back->declarationRows, store.declarationRows);

  // Relies on the index being the file named index in the store's folder.
  const std::string index = dir.path() + "/" + std::string(kStoreFolder) + "/index";
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(index, bytes));
  WriteResult result = WriteResult::kUnchanged;
  // Puts back the index without its last byte, the smallest cut there is, which must make the
  // whole store count as none.
  ASSERT_FALSE(WriteIfChanged(index, bytes.substr(0, bytes.size() - 1), result));
  EXPECT_FALSE(ReadStore(dir.path()));
  ForgetStore(dir.path());
  EXPECT_FALSE(ReadStore(dir.path()));
}

}  // namespace
}  // namespace vtx::site
