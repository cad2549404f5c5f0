/*
 * Builds small source trees from outlines written by hand, indexes them and compares what the
 * index and its resolver answer with what Pascal's uses, include and scope rules call for. A Src
 * collects one outline; Tree takes it over and gives it a file number, and declarations, scopes
 * and files are named by such numbers from then on. A tree must be complete before a SiteIndex is
 * made from it, since the index keeps a reference to the sources and not a copy. Resolver tests
 * feed references in reading order, because a member is looked up in what the reference before it
 * resolved to. Answers are mostly compared as paths or described declarations, so that a failure
 * shows names and not bare numbers.
 */
#include "site/site_index.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vtx::site {
namespace {

// A source outline written by hand. Everything added takes the next line,
// so declarations and directives stand in the order they are added.
class Src {
 public:
  // Gives a source whose scope 0 is the interface and whose declaration 0 is the unit's own name.
  // Tests count on both numbers: they pass 0 as the interface scope and expect declaration 0 for a
  // unit name, so the heading has to be added before anything else.
  static Src Unit(std::string path, std::string name) {
    Src src(std::move(path), ScopeKind::kInterface);
    src.source_.outline.kind = DeclKind::kUnit;
    src.source_.outline.name = name;
    src.Decl(name, DeclKind::kUnit, 0);
    return src;
  }
  // A program has no interface, so its scope 0 is of the implementation kind; the heading is
  // declaration 0 as in a unit.
  static Src Program(std::string path, std::string name) {
    Src src(std::move(path), ScopeKind::kImplementation);
    src.source_.outline.kind = DeclKind::kProgram;
    src.source_.outline.name = name;
    src.Decl(name, DeclKind::kProgram, 0);
    return src;
  }
  // A file without a heading, as an include file.
  static Src Bare(std::string path) { return Src(std::move(path), ScopeKind::kImplementation); }

  // The new scope has scope 0 as its parent, so a walk outwards from the implementation reaches
  // the interface. Its number depends on the types added before, since each of those has already
  // opened a scope: with one class before it, it is 2.
  std::uint32_t Implementation() { return AddScope(ScopeKind::kImplementation, 0, kNoIndex); }

  // Returns the declaration's number, its place in the outline. What typeName means goes with the
  // kind: the type of a variable or property, the ancestor of a class, the result type of a
  // function. Without a later call of Opens the declaration has no scope of its own, which is how
  // the tests write a forward class.
  std::uint32_t Decl(std::string name, DeclKind kind, std::uint32_t scope, std::string typeName = {}) {
    Declaration d;
    d.name = std::move(name);
    d.kind = kind;
    d.at = Next();
    d.scope = scope;
    d.typeName = std::move(typeName);
    source_.outline.declarations.push_back(std::move(d));
    return static_cast<std::uint32_t>(source_.outline.declarations.size() - 1);
  }
  // A structured type with its members scope (Members gives it).
  std::uint32_t Type(std::string name, DeclKind kind, std::uint32_t scope, std::string ancestor = {}) {
    // The ancestor is stored as the typeName, the same field that holds a variable's type.
    std::uint32_t d = Decl(std::move(name), kind, scope, std::move(ancestor));
    Opens(d, ScopeKind::kMembers);
    return d;
  }
  // A heading has no block, no qualifier and no scope for parameters; that is what sets a method
  // in its type, or a forward routine, apart from what Body makes.
  std::uint32_t Heading(std::string name, DeclKind kind, std::uint32_t scope) { return Decl(name, kind, scope); }
  // A routine with its block, and its parameters-and-locals scope (Members gives it).
  std::uint32_t Body(std::string name, DeclKind kind, std::uint32_t scope, std::string qualifier = {},
                     std::string typeName = {}) {
    // Here typeName is the result type of a function. The qualifier is what stands before the
    // method's name, such as "TFoo" or "TFoo.TInner", and stays empty for a plain routine.
    std::uint32_t d = Decl(std::move(name), kind, scope, std::move(typeName));
    source_.outline.declarations[d].body = true;
    source_.outline.declarations[d].qualifier = std::move(qualifier);
    Opens(d, ScopeKind::kRoutine);
    return d;
  }
  // Ask for the scope before the source goes into a Tree: Take moves the outline away, and after
  // that the number has to be read from tree.sources.
  std::uint32_t Members(std::uint32_t decl) const { return source_.outline.declarations[decl].members; }

  // Entries are numbered in the order of the calls, from 0, and UsesTarget takes that number. The
  // scope tells which section's clause the entry stands in, and so from where its unit can be
  // seen: scope 0 for the interface, the scope Implementation returned for the other.
  void Uses(std::string name, std::uint32_t scope, std::string inPath = {}) {
    UsesEntry entry;
    entry.name = std::move(name);
    entry.at = Next();
    entry.inPath = std::move(inPath);
    entry.scope = scope;
    source_.outline.uses.push_back(std::move(entry));
  }
  // The name is kept just as the directive writes it, with its blanks, backslashes or lack of an
  // extension, so that resolving it is left to the index. The scope decides whether what the
  // included file declares belongs to the interface or to the implementation.
  void Includes(std::string name, std::uint32_t scope) {
    IncludeEntry entry;
    entry.name = std::move(name);
    entry.at = Next();
    entry.scope = scope;
    source_.outline.includes.push_back(std::move(entry));
  }

  // Moves the outline out, so the Src is spent afterwards and must not be added a second time.
  SiteSource Take() { return std::move(source_); }

 private:
  // Scope 0 has neither parent nor owner, so it is where a walk outwards ends within the file.
  Src(std::string path, ScopeKind first) {
    source_.path = std::move(path);
    source_.outline.name.clear();
    source_.outline.scopes.push_back(Scope{first, kNoIndex, kNoIndex});
  }
  SourcePos Next() { return SourcePos{line_++, 0}; }
  std::uint32_t AddScope(ScopeKind kind, std::uint32_t parent, std::uint32_t owner) {
    source_.outline.scopes.push_back(Scope{kind, parent, owner});
    return static_cast<std::uint32_t>(source_.outline.scopes.size() - 1);
  }
  // Links both ways: the new scope's parent is the scope the declaration stands in, and its owner
  // is the declaration itself. From a method body's scope a lookup can thus go outwards to the
  // implementation, or through the owner to the qualifier that names the type. AddScope grows only
  // the scopes, so the declaration written to stays where it is.
  void Opens(std::uint32_t decl, ScopeKind kind) {
    source_.outline.declarations[decl].members = AddScope(kind, source_.outline.declarations[decl].scope, decl);
  }

  SiteSource source_;
  std::uint32_t line_ = 0;
};

// A file's number is its place in sources, in the order of Add and not in path order. Several
// tests add files out of path order to show that ties are settled by path.
struct Tree {
  std::vector<SiteSource> sources;
  std::uint32_t Add(Src& src) {
    sources.push_back(src.Take());
    return static_cast<std::uint32_t>(sources.size() - 1);
  }
  // Inside this function src is a named object, so the call picks the overload above and does not
  // call itself.
  std::uint32_t Add(Src&& src) { return Add(src); }
  // Handles kNoIndex, so that an expected miss can be compared and printed like a hit; any other
  // number has to be a file of the tree.
  std::string PathOf(std::uint32_t file) const { return file == kNoIndex ? "(none)" : sources[file].path; }
};

// Resolves a chain of references ("Unit" then ".Name" ...) as the scanner
// gives them: the first a use, each later one a member of the one before.
DeclRef ResolveChain(const SiteIndex& index, std::uint32_t file, std::uint32_t scope,
                     const std::vector<std::string>& chain, bool inWith = false) {
  // A new resolver for each chain keeps what one case found from helping or spoiling the next.
  ReferenceResolver resolver(index, file);
  DeclRef result;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    Reference ref;
    ref.scope = scope;
    ref.role = i == 0 ? RefRole::kUse : RefRole::kMember;
    ref.inWith = inWith;
    ref.length = static_cast<std::uint32_t>(chain[i].size());
    // Only the last answer is returned, but a failure on the way still shows: the member after an
    // invalid left side is invalid as well. An empty chain gives an invalid result.
    result = resolver.Resolve(ref, chain[i]);
  }
  return result;
}

// The number tells apart declarations that share a name, such as overloads or a forward class and
// its full declaration. In ReferenceTree the field Count of TBase reads "lib/Base.pas:Count#2":
// the unit is 0 and TBase is 1.
std::string Describe(const Tree& tree, DeclRef ref) {
  if (!ref.valid()) return "(invalid)";
  return tree.PathOf(ref.file) + ":" + tree.sources[ref.file].outline.declarations[ref.decl].name + "#" +
         std::to_string(ref.decl);
}

// The rules are checked in the order they apply: the path of an in clause first, then the name, by
// the steps up and down between folders, then path order. Decoys are placed so that breaking one
// rule changes an answer.
TEST(SiteIndex, UsesTargetFollowsInPathThenNearestFolder) {
  Tree tree;
  Src main = Src::Program("app/Main.dpr", "Main");
  main.Uses("Foo", 0, "lib\\Foo.pas");             // 0: in-path with a backslash
  main.Uses("Foo", 0, "./Lib/FOO.pas");            // 1: in-path, case differs
  main.Uses("Bar", 0, "missing/Bar.pas");          // 2: in-path not in tree: by name, same folder
  main.Uses("Baz", 0);                             // 3: one down beats one up and down
  main.Uses("Qux", 0);                             // 4: tie at the same distance: sorted path
  main.Uses("System.SysUtils", 0);                 // 5: dotted name
  main.Uses("SYSTEM.sysutils", 0);                 // 6: case
  main.Uses("Helper", 0);                          // 7: .inc never counts
  main.Uses("NoHead", 0);                          // 8: a file without heading is no unit
  main.Uses("Nope", 0);                            // 9: not in the tree
  main.Uses("Foo", 0, "../../Foo.pas");            // 10: in-path above the top: by name
  std::uint32_t mainFile = tree.Add(main);
  std::uint32_t foo = tree.Add(Src::Unit("app/lib/Foo.pas", "Foo"));
  Src bar = Src::Unit("app/Bar.pas", "Bar");
  bar.Uses("Bar", 0);  // never itself
  // From app this goes up to the top, down to app/lib and over a "." to app/lib/Foo.pas, so
  // separators, ".." and "." are all applied in one path.
  bar.Uses("Foo", 0, "..\\app\\lib\\.\\Foo.pas");
  std::uint32_t barFile = tree.Add(bar);
  std::uint32_t otherBar = tree.Add(Src::Unit("other/Bar.pas", "Bar"));
  std::uint32_t baz = tree.Add(Src::Unit("app/sub/Baz.pas", "Baz"));
  // From app this file is one up and one down, 2 steps, and loses to app/sub/Baz.pas at 1 step.
  // Seen from other/Bar.pas it is the nearer one, which a FindUnit check below uses.
  std::uint32_t zedBaz = tree.Add(Src::Unit("zed/Baz.pas", "Baz"));
  // Both Qux files are 3 steps from app, one up and two down. x/b is added before x/a, so an
  // answer that followed the order of adding would be wrong.
  std::uint32_t quxB = tree.Add(Src::Unit("x/b/Qux.pas", "Qux"));
  std::uint32_t quxA = tree.Add(Src::Unit("x/a/Qux.pas", "Qux"));
  std::uint32_t sysUtils = tree.Add(Src::Unit("app/System.SysUtils.pas", "System.SysUtils"));
  // This one stands in Main's own folder, 0 steps away, and still loses to deep/down/Helper.pas at
  // 3 steps: the extension rules it out before distance counts.
  tree.Add(Src::Unit("app/Helper.inc", "Helper"));
  std::uint32_t deepHelper = tree.Add(Src::Unit("deep/down/Helper.pas", "Helper"));
  tree.Add(Src::Bare("app/NoHead.pas"));
  SiteIndex index(tree.sources);

  struct Case {
    std::uint32_t file;
    std::size_t entry;
    std::uint32_t expected;
  };
  // Main has entries 0 to 10, so the case with entry 11 asks past the end and expects kNoIndex.
  const Case cases[] = {
      {mainFile, 0, foo},      {mainFile, 1, foo},      {mainFile, 2, barFile},  {mainFile, 3, baz},
      {mainFile, 4, quxA},     {mainFile, 5, sysUtils}, {mainFile, 6, sysUtils}, {mainFile, 7, deepHelper},
      {mainFile, 8, kNoIndex}, {mainFile, 9, kNoIndex}, {mainFile, 10, foo},     {barFile, 0, otherBar},
      {barFile, 1, foo},       {mainFile, 11, kNoIndex},
  };
  for (const Case& c : cases) {
    // Paths are compared instead of numbers, which is just as strict because no path occurs twice
    // in this tree.
    EXPECT_EQ(tree.PathOf(index.UsesTarget(c.file, c.entry)), tree.PathOf(c.expected))
        << tree.PathOf(c.file) << " entry " << c.entry;
  }
  EXPECT_NE(quxB, kNoIndex);

  // FindUnit follows the same rules for a bare name, and the file asked from matters: from Main
  // the nearest Bar is app/Bar.pas, but from app/Bar.pas itself it is the other one, since a unit
  // never finds itself.
  EXPECT_EQ(index.FindUnit("bar", mainFile), barFile);
  EXPECT_EQ(index.FindUnit("Bar", barFile), otherBar);
  EXPECT_EQ(index.FindUnit("BAZ", otherBar), zedBaz);  // other→app/sub: 3 steps; other→zed: 2
  EXPECT_EQ(index.FindUnit("system.SysUtils", quxA), sysUtils);
  // A dotted name matches only as a whole, so "System" does not find System.SysUtils.
  EXPECT_EQ(index.FindUnit("System", mainFile), kNoIndex);
  EXPECT_EQ(index.FindUnit("Helper", mainFile), deepHelper);
}

TEST(SiteIndex, FindUnitCountsStepsUpAndDown) {
  // From a/b/c: a/U.pas is 2 up, a/b/d/U.pas 1 up and 1 down, the deep one
  // 3 down. The two at 2 steps tie: "a/U.pas" sorts before "a/b/d/U.pas".
  // The tree's order does not matter: the deeper ones come first.
  Tree tree;
  std::uint32_t from = tree.Add(Src::Program("a/b/c/P.dpr", "P"));
  std::uint32_t deep = tree.Add(Src::Unit("a/b/c/e/f/g/U.pas", "U"));
  tree.Add(Src::Unit("a/b/d/U.pas", "U"));
  std::uint32_t up2 = tree.Add(Src::Unit("a/U.pas", "U"));
  std::uint32_t nearDeep = tree.Add(Src::Unit("a/b/c/e/x/U.pas", "U"));
  SiteIndex index(tree.sources);
  EXPECT_EQ(tree.PathOf(index.FindUnit("u", from)), tree.PathOf(up2));
  EXPECT_EQ(tree.PathOf(index.FindUnit("u", deep)), tree.PathOf(nearDeep));  // 2 up 1 down beats 5 up
  // From a/b/c/e/x the deep file costs 1 + 2 = 3 steps and a/U.pas costs 4.
  EXPECT_EQ(tree.PathOf(index.FindUnit("u", nearDeep)), tree.PathOf(deep));  // 1 up 2 down beats 4 up
  // With no file to start from, distance is counted from the top of the tree: a/U.pas is 1 step
  // down and the others are at least 3.
  EXPECT_EQ(tree.PathOf(index.FindUnit("u", kNoIndex)), tree.PathOf(up2));  // from the top
}

// A name is first looked for relative to the including file's folder, with exact spelling before
// other case and the bare name before the name with .inc; only then is it looked for by file name
// in the whole tree, nearest first.
TEST(SiteIndex, IncludeTargetIsRelativeFirstThenNearestByName) {
  Tree tree;
  Src sys = Src::Unit("rtl/unix/sys.pp", "sys");
  sys.Includes("sysh.inc", 0);          // 0: same folder, exact
  sys.Includes("SYSH", 0);              // 1: no extension: .inc appended, case-insensitive
  sys.Includes("../inc/heap.inc", 0);   // 2: folder part
  sys.Includes("..\\inc\\HEAP", 0);     // 3: backslashes, no extension
  sys.Includes("inc\\nothere.inc", 0);  // 4: folder part not there: by file name, nearest
  sys.Includes("far.inc", 0);           // 5: tree fallback, tie by sorted path
  sys.Includes("missing.inc", 0);       // 6
  sys.Includes("sys.pp", 0);            // 7: never itself
  sys.Includes("mixed.inc", 0);         // 8: exact spelling first
  sys.Includes("Mixed.inc", 0);         // 9: else the first of the case-insensitive matches
  sys.Includes("config", 0);            // 10: the bare name before name.inc
  sys.Includes("  sysh.inc ", 0);       // 11: blanks around the name
  std::uint32_t sysFile = tree.Add(sys);
  std::uint32_t sysh = tree.Add(Src::Bare("rtl/unix/sysh.inc"));
  std::uint32_t heap = tree.Add(Src::Bare("rtl/inc/heap.inc"));
  std::uint32_t nothere = tree.Add(Src::Bare("rtl/other/nothere.inc"));
  // From rtl/unix this is two up and one down, 3 steps. The two files under rtl/a and rtl/b are 2
  // steps away each, so they tie and rtl/a wins by path, though it is added last.
  tree.Add(Src::Bare("zz/far.inc"));
  tree.Add(Src::Bare("rtl/b/far.inc"));
  std::uint32_t farA = tree.Add(Src::Bare("rtl/a/far.inc"));
  std::uint32_t mixedLower = tree.Add(Src::Bare("rtl/unix/mixed.inc"));
  // "Mixed.inc" fits neither spelling exactly. Of the two that differ only in case, MIXED.inc
  // comes first because capitals sort before small letters.
  std::uint32_t mixedUpper = tree.Add(Src::Bare("rtl/unix/MIXED.inc"));
  tree.Add(Src::Bare("rtl/unix/config.inc"));
  std::uint32_t config = tree.Add(Src::Bare("rtl/unix/config"));
  SiteIndex index(tree.sources);

  // There are twelve directives, 0 to 11; the thirteenth value checks that a number past the last
  // gives kNoIndex.
  const std::uint32_t expected[] = {sysh,     sysh,       heap,       heap,   nothere, farA,
                                    kNoIndex, kNoIndex,   mixedLower, mixedUpper, config, sysh, kNoIndex};
  for (std::size_t e = 0; e < std::size(expected); ++e) {
    EXPECT_EQ(tree.PathOf(index.IncludeTarget(sysFile, e)), tree.PathOf(expected[e])) << "entry " << e;
  }
}

// An include file that two files share still has an includer: a.pas sorts before b.pas and is the
// answer. The resolver needs one such file, since an include file's names are read in its
// includer's context.
TEST(SiteIndex, IncluderIsTheFirstFileThatIncludes) {
  Tree tree;
  Src a = Src::Unit("a.pas", "a");
  a.Includes("once.inc", 0);
  a.Includes("once.inc", 0);  // twice from one file is still one includer
  a.Includes("shared.inc", 0);
  std::uint32_t aFile = tree.Add(a);
  Src b = Src::Unit("b.pas", "b");
  b.Includes("shared.inc", 0);
  std::uint32_t bFile = tree.Add(b);
  std::uint32_t once = tree.Add(Src::Bare("once.inc"));
  std::uint32_t shared = tree.Add(Src::Bare("shared.inc"));
  std::uint32_t alone = tree.Add(Src::Bare("alone.inc"));
  SiteIndex index(tree.sources);
  EXPECT_EQ(index.Includer(once), aFile);
  EXPECT_EQ(index.Includer(shared), aFile);  // the first in path order
  EXPECT_EQ(index.Includer(alone), kNoIndex);
  EXPECT_EQ(index.Includer(aFile), kNoIndex);
  EXPECT_EQ(index.Includer(bFile), kNoIndex);
  // A missing file may be passed on as it is: kNoIndex in gives kNoIndex out.
  EXPECT_EQ(index.Includer(kNoIndex), kNoIndex);
}

// Pairs are found by routine name and qualifier, without regard to case. Routines that share both
// are paired in order, the first heading with the first body, as the two Baz methods and the two
// Global functions show.
TEST(SiteIndex, PartnerPairsHeadingsWithBodies) {
  Tree tree;
  Src u = Src::Unit("u.pas", "u");
  std::uint32_t foo = u.Type("TFoo", DeclKind::kClass, 0);
  std::uint32_t fooBar = u.Heading("Bar", DeclKind::kProcedure, u.Members(foo));
  std::uint32_t fooBaz1 = u.Heading("Baz", DeclKind::kFunction, u.Members(foo));
  std::uint32_t fooBaz2 = u.Heading("Baz", DeclKind::kFunction, u.Members(foo));
  std::uint32_t fooCreate = u.Heading("Create", DeclKind::kConstructor, u.Members(foo));
  std::uint32_t field = u.Decl("FBar", DeclKind::kField, u.Members(foo));
  std::uint32_t inner = u.Type("TInner", DeclKind::kRecord, u.Members(foo));
  std::uint32_t innerRun = u.Heading("Run", DeclKind::kProcedure, u.Members(inner));
  std::uint32_t other = u.Type("TOther", DeclKind::kClass, 0);
  std::uint32_t otherRun = u.Heading("Run", DeclKind::kProcedure, u.Members(other));
  std::uint32_t global1 = u.Heading("Global", DeclKind::kFunction, 0);
  // The bodies of the two Global functions are not next to each other: several method bodies stand
  // between them, and the order among equal names still has to hold.
  std::uint32_t global2 = u.Heading("Global", DeclKind::kFunction, 0);
  // Has no body anywhere, so it must stay without a partner and must not take another routine's.
  std::uint32_t external = u.Heading("External", DeclKind::kProcedure, 0);
  std::uint32_t impl = u.Implementation();
  std::uint32_t later = u.Heading("Later", DeclKind::kProcedure, impl);  // forward
  std::uint32_t global1Body = u.Body("global", DeclKind::kFunction, impl);
  std::uint32_t barBody = u.Body("bar", DeclKind::kProcedure, impl, "tfoo");
  std::uint32_t baz1Body = u.Body("Baz", DeclKind::kFunction, impl, "TFoo");
  std::uint32_t baz2Body = u.Body("Baz", DeclKind::kFunction, impl, "TFoo");
  // The qualifier may start with the unit's own name, which must not be taken for an outer type.
  std::uint32_t createBody = u.Body("Create", DeclKind::kConstructor, impl, "u.TFoo");
  std::uint32_t innerRunBody = u.Body("Run", DeclKind::kProcedure, impl, "TFoo.TInner");
  // Run is also a method of TInner, so only the qualifier keeps the two bodies apart.
  std::uint32_t otherRunBody = u.Body("Run", DeclKind::kProcedure, impl, "TOther");
  // No type is called TMissing. The body must not fall back on TFoo's Bar, which has the same name
  // and kind.
  std::uint32_t strayBody = u.Body("Bar", DeclKind::kProcedure, impl, "TMissing");
  std::uint32_t global2Body = u.Body("Global", DeclKind::kFunction, impl);
  std::uint32_t laterBody = u.Body("Later", DeclKind::kProcedure, impl);
  std::uint32_t lonely = u.Body("Lonely", DeclKind::kProcedure, impl);
  // A forward heading inside a routine pairs within that routine's own scope, which is why both
  // halves are given the scope of lonely.
  std::uint32_t local = u.Heading("Nested", DeclKind::kProcedure, u.Members(lonely));  // forward in a routine
  std::uint32_t localBody = u.Body("Nested", DeclKind::kProcedure, u.Members(lonely));
  std::uint32_t file = tree.Add(u);
  SiteIndex index(tree.sources);

  struct Case {
    std::uint32_t heading;
    std::uint32_t body;
  };
  const Case pairs[] = {
      {fooBar, barBody},   {fooBaz1, baz1Body}, {fooBaz2, baz2Body}, {fooCreate, createBody},
      {innerRun, innerRunBody}, {otherRun, otherRunBody}, {global1, global1Body}, {global2, global2Body},
      {later, laterBody},  {local, localBody},
  };
  for (const Case& c : pairs) {
    EXPECT_EQ(Describe(tree, index.Partner({file, c.heading})), Describe(tree, {file, c.body}));
    // Partner has to be its own inverse: a body leads back to the heading that led to it.
    EXPECT_EQ(Describe(tree, index.Partner({file, c.body})), Describe(tree, {file, c.heading}));
  }
  for (std::uint32_t none : {field, external, strayBody, lonely, foo}) {
    EXPECT_FALSE(index.Partner({file, none}).valid()) << Describe(tree, {file, none});
  }
  // Numbers outside the outline, or outside the tree with its single file, give an invalid answer
  // instead of a read past the end.
  EXPECT_FALSE(index.Partner({file, 9999}).valid());
  EXPECT_FALSE(index.Partner({7, 0}).valid());
}

// Two units of a library, a unit using them, and a unit only its
// implementation uses.
struct ReferenceTree {
  Tree tree;
  std::uint32_t base, other, main, implOnly;
  std::uint32_t baseUnit, tBase, baseCount, baseNotify, baseCreate, globalX, baseShared, color, red, tFwd;
  std::uint32_t otherShared, tThing, thingField;
  std::uint32_t mainUnit, tFoo, fValue, doIt, inner, counter, thing, fwdVar, implScope, doItBody, doItScope,
      counterParam, loc, plain, plainScope, plainLocal;
  std::uint32_t hidden, globalResult;

  ReferenceTree() {
    Src b = Src::Unit("lib/Base.pas", "Base");
    baseUnit = 0;
    tBase = b.Type("TBase", DeclKind::kClass, 0);
    baseCount = b.Decl("Count", DeclKind::kField, b.Members(tBase));
    baseNotify = b.Heading("Notify", DeclKind::kProcedure, b.Members(tBase));
    baseCreate = b.Heading("Create", DeclKind::kConstructor, b.Members(tBase));
    globalX = b.Decl("GlobalX", DeclKind::kVar, 0);
    baseShared = b.Decl("Shared", DeclKind::kConst, 0);
    // Has no members scope, so nothing can be found after "TColor.", not even an enumeration value
    // such as clRed.
    color = b.Decl("TColor", DeclKind::kType, 0);
    red = b.Decl("clRed", DeclKind::kConst, 0);
    b.Decl("clRed", DeclKind::kConst, 0);  // an {$ifdef} twin: the first counts
    // The full class has to follow at once: the tests name it as tFwd + 1, so a declaration added
    // between the two would shift it.
    tFwd = b.Decl("TFwd", DeclKind::kClass, 0);  // forward: no members
    b.Type("TFwd", DeclKind::kClass, 0, "TBase");
    // Stands at the interface's top level with a kind that is not exported, so a user of the unit
    // must not find it by name.
    b.Decl("Param", DeclKind::kParameter, 0);  // not a kind an interface exports
    // An ordinary variable called Result shows the difference between routines: in the function
    // Plain the name means the function, while in the procedure DoIt it comes from here.
    globalResult = b.Decl("Result", DeclKind::kVar, 0);
    base = tree.Add(b);

    Src o = Src::Unit("lib/Other.pas", "Other");
    otherShared = o.Decl("Shared", DeclKind::kConst, 0);
    tThing = o.Type("TThing", DeclKind::kRecord, 0);
    thingField = o.Decl("Field1", DeclKind::kField, o.Members(tThing));
    other = tree.Add(o);

    Src m = Src::Unit("app/Main.pas", "Main");
    mainUnit = 0;
    m.Uses("Base", 0);
    // Base and Other both declare Shared. Other has to be listed after Base for the case where the
    // last unit listed wins.
    m.Uses("Other", 0);
    // There is no file for this unit. The entry must not hinder lookups in the other two, and its
    // name stays without a link.
    m.Uses("Missing", 0);
    tFoo = m.Type("TFoo", DeclKind::kClass, 0, "TBase");
    fValue = m.Decl("FValue", DeclKind::kField, m.Members(tFoo));
    doIt = m.Heading("DoIt", DeclKind::kProcedure, m.Members(tFoo));
    inner = m.Decl("Inner", DeclKind::kProperty, m.Members(tFoo), "TThing");
    counter = m.Decl("Counter", DeclKind::kVar, 0);
    // The type is written with its unit, so finding Field1 takes the dotted name apart: first
    // Other, then TThing in its interface.
    thing = m.Decl("Thing", DeclKind::kVar, 0, "Other.TThing");
    fwdVar = m.Decl("Fwd", DeclKind::kVar, 0, "TFwd");
    implScope = m.Implementation();
    // Stands in the implementation's uses clause, so Hidden can be seen from routine bodies but
    // not from the interface or from inside TFoo.
    m.Uses("ImplOnly", implScope);
    doItBody = m.Body("DoIt", DeclKind::kProcedure, implScope, "TFoo");
    doItScope = m.Members(doItBody);
    // Shadows the unit's variable Counter inside DoIt only; Plain still sees the variable.
    counterParam = m.Decl("Counter", DeclKind::kParameter, doItScope);
    loc = m.Decl("Loc", DeclKind::kVar, doItScope, "TFoo");
    // The result type TFoo makes "Plain.FValue" resolve, as a member of what the function returns.
    // Having no qualifier, its body sees none of TFoo's members by bare name.
    plain = m.Body("Plain", DeclKind::kFunction, implScope, {}, "TFoo");
    plainScope = m.Members(plain);
    plainLocal = m.Decl("Local", DeclKind::kVar, plainScope);
    main = tree.Add(m);

    Src i = Src::Unit("app/ImplOnly.pas", "ImplOnly");
    hidden = i.Decl("Hidden", DeclKind::kVar, 0);
    implOnly = tree.Add(i);
  }
};

TEST(ReferenceResolver, FollowsScopesThenUsesUnderPascalRules) {
  ReferenceTree t;
  SiteIndex index(t.tree.sources);
  struct Case {
    const char* what;
    std::uint32_t scope;
    std::vector<std::string> chain;
    DeclRef expected;
    // Marks references in the body of a with statement. No expression of that statement has been
    // fed to the resolver, so it cannot know which members the body opens and has to leave the
    // names plain, even those it could find otherwise.
    bool inWith = false;
  };
  const DeclRef none;
  const Case cases[] = {
      {"a parameter shadows the unit's variable", t.doItScope, {"counter"}, {t.main, t.counterParam}},
      {"elsewhere the unit's variable", t.plainScope, {"Counter"}, {t.main, t.counter}},
      {"a method body sees its type's members", t.doItScope, {"FVALUE"}, {t.main, t.fValue}},
      {"and its ancestors' in another file", t.doItScope, {"Count"}, {t.base, t.baseCount}},
      {"ancestor method", t.doItScope, {"Notify"}, {t.base, t.baseNotify}},
      {"Self is the method's type", t.doItScope, {"Self"}, {t.main, t.tFoo}},
      {"Result in a function is the function", t.plainScope, {"Result"}, {t.main, t.plain}},
      {"in a procedure it is any other name", t.doItScope, {"Result"}, {t.base, t.globalResult}},
      {"a plain routine sees no members", t.plainScope, {"FValue"}, none},
      {"a method body is no name of its scope", t.plainScope, {"DoIt"}, none},
      {"the last unit listed wins", t.plainScope, {"Shared"}, {t.other, t.otherShared}},
      {"implementation uses seen from the implementation", t.plainScope, {"Hidden"}, {t.implOnly, t.hidden}},
      {"but not from the interface", 0, {"Hidden"}, none},
      {"nor from inside a type of the interface", t.tree.sources[t.main].outline.declarations[t.tFoo].members,
       {"Hidden"}, none},
      {"a name of a used unit", t.plainScope, {"GlobalX"}, {t.base, t.globalX}},
      {"enumeration values", t.plainScope, {"CLRED"}, {t.base, t.red}},
      {"not found", t.plainScope, {"Nothing"}, none},
      {"not exported kinds stay plain", t.plainScope, {"Param"}, none},
      {"a local", t.plainScope, {"local"}, {t.main, t.plainLocal}},
      {"a routine's own locals are not seen from another", t.doItScope, {"Local"}, none},
      {"inside a type: ancestor members", t.tree.sources[t.main].outline.declarations[t.tFoo].members, {"Count"},
       {t.base, t.baseCount}},
      {"inside a type: its own members", t.tree.sources[t.main].outline.declarations[t.tFoo].members, {"Inner"},
       {t.main, t.inner}},
      {"a unit name", t.plainScope, {"base"}, {t.base, t.baseUnit}},
      {"the file's own unit name", t.plainScope, {"MAIN"}, {t.main, t.mainUnit}},
      {"a unit not in the tree", t.plainScope, {"Missing"}, none},
      {"with bodies stay plain", t.doItScope, {"Counter"}, none, true},
      {"with bodies stay plain, chains too", t.doItScope, {"Base", "GlobalX"}, none, true},
      {"Unit.Name", t.plainScope, {"Base", "GlobalX"}, {t.base, t.globalX}},
      {"Unit.Name not in its interface", t.plainScope, {"Base", "Nothing"}, none},
      {"Unit.Type.Member", t.plainScope, {"Base", "TBase", "Notify"}, {t.base, t.baseNotify}},
      {"TFoo.Create from the ancestor", t.plainScope, {"TFoo", "Create"}, {t.base, t.baseCreate}},
      {"Var.Field through a dotted typeName", t.plainScope, {"Thing", "Field1"}, {t.other, t.thingField}},
      {"Local.Field through typeName", t.doItScope, {"Loc", "FValue"}, {t.main, t.fValue}},
      {"Local.Ancestor field", t.doItScope, {"Loc", "Count"}, {t.base, t.baseCount}},
      {"Self.Property.Field", t.doItScope, {"Self", "Inner", "Field1"}, {t.other, t.thingField}},
      {"Function result type", t.plainScope, {"Plain", "FValue"}, {t.main, t.fValue}},
      {"a forward class leads to its full declaration", t.plainScope, {"TFwd"}, {t.base, t.tFwd + 1}},
      {"its members come from the full declaration", t.plainScope, {"Fwd", "Count"}, {t.base, t.baseCount}},
      {"after an invalid left side", t.plainScope, {"Nothing", "Field1"}, none},
      {"a variable without typeName", t.plainScope, {"Counter", "Field1"}, none},
      {"members of a non-structured type", t.plainScope, {"TColor", "clRed"}, none},
      {"a constant's member", t.plainScope, {"Shared", "X"}, none},
  };
  for (const Case& c : cases) {
    // Each chain starts from a fresh resolver, so the order of the cases has no bearing on the
    // answers.
    EXPECT_EQ(Describe(t.tree, ResolveChain(index, t.main, c.scope, c.chain, c.inWith)),
              Describe(t.tree, c.expected))
        << c.what;
  }
  EXPECT_NE(t.color, kNoIndex);
}

// One resolver keeps what it found for the references after: the answers
// must be those a fresh resolver gives, whatever came before, including a
// name seen from scopes that see different uses clauses, in either order.
TEST(ReferenceResolver, AnswersDoNotDependOnTheReferencesBefore) {
  ReferenceTree t;
  SiteIndex index(t.tree.sources);
  // Read from the tree, since the Src that built Main was emptied when it was added.
  const std::uint32_t typeScope = t.tree.sources[t.main].outline.declarations[t.tFoo].members;
  struct Case {
    std::uint32_t scope;
    std::vector<std::string> chain;
  };
  const Case cases[] = {
      {t.plainScope, {"Hidden"}},  {0, {"Hidden"}},          {typeScope, {"Hidden"}},
      {t.doItScope, {"Hidden"}},   {t.plainScope, {"hidden"}}, {t.doItScope, {"counter"}},
      {t.plainScope, {"Counter"}}, {0, {"Counter"}},         {t.doItScope, {"Local"}},
      {t.plainScope, {"local"}},   {t.doItScope, {"Result"}}, {t.plainScope, {"Result"}},
      {t.doItScope, {"Self"}},     {t.plainScope, {"Self"}},  {t.doItScope, {"Count"}},
      {typeScope, {"Count"}},      {t.plainScope, {"Count"}}, {t.plainScope, {"Shared"}},
      {0, {"Shared"}},             {t.doItScope, {"Loc", "FValue"}}, {t.plainScope, {"Loc", "FValue"}},
      {t.plainScope, {"Base", "TBase", "Notify"}}, {t.doItScope, {"Self", "Inner", "Field1"}},
      {t.plainScope, {"Thing", "Field1"}}, {t.plainScope, {"Base", "GlobalX"}}, {0, {"Base", "GlobalX"}},
  };
  // The 26 cases run forwards, backwards and forwards again, 78 in all. Each case thus follows
  // different neighbours and is repeated: case 25 comes twice in a row at the first turn, case 0
  // at the second. Hidden is asked from the implementation before the interface and the other way
  // round, so neither a kept hit nor a kept miss may leak between the scopes.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < std::size(cases); ++i) order.push_back(i);
  // The test comes before the decrement, so the body sees 25 down to 0 and the unsigned counter
  // never has to be below zero for the loop to end.
  for (std::size_t i = std::size(cases); i-- > 0;) order.push_back(i);
  for (std::size_t i = 0; i < std::size(cases); ++i) order.push_back(i);
  // Stands outside the loop on purpose: its memos have to live through the whole run for the test
  // to mean anything.
  ReferenceResolver resolver(index, t.main);
  for (std::size_t i : order) {
    const Case& c = cases[i];
    DeclRef result;
    for (std::size_t k = 0; k < c.chain.size(); ++k) {
      Reference ref;
      ref.scope = c.scope;
      ref.role = k == 0 ? RefRole::kUse : RefRole::kMember;
      ref.length = static_cast<std::uint32_t>(c.chain[k].size());
      result = resolver.Resolve(ref, c.chain[k]);
    }
    // The expected value comes from a fresh resolver and not from a fixed table. This checks that
    // earlier references change nothing; whether the answers themselves are right is for the test
    // before it.
    EXPECT_EQ(Describe(t.tree, result), Describe(t.tree, ResolveChain(index, t.main, c.scope, c.chain)))
        << "case " << i << " from scope " << c.scope << ": " << c.chain.front();
  }
}

TEST(ReferenceResolver, DeclarationIsItselfAndLeftSideOfTheNextMember) {
  ReferenceTree t;
  SiteIndex index(t.tree.sources);
  ReferenceResolver resolver(index, t.main);
  Reference declaration;
  declaration.role = RefRole::kDeclaration;
  // A declaration reference carries its number with it, so nothing is looked up by name. It still
  // becomes the left side for the next member: Loc is a TFoo, hence FValue is found.
  declaration.decl = t.loc;
  declaration.scope = t.doItScope;
  EXPECT_EQ(resolver.Resolve(declaration, "Loc"), (DeclRef{t.main, t.loc}));
  Reference member;
  member.role = RefRole::kMember;
  member.scope = t.doItScope;
  EXPECT_EQ(resolver.Resolve(member, "FValue"), (DeclRef{t.main, t.fValue}));
  // A failed lookup replaces the left side too. If the resolver kept the last valid one, the next
  // line would wrongly find FValue again.
  EXPECT_FALSE(resolver.Resolve(member, "Nothing").valid());
  EXPECT_FALSE(resolver.Resolve(member, "FValue").valid());  // the left side was invalid

  declaration.decl = 99999;
  EXPECT_FALSE(resolver.Resolve(declaration, "Bad").valid());
  // A resolver may be made for a file number the tree does not have; it then answers nothing, even
  // for declaration 0.
  ReferenceResolver outside(index, 4711);
  declaration.decl = 0;
  EXPECT_FALSE(outside.Resolve(declaration, "Main").valid());
}

// An include file has no uses clause or interface of its own here, so its names are looked up as
// if its text stood at the directive in the including file. Lookups go the other way too: the
// includer, and the users of its unit, see what the included files declare.
TEST(ReferenceResolver, IncludeFileReadsInItsIncludersContext) {
  Tree tree;
  Src sys = Src::Unit("rtl/system.pp", "System");
  sys.Uses("Extra", 0);
  sys.Includes("sysh.inc", 0);
  std::uint32_t sysType = sys.Type("TSysType", DeclKind::kClass, 0);
  std::uint32_t sysData = sys.Decl("FData", DeclKind::kField, sys.Members(sysType));
  std::uint32_t sysImpl = sys.Implementation();
  // Included in the implementation, so Helper can be seen inside system.pp but not by units that
  // use System. sysh.inc, included in the interface, is seen by both.
  sys.Includes("sys.inc", sysImpl);
  sys.Includes("twice.inc", sysImpl);
  std::uint32_t system = tree.Add(sys);

  Src sysh = Src::Bare("rtl/sysh.inc");
  std::uint32_t length = sysh.Heading("Length", DeclKind::kFunction, 0);
  std::uint32_t rec = sysh.Type("TRec", DeclKind::kRecord, 0);
  sysh.Includes("deep.inc", 0);
  std::uint32_t syshFile = tree.Add(sysh);

  Src deep = Src::Bare("rtl/deep.inc");
  std::uint32_t deepThing = deep.Decl("DeepThing", DeclKind::kConst, 0);
  std::uint32_t deepFile = tree.Add(deep);

  Src body = Src::Bare("rtl/sys.inc");
  std::uint32_t helper = body.Body("Helper", DeclKind::kProcedure, 0);
  // The type it is qualified with is declared in system.pp, not here. FData is found only if the
  // qualifier is resolved in the includer's context.
  std::uint32_t method = body.Body("Work", DeclKind::kProcedure, 0, "TSysType");
  std::uint32_t bodyFile = tree.Add(body);

  Src twice = Src::Bare("rtl/twice.inc");
  std::uint32_t loose = twice.Body("Loose", DeclKind::kProcedure, 0);
  std::uint32_t twiceScope = twice.Members(loose);
  std::uint32_t twiceFile = tree.Add(twice);

  Src user = Src::Unit("rtl/user.pas", "User");
  user.Uses("System", 0);
  // The second includer of twice.inc. The file's own names are read in the context of system.pp,
  // first in path order, yet Loose also counts as declared here, in User's interface.
  user.Includes("twice.inc", 0);
  std::uint32_t userFile = tree.Add(user);

  Src extra = Src::Unit("rtl/Extra.pas", "Extra");
  std::uint32_t extraVar = extra.Decl("ExtraVar", DeclKind::kVar, 0);
  std::uint32_t extraFile = tree.Add(extra);

  // Each of two includes naming the other: their walks must end.
  Src cycleA = Src::Bare("cyc/a.inc");
  cycleA.Includes("b.inc", 0);
  std::uint32_t cycleAScope = cycleA.Members(cycleA.Body("InA", DeclKind::kProcedure, 0));
  std::uint32_t cycleAFile = tree.Add(cycleA);
  Src cycleB = Src::Bare("cyc/b.inc");
  // Closes the loop a.inc, b.inc, a.inc. A lookup that finds nothing would go round for good if
  // visited files were not noticed.
  cycleB.Includes("a.inc", 0);
  std::uint32_t inB = cycleB.Decl("InB", DeclKind::kConst, 0);
  std::uint32_t cycleBFile = tree.Add(cycleB);
  SiteIndex index(tree.sources);
  // The cases below read sys.inc and twice.inc in the context of system.pp, so the test stops here
  // if that does not hold.
  ASSERT_EQ(index.Includer(bodyFile), system);
  ASSERT_EQ(index.Includer(twiceFile), system);

  struct Case {
    const char* what;
    std::uint32_t file;
    std::uint32_t scope;
    std::vector<std::string> chain;
    DeclRef expected;
  };
  // Scope numbers are taken from the tree because the Src objects have been moved from by now.
  const std::uint32_t helperScope = tree.sources[bodyFile].outline.declarations[helper].members;
  const std::uint32_t methodScope = tree.sources[bodyFile].outline.declarations[method].members;
  const Case cases[] = {
      {"the includer's interface", bodyFile, helperScope, {"TSysType"}, {system, sysType}},
      {"another include of the includer", bodyFile, helperScope, {"Length"}, {syshFile, length}},
      {"the includer's uses", bodyFile, helperScope, {"ExtraVar"}, {extraFile, extraVar}},
      {"the includer's unit name", bodyFile, helperScope, {"system", "TRec"}, {syshFile, rec}},
      {"the include's own top level", bodyFile, helperScope, {"Helper"}, {bodyFile, helper}},
      {"a method body of the includer's type", bodyFile, methodScope, {"FData"}, {system, sysData}},
      {"the includer sees what its includes declare", system, sysImpl, {"Helper"}, {bodyFile, helper}},
      {"includes of includes", system, 0, {"DeepThing"}, {deepFile, deepThing}},
      {"users of the unit see its included interface", userFile, 0, {"Length"}, {syshFile, length}},
      {"and through the unit name", userFile, 0, {"System", "TRec"}, {syshFile, rec}},
      {"and nested includes", userFile, 0, {"DeepThing"}, {deepFile, deepThing}},
      {"an implementation include is not interface", userFile, 0, {"Helper"}, DeclRef{}},
      {"an include with two includers reads in the first one's context", twiceFile, twiceScope, {"TSysType"},
       {system, sysType}},
      {"every includer declares what its include declares", userFile, 0, {"Loose"}, {twiceFile, loose}},
      {"the include file itself is no used unit", userFile, 0, {"twice", "Loose"}, DeclRef{}},
      {"a cycle of includes ends", cycleAFile, cycleAScope, {"Nowhere"}, DeclRef{}},
      {"and still finds what the cycle declares", cycleAFile, cycleAScope, {"InB"}, {cycleBFile, inB}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(tree, ResolveChain(index, c.file, c.scope, c.chain)), Describe(tree, c.expected)) << c.what;
  }
}

// Two include files that include each other four times each: each is read
// once per walk, so the index stays small and quick (it once took 70 s and
// failed to allocate), and each still sees what the other declares.
TEST(SiteIndex, IncludeFilesThatIncludeEachOtherAreReadOnce) {
  Tree tree;
  Src a = Src::Bare("a.inc");
  const std::uint32_t inA = a.Decl("InA", DeclKind::kConst, 0);
  // Followed without a check, the directives multiply: 4 ways into b.inc, 16 back into a.inc, 64
  // into b.inc again, and so on without end.
  for (int i = 0; i < 4; ++i) a.Includes("b.inc", 0);
  const std::uint32_t aFile = tree.Add(a);
  Src b = Src::Bare("b.inc");
  const std::uint32_t inB = b.Decl("InB", DeclKind::kConst, 0);
  for (int i = 0; i < 4; ++i) b.Includes("a.inc", 0);
  const std::uint32_t bFile = tree.Add(b);
  SiteIndex index(tree.sources);
  // Reading each file once must not lose names: either file still finds the other's constant from
  // its own top level.
  EXPECT_EQ(Describe(tree, ResolveChain(index, aFile, 0, {"InB"})), Describe(tree, DeclRef{bFile, inB}));
  EXPECT_EQ(Describe(tree, ResolveChain(index, bFile, 0, {"InA"})), Describe(tree, DeclRef{aFile, inA}));
}

// Loops of include directives are found once per group of files that
// reach one another, starting at the group's first file in path order and
// going the shortest way round; shared files and chains are no loop.
TEST(SiteIndex, IncludeLoopsAreFoundOnceEachTheShortestWayRound) {
  struct File {
    const char* path;
    std::vector<const char*> includes;
  };
  // The loops are given in the order the index has to report them, and each loop's files in the
  // order the directives go round.
  struct Case {
    const char* what;
    std::vector<File> files;
    std::vector<std::vector<std::string>> loops;
  };
  // In the group with two ways round, a, b, c takes three files and a, d takes two, so only a.inc,
  // d.inc is reported. In the last group case y.inc also includes a.inc, but nothing leads back
  // from there, so the two groups stay apart. A directive that names its own file has no target
  // and makes no loop.
  const Case cases[] = {
      {"a chain and a shared file", {{"u.pas", {"a.inc", "s.inc"}}, {"a.inc", {"s.inc"}}, {"s.inc", {}}}, {}},
      {"two files, several directives each",
       {{"a.inc", {"b.inc", "b.inc", "b.inc"}}, {"b.inc", {"a.inc", "a.inc"}}},
       {{"a.inc", "b.inc"}}},
      {"three files round, entered from a unit",
       {{"u.pas", {"c.inc"}}, {"a.inc", {"b.inc"}}, {"b.inc", {"c.inc"}}, {"c.inc", {"a.inc"}}},
       {{"a.inc", "b.inc", "c.inc"}}},
      {"a group with a short way and a long way round",
       {{"a.inc", {"b.inc", "d.inc"}}, {"b.inc", {"c.inc"}}, {"c.inc", {"a.inc"}}, {"d.inc", {"a.inc"}}},
       {{"a.inc", "d.inc"}}},
      {"two groups apart",
       {{"a.inc", {"b.inc"}}, {"b.inc", {"a.inc"}}, {"x.inc", {"y.inc"}}, {"y.inc", {"x.inc", "a.inc"}}},
       {{"a.inc", "b.inc"}, {"x.inc", "y.inc"}}},
      {"a file naming itself includes nothing", {{"self.inc", {"self.inc"}}}, {}},
  };
  for (const Case& c : cases) {
    Tree tree;
    for (const File& file : c.files) {
      // Even u.pas is made without a heading: loops depend on include directives alone, not on
      // what kind of file holds them.
      Src src = Src::Bare(file.path);
      for (const char* name : file.includes) src.Includes(name, 0);
      tree.Add(src);
    }
    SiteIndex index(tree.sources);
    std::vector<std::vector<std::string>> loops;
    for (const std::vector<std::uint32_t>& loop : index.IncludeLoops()) {
      loops.emplace_back();
      for (const std::uint32_t file : loop) loops.back().push_back(tree.PathOf(file));
    }
    EXPECT_EQ(loops, c.loops) << c.what;
  }
}

TEST(SiteIndex, ManyFilesIndexLikeFewUnderEveryRule) {
  // Enough files that the index is built on several threads: each unit
  // uses the one before, reads an include file in context, forward-declares
  // its class and has a method body, so that every table and every merge
  // across files is crossed.
  constexpr std::uint32_t kUnits = 300;
  struct Unit {
    // file and inc are file numbers and bodyScope is a scope; the others are declarations,
    // incConst in inc and the rest in file.
    std::uint32_t file, inc, forward, full, heading, body, bodyScope, incConst, field;
  };
  Tree tree;
  std::vector<Unit> units(kUnits);
  for (std::uint32_t k = 0; k < kUnits; ++k) {
    const std::string n = std::to_string(k);
    // Seven folders taken in turn: U0 is in lib0, U6 in lib6 and U7 in lib0 again. Neighbouring
    // units are never in the same folder, so every uses entry leads to another one.
    const std::string folder = "lib" + std::to_string(k % 7);
    Unit& unit = units[k];
    Src u = Src::Unit(folder + "/U" + n + ".pas", "U" + n);
    if (k > 0) u.Uses(std::string("U").append(std::to_string(k - 1)), 0);
    unit.forward = u.Decl("TThing" + n, DeclKind::kClass, 0);
    u.Includes("part" + n + ".inc", 0);
    // Each class descends from the one in the unit before, so resolving its ancestor needs that
    // unit's uses entry as well; the first class has no ancestor.
    unit.full = u.Type("TThing" + n, DeclKind::kClass, 0, k > 0 ? "TThing" + std::to_string(k - 1) : "");
    unit.field = u.Decl("FField" + n, DeclKind::kField, u.Members(unit.full));
    unit.heading = u.Heading("Run", DeclKind::kProcedure, u.Members(unit.full));
    std::uint32_t impl = u.Implementation();
    unit.body = u.Body("Run", DeclKind::kProcedure, impl, "TThing" + n);
    unit.bodyScope = u.Members(unit.body);
    unit.file = tree.Add(u);
    Src inc = Src::Bare(folder + "/part" + n + ".inc");
    unit.incConst = inc.Decl("Part" + n, DeclKind::kConst, 0);
    unit.inc = tree.Add(inc);
  }
  SiteIndex index(tree.sources);
  for (std::uint32_t k = 0; k < kUnits; ++k) {
    const Unit& unit = units[k];
    const std::string n = std::to_string(k);
    // Adds the unit to every failure message in this round, since the checks themselves show only
    // numbers.
    SCOPED_TRACE("unit " + n);
    EXPECT_EQ(index.IncludeTarget(unit.file, 0), unit.inc);
    EXPECT_EQ(index.Includer(unit.inc), unit.file);
    EXPECT_EQ(index.Partner({unit.file, unit.heading}), (DeclRef{unit.file, unit.body}));
    EXPECT_EQ(index.FindUnit("u" + n, kNoIndex), unit.file);
    // The include's constant, in the unit and from the unit after it.
    EXPECT_EQ(ResolveChain(index, unit.file, unit.bodyScope, {"PART" + n}), (DeclRef{unit.inc, unit.incConst}));
    // The forward declaration leads to the full one's members, and its
    // ancestor's, declared in the unit before.
    EXPECT_EQ(ResolveChain(index, unit.file, 0, {"TThing" + n, "FField" + n}), (DeclRef{unit.file, unit.field}));
    // The first unit uses nothing and has no ancestor, so the checks across units start with the
    // second.
    if (k == 0) continue;
    const Unit& before = units[k - 1];
    const std::string m = std::to_string(k - 1);
    EXPECT_EQ(index.UsesTarget(unit.file, 0), before.file);
    // Crosses two files: the uses entry leads to the unit before, and its interface include holds
    // the constant.
    EXPECT_EQ(ResolveChain(index, unit.file, unit.bodyScope, {"Part" + m}), (DeclRef{before.inc, before.incConst}));
    EXPECT_EQ(ResolveChain(index, unit.file, unit.bodyScope, {"FField" + m}), (DeclRef{before.file, before.field}));
    EXPECT_EQ(ResolveChain(index, unit.file, unit.bodyScope, {"Self", "FField" + m}),
              (DeclRef{before.file, before.field}));
    // The reverse must fail: a descendant's field is not a member of its ancestor, and the unit
    // before does not use this one.
    EXPECT_FALSE(ResolveChain(index, before.file, before.bodyScope, {"FField" + n}).valid());
  }
}

TEST(ReferenceResolver, MalformedOutlinesEndWithoutALink) {
  // Scopes whose parents form a cycle, owners and scopes out of range: the
  // scanner should never write them, and the index must still end.
  Tree tree;
  Src odd = Src::Unit("odd.pas", "Odd");
  std::uint32_t routine = odd.Body("Loop", DeclKind::kProcedure, 0, "TNowhere");
  std::uint32_t inner = odd.Members(routine);
  std::uint32_t file = tree.Add(odd);
  // The outline is damaged in the tree itself, because Src can only build well-formed ones, and
  // before the index is built, so that building it has to end as well.
  Outline& o = tree.sources[file].outline;
  o.scopes[0].parent = inner;  // 0 → inner → 0 ...
  // This is scope 2, and its owner 4711 is no declaration of this file.
  o.scopes.push_back(Scope{ScopeKind::kMembers, 0, 4711});
  // The outline has just scopes 0 to 2, so 999 and 888 both lie outside it.
  o.declarations.push_back(Declaration{"Stray", DeclKind::kVar, {}, 999, 888, {}, "Stray", false});
  SiteIndex index(tree.sources);
  EXPECT_FALSE(ResolveChain(index, file, inner, {"Nothing"}).valid());
  EXPECT_FALSE(ResolveChain(index, file, 12345, {"Nothing", "More"}).valid());
  // Self needs the type that owns the scope, and the owner of scope 2 does not exist, so there is
  // nothing to name.
  EXPECT_FALSE(ResolveChain(index, file, 2, {"Self"}).valid());
  // Damage elsewhere does not cost the good parts: the unit's own name is still found from inside
  // the ring of scopes.
  EXPECT_EQ(ResolveChain(index, file, inner, {"Odd"}), (DeclRef{file, 0}));
}

}  // namespace
}  // namespace vtx::site

namespace vtx::site {
namespace {

// A method of a nested type pairs with its body whatever the names' hashes
// are: eight outer types, so that the pairing cannot hold by chance.
TEST(SiteIndex, NestedTypeMethodsPairWithTheirBodies) {
  Tree tree;
  Src u = Src::Unit("nest.pas", "nest");
  std::vector<std::uint32_t> headings;
  for (int k = 0; k < 8; ++k) {
    const std::uint32_t outer = u.Type("TOuter" + std::to_string(k), DeclKind::kClass, 0);
    // All eight records are called TIn and each has a method Run, so only the outer type's name in
    // the qualifier tells the methods apart.
    const std::uint32_t inner = u.Type("TIn", DeclKind::kRecord, u.Members(outer));
    headings.push_back(u.Heading("Run", DeclKind::kProcedure, u.Members(inner)));
  }
  const std::uint32_t impl = u.Implementation();
  std::vector<std::uint32_t> bodies;
  for (int k = 0; k < 8; ++k) {
    // Gives qualifiers such as "TOuter3.TIn", which have to be followed part by part from the
    // outer type to the inner one.
    bodies.push_back(u.Body("Run", DeclKind::kProcedure, impl, "TOuter" + std::to_string(k) + ".TIn"));
  }
  const std::uint32_t file = tree.Add(u);
  const SiteIndex index(tree.sources);
  for (std::size_t k = 0; k < headings.size(); ++k) {
    // headings[k] and bodies[k] were filled by loops over the same k, so equal places belong to
    // the same outer type.
    EXPECT_EQ(index.Partner({file, headings[k]}), (DeclRef{file, bodies[k]})) << "TOuter" << k;
    EXPECT_EQ(index.Partner({file, bodies[k]}), (DeclRef{file, headings[k]})) << "TOuter" << k;
  }
}

}  // namespace
}  // namespace vtx::site
