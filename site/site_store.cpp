/*
 * Keeps what a run learned about each source in binary files below the store's folder, and reads
 * it back with every reference checked that later code follows. A source is known by its number,
 * its position in SiteStore::sources, which also names its files. The writers append varints and
 * byte strings without field names, so each reader must take the same fields in the same order.
 * The outline files carry no magic or hash of their own: their readers are given the hash to
 * expect, while the index ends in its own. WriteStore clears out files that no longer belong
 * before it writes the index.
 */
#include "site/site_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/os/files.h"
#include "engine/paths.h"
#include "site/site_bytes.h"
#include "site/site_files.h"

namespace vtx::site {
namespace {

// Part of the format: when the layout of the index changes, this text has to change with it, since
// ReadStore takes an index with another beginning as no store at all.
constexpr std::string_view kIndexMagic = "velltext site store 8\n";
constexpr std::string_view kIndexName = "index";
// The files of source N are in folder N % kStoreShards: the page workers
// make thousands of them at once, and one folder for all would have them
// wait on each other for its lock.
constexpr std::uint32_t kStoreShards = 64;

void PutPos(std::string& out, SourcePos pos) {
  PutVarint(out, pos.line);
  PutVarint(out, pos.column);
}

// kNoIndex is common in outlines: written as 0, every other value one up.
void PutIndex(std::string& out, std::uint32_t value) { PutVarint(out, value == kNoIndex ? 0 : std::uint64_t{value} + 1); }

std::string StorePath(const std::string& top, std::string_view name) {
  return JoinDirectory(JoinDirectory(top, std::string(kStoreFolder)), std::string(name));
}

}  // namespace

// Hashes eight bytes at a time, then the rest. Of 19 bytes, two words go through the loop, at ends
// at 16, and the last 3 bytes go into tail with their count in the top byte. Words are taken in
// the machine's byte order, so the value belongs to that kind of machine. Hashes on disk come from
// here: any change makes existing stores unreadable.
std::uint64_t BytesHash(std::string_view bytes) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ bytes.size();
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    h = Mix64(h ^ word) + 0x9E3779B97F4A7C15ULL;
  }
  std::uint64_t tail = 0;
  // The test keeps an empty view, whose data may be null, away from memcpy.
  if (at < bytes.size()) std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
  return Mix64(h ^ tail ^ (std::uint64_t{bytes.size() - at} << 56));
}

// Each list is written as its size and then its items. The same bytes are what OutlineHash hashes,
// so a change of layout also changes the hash of every outline.
void PutOutline(std::string& out, const Outline& o) {
  // Every field, in order: a field added to an outline must be added here
  // and in GetOutline (the store's tests change each one).
  PutVarint(out, static_cast<unsigned>(o.kind));
  PutBytes(out, o.name);
  PutVarint(out, o.scopes.size());
  for (const Scope& s : o.scopes) {
    PutVarint(out, static_cast<unsigned>(s.kind));
    PutIndex(out, s.parent);
    PutIndex(out, s.owner);
  }
  PutVarint(out, o.declarations.size());
  for (const Declaration& d : o.declarations) {
    PutBytes(out, d.name);
    PutVarint(out, static_cast<unsigned>(d.kind));
    PutPos(out, d.at);
    PutIndex(out, d.scope);
    PutIndex(out, d.members);
    PutBytes(out, d.qualifier);
    PutBytes(out, d.typeName);
    // One number for five fields: bit 0 is body, bits 1 and 2 are form, bit 3 optional, bit 4
    // overload, bit 5 isDefault. A body with form 2 and overload gives 1 + 4 + 16 = 21. A form
    // above 3 would run into the bit of optional.
    PutVarint(out, (d.body ? 1u : 0u) | static_cast<unsigned>(d.form) << 1 | (d.optional ? 8u : 0u) |
                       (d.overload ? 16u : 0u) | (d.isDefault ? 32u : 0u));
    PutVarint(out, d.resultLines);
    PutIndex(out, d.branch);
  }
  PutVarint(out, o.uses.size());
  for (const UsesEntry& u : o.uses) {
    PutBytes(out, u.name);
    PutPos(out, u.at);
    PutVarint(out, u.length);
    PutBytes(out, u.inPath);
    PutPos(out, u.inAt);
    PutVarint(out, u.inLength);
    PutIndex(out, u.scope);
  }
  PutVarint(out, o.includes.size());
  for (const IncludeEntry& i : o.includes) {
    PutBytes(out, i.name);
    PutPos(out, i.at);
    PutVarint(out, i.length);
    PutIndex(out, i.scope);
  }
  PutVarint(out, o.withs.size());
  for (const WithStatement& w : o.withs) {
    PutIndex(out, w.parent);
    PutVarint(out, w.items);
    PutVarint(out, w.known);
  }
  PutVarint(out, o.branches.size());
  for (const CondBranch& b : o.branches) {
    PutIndex(out, b.parent);
    PutVarint(out, b.group);
    PutPos(out, b.from);
    PutPos(out, b.to);
  }
  PutVarint(out, o.directives.size());
  for (const CondDirective& d : o.directives) {
    PutVarint(out, static_cast<unsigned>(d.kind));
    PutIndex(out, d.index);
    PutBytes(out, d.text);
  }
  PutVarint(out, o.modes.size());
  for (const ModeDirective& m : o.modes) {
    PutPos(out, m.at);
    PutVarint(out, static_cast<unsigned>(m.mode));
  }
  PutVarint(out, o.lines);
  PutBytes(out, o.mode);
}

namespace {

SourcePos GetPos(ByteReader& in) {
  SourcePos pos;
  pos.line = in.Number32();
  pos.column = in.Number32();
  return pos;
}

// Undoes PutIndex: 0 gives kNoIndex, 1 gives 0, 6 gives 5. The range is tested before the cast,
// which would otherwise cut a larger number down to one that looks valid.
std::uint32_t GetIndex(ByteReader& in) {
  const std::uint64_t value = in.Number();
  if (value > 0xFFFFFFFFu) in.Fail();
  return value == 0 || !in.ok() ? kNoIndex : static_cast<std::uint32_t>(value - 1);
}

// An enumeration's value, at most last.
template <typename Enum>
Enum GetEnum(ByteReader& in, Enum last) {
  // The value is compared while still 64 bits wide. Once the reader has failed the result is the
  // enumeration's value 0, so the cast makes nothing above last.
  const std::uint64_t value = in.Number();
  if (value > static_cast<std::uint64_t>(last)) in.Fail();
  return static_cast<Enum>(in.ok() ? value : 0);
}

// A count of items of at least one byte each: never more than the bytes
// left, so that a bad count cannot ask for more memory than the file holds.
std::uint64_t GetCount(ByteReader& in) {
  const std::uint64_t count = in.Number();
  if (count > in.Rest().size()) in.Fail();
  return in.ok() ? count : 0;
}

}  // namespace

// Reads the fields in PutOutline's order first and checks the references between them afterwards.
// Reading goes on after a failure, but GetCount then gives 0, so no further lists are filled. On
// failure o is left empty. Bytes behind the outline are not an error here; ReadOutlineFile asks
// for the end itself.
bool GetOutline(ByteReader& in, Outline& o) {
  o = Outline();
  // The second argument has to be the last enumerator, here and in the calls below: a kind added
  // behind it would be written by PutOutline and refused on reading.
  o.kind = GetEnum(in, DeclKind::kLabel);
  o.name = in.Bytes();
  o.scopes.resize(GetCount(in));
  for (Scope& s : o.scopes) {
    s.kind = GetEnum(in, ScopeKind::kRoutine);
    s.parent = GetIndex(in);
    s.owner = GetIndex(in);
  }
  o.declarations.resize(GetCount(in));
  for (Declaration& d : o.declarations) {
    d.name = in.Bytes();
    d.kind = GetEnum(in, DeclKind::kLabel);
    d.at = GetPos(in);
    d.scope = GetIndex(in);
    d.members = GetIndex(in);
    d.qualifier = in.Bytes();
    d.typeName = in.Bytes();
    const std::uint64_t flags = in.Number();
    // Six bits are in use, so 64 and above cannot come from PutOutline. For 21, the form is (21 >>
    // 1) & 3 = 2.
    if (flags >= 64 || ((flags >> 1) & 3) > static_cast<unsigned>(TypeForm::kArray)) in.Fail();
    d.body = flags & 1;
    d.form = static_cast<TypeForm>((flags >> 1) & 3);
    d.optional = flags & 8;
    d.overload = flags & 16;
    d.isDefault = flags & 32;
    const std::uint64_t resultLines = in.Number();
    // Tested before the field is narrowed to 16 bits, where 65536 would turn into 0.
    if (resultLines > 0xFFFF) in.Fail();
    d.resultLines = static_cast<std::uint16_t>(resultLines);
    d.branch = GetIndex(in);
  }
  o.uses.resize(GetCount(in));
  for (UsesEntry& u : o.uses) {
    u.name = in.Bytes();
    u.at = GetPos(in);
    u.length = in.Number32();
    u.inPath = in.Bytes();
    u.inAt = GetPos(in);
    u.inLength = in.Number32();
    u.scope = GetIndex(in);
  }
  o.includes.resize(GetCount(in));
  for (IncludeEntry& i : o.includes) {
    i.name = in.Bytes();
    i.at = GetPos(in);
    i.length = in.Number32();
    i.scope = GetIndex(in);
  }
  o.withs.resize(GetCount(in));
  for (WithStatement& w : o.withs) {
    w.parent = GetIndex(in);
    w.items = in.Number32();
    w.known = in.Number32();
  }
  o.branches.resize(GetCount(in));
  for (CondBranch& b : o.branches) {
    b.parent = GetIndex(in);
    b.group = in.Number32();
    b.from = GetPos(in);
    b.to = GetPos(in);
  }
  o.directives.resize(GetCount(in));
  for (CondDirective& d : o.directives) {
    d.kind = GetEnum(in, DirectiveKind::kInclude);
    d.index = GetIndex(in);
    d.text = in.Bytes();
  }
  o.modes.resize(GetCount(in));
  for (ModeDirective& m : o.modes) {
    m.at = GetPos(in);
    m.mode = GetEnum(in, PascalMode::kMacpas);
  }
  o.lines = in.Number32();
  o.mode = in.Bytes();
  // What the index follows must stay inside the outline.
  const auto inside = [](std::uint32_t index, std::size_t size) { return index == kNoIndex || index < size; };
  // These checks wait until the lists are complete, because references point forward too: a
  // scope's owner is a declaration, and those are read after the scopes. Parents, owners, members
  // and branches may be kNoIndex; the scope of a declaration, uses entry or include may not, so
  // there has to be at least one scope.
  if (o.scopes.empty()) in.Fail();
  for (const Scope& s : o.scopes) {
    if (!inside(s.parent, o.scopes.size()) || !inside(s.owner, o.declarations.size())) in.Fail();
  }
  for (const Declaration& d : o.declarations) {
    if (d.scope >= o.scopes.size() || !inside(d.members, o.scopes.size()) || !inside(d.branch, o.branches.size())) {
      in.Fail();
    }
  }
  for (const UsesEntry& u : o.uses) {
    if (u.scope >= o.scopes.size()) in.Fail();
  }
  for (const IncludeEntry& i : o.includes) {
    if (i.scope >= o.scopes.size()) in.Fail();
  }
  for (const WithStatement& w : o.withs) {
    if (!inside(w.parent, o.withs.size())) in.Fail();
  }
  for (const CondBranch& b : o.branches) {
    if (!inside(b.parent, o.branches.size())) in.Fail();
  }
  if (!in.ok()) o = Outline();
  return in.ok();
}

std::uint64_t OutlineShapeHash(const Outline& outline) {
  Outline o = outline;
  // Pointers into the copy's lists, so none of these lists may grow or shrink until the ranks are
  // written.
  std::vector<SourcePos*> places;
  for (Declaration& d : o.declarations) places.push_back(&d.at);
  for (UsesEntry& u : o.uses) {
    places.push_back(&u.at);
    places.push_back(&u.inAt);
  }
  for (IncludeEntry& i : o.includes) places.push_back(&i.at);
  for (CondBranch& b : o.branches) {
    places.push_back(&b.from);
    places.push_back(&b.to);
  }
  for (ModeDirective& m : o.modes) places.push_back(&m.at);
  std::vector<SourcePos> order;
  order.reserve(places.size());
  for (const SourcePos* p : places) order.push_back(*p);
  std::sort(order.begin(), order.end());
  // Equal positions must share one rank, so duplicates go before ranks are counted.
  order.erase(std::unique(order.begin(), order.end()), order.end());
  for (SourcePos* p : places) {
    *p = {static_cast<std::uint32_t>(std::lower_bound(order.begin(), order.end(), *p) - order.begin()), 0};
  }
  // The number of lines changes with any added line, which this hash is meant to overlook.
  o.lines = 0;
  return OutlineHash(o);
}

// Equals BytesHash of what PutOutline writes, so it can be compared with the hash of an outline
// file's bytes. The buffer keeps its memory from call to call, and each thread has its own, so
// threads can call this at the same time.
std::uint64_t OutlineHash(const Outline& outline) {
  thread_local std::string out;
  out.clear();
  PutOutline(out, outline);
  return BytesHash(out);
}

namespace {

// Both arrays are indexed by the value of FactsPart, so their order must follow that enumeration.
constexpr std::string_view kFactsMagic[] = {"velltext page uses 3\n", "velltext page lines 3\n",
                                            "velltext page words 3\n"};
constexpr std::string_view kFactsExtension[] = {".facts", ".lines", ".words"};

}  // namespace

// Writes one part of a page's facts, so that each can be stored and read without the others. The
// file number follows the magic, and ReadFacts refuses bytes that were made for another number.
std::string FactsBytes(FactsPart part, std::uint32_t file, const PageFacts& facts) {
  std::string out(kFactsMagic[static_cast<unsigned>(part)]);
  PutVarint(out, file);
  switch (part) {
    case FactsPart::kUses:
      PutVarint(out, facts.identifierLinks);
      PutVarint(out, facts.chunkBytes);
      PutVarint(out, facts.uses.size());
      // The record's own file is left out, as it is the number written above; ReadFacts fills it
      // in again.
      for (const UseRecord& use : facts.uses) {
        PutVarint(out, use.target.file);
        PutVarint(out, use.target.decl);
        PutVarint(out, use.line);
      }
      PutVarint(out, facts.candidates.size());
      for (const CandidateSet& set : facts.candidates) {
        PutBytes(out, set.name);
        PutVarint(out, set.candidates.size());
        for (const DeclRef c : set.candidates) {
          PutVarint(out, c.file);
          PutVarint(out, c.decl);
        }
      }
      PutVarint(out, facts.linkedFiles.size());
      for (const std::uint32_t linked : facts.linkedFiles) PutVarint(out, linked);
      break;
    case FactsPart::kLines:
      facts.useLines.Save(out);
      facts.cards.Save(out);
      break;
    case FactsPart::kWords:
      PutBytes(out, facts.words);
      break;
  }
  return out;
}

// Reads one part and leaves the fields of the others in facts alone. declarations holds the number
// of declarations of each file, against which references are checked. The hash of the bytes is not
// looked at here, and after false the fields of this part may be half filled.
bool ReadFacts(FactsPart part, std::string_view bytes, std::uint32_t file,
               const std::vector<std::uint32_t>& declarations, PageFacts& facts) {
  const std::string_view magic = kFactsMagic[static_cast<unsigned>(part)];
  if (!bytes.starts_with(magic)) return false;
  ByteReader in(bytes.substr(magic.size()));
  auto declRef = [&] {
    // The braces matter: they fix the order of the two reads, file first, which parentheses would
    // not. With declarations of {3, 5}, file 1 with decl 4 passes, while file 1 with decl 5 or
    // file 2 with decl 0 fails.
    DeclRef ref{in.Number32(), in.Number32()};
    if (ref.file >= declarations.size() || ref.decl >= declarations[ref.file]) in.Fail();
    return ref;
  };
  if (in.Number() != file) return false;
  switch (part) {
    case FactsPart::kUses: {
      facts.identifierLinks = in.Number();
      facts.chunkBytes = in.Number();
      facts.uses.clear();
      const std::uint64_t uses = in.Number();
      // The count is not used to set memory aside. A count that is too large ends the loop at the
      // first read that fails.
      for (std::uint64_t k = 0; k < uses && in.ok(); ++k) {
        UseRecord use;
        use.target = declRef();
        use.file = file;
        use.line = in.Number32();
        facts.uses.push_back(use);
      }
      facts.candidates.clear();
      const std::uint64_t sets = in.Number();
      for (std::uint64_t k = 0; k < sets && in.ok(); ++k) {
        CandidateSet set;
        set.name = in.Bytes();
        const std::uint64_t count = in.Number();
        for (std::uint64_t c = 0; c < count && in.ok(); ++c) set.candidates.push_back(declRef());
        facts.candidates.push_back(std::move(set));
      }
      facts.linkedFiles.clear();
      const std::uint64_t linked = GetCount(in);
      for (std::uint64_t k = 0; k < linked && in.ok(); ++k) {
        facts.linkedFiles.push_back(in.Number32());
        if (facts.linkedFiles.back() >= declarations.size()) in.Fail();
      }
      break;
    }
    case FactsPart::kLines:
      if (!facts.useLines.Load(in) || !facts.cards.Load(in)) return false;
      // Cards belong to this page's own file, so their declarations are checked against its count
      // alone.
      for (std::size_t k = 0; k < facts.cards.size(); ++k) {
        if (file >= declarations.size() || facts.cards[k].decl >= declarations[file]) return false;
      }
      break;
    case FactsPart::kWords:
      facts.words = in.Bytes();
      break;
  }
  // Bytes left over mean that the writer and this reader disagree, so they count as failure too.
  return in.done();
}

// File 69 is in folder 69 % 64 = 5, as "5/69" with the extension of the part. WriteStore reads the
// number back out of the name, so the two must keep to the same form.
std::string FactsPath(const std::string& top, std::uint32_t file, FactsPart part) {
  return StorePath(top, std::to_string(file % kStoreShards) + "/" + std::to_string(file) +
                            std::string(kFactsExtension[static_cast<unsigned>(part)]));
}

std::string OutlinePath(const std::string& top, std::uint32_t file) {
  return StorePath(top, std::to_string(file % kStoreShards) + "/" + std::to_string(file) + ".outline");
}

// The outline of a source's first reading. WriteStore removes it where firstReadAlike is set, so
// look at that flag before expecting the file.
std::string FirstOutlinePath(const std::string& top, std::uint32_t file) {
  return StorePath(top, std::to_string(file % kStoreShards) + "/" + std::to_string(file) + ".first");
}

namespace {

// The hash is compared before anything is parsed, so a missing, cut or outdated file gives false
// and leaves outline untouched; a parse that fails leaves it empty.
bool ReadOutlineFile(const std::string& path, std::uint64_t hash, Outline& outline) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes) || BytesHash(bytes) != hash) return false;
  ByteReader in(bytes);
  return GetOutline(in, outline) && in.done();
}

}  // namespace

bool ReadStoredOutline(const std::string& top, std::uint32_t file, std::uint64_t hash, Outline& outline) {
  return ReadOutlineFile(OutlinePath(top, file), hash, outline);
}

bool ReadStoredFirstOutline(const std::string& top, std::uint32_t file, std::uint64_t hash, Outline& outline) {
  return ReadOutlineFile(FirstOutlinePath(top, file), hash, outline);
}

// Reads up to the end of the file, whatever size was reported: the size just reserves memory, so a
// file that grows meanwhile is still read on. After false, bytes may hold a part of the file.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  const int fd = os::OpenRegularToRead(path);
  if (fd < 0) return false;
  os::FileStatus status;
  bool ok = os::StatusOf(fd, status) == 0;
  if (ok && status.size > 0) bytes.reserve(static_cast<std::size_t>(status.size));
  char buffer[1 << 16];
  while (ok) {
    const std::int64_t got = os::Read(fd, buffer, sizeof buffer);
    // A read broken off by a signal has not failed and is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  os::Close(fd);
  return ok;
}

// Gives nullopt for an index that is missing, of another format, damaged or followed by extra
// bytes, so the caller sees either a complete store or none.
std::optional<SiteStore> ReadStore(const std::string& top) {
  std::string bytes;
  if (!ReadWholeFile(StorePath(top, kIndexName), bytes) || !bytes.starts_with(kIndexMagic) || bytes.size() < 8 + kIndexMagic.size()) {
    return std::nullopt;
  }
  // The index ends in the hash of what comes before it.
  std::uint64_t check = 0;
  // The size test above makes room for these 8 bytes behind the magic: with its 22 characters, an
  // index has at least 30. They are copied as they lie in memory, just as WriteStore appended
  // them.
  std::memcpy(&check, bytes.data() + bytes.size() - 8, 8);
  const std::string_view body = std::string_view(bytes).substr(0, bytes.size() - 8);
  if (BytesHash(body) != check) return std::nullopt;
  ByteReader in(body.substr(kIndexMagic.size()));
  SiteStore store;
  store.key = in.Bytes();
  store.textShards = in.Number32();
  const std::uint64_t count = in.Number();
  for (std::uint64_t k = 0; k < count && in.ok(); ++k) {
    StoredSource s;
    s.source = in.Bytes();
    s.path = in.Bytes();
    s.size = in.Number();
    // The time is signed but stored as unsigned; casting there and back keeps times before 1970 as
    // well.
    s.modified = static_cast<std::int64_t>(in.Number());
    s.inode = in.Number();
    s.device = in.Number();
    s.mode = static_cast<PascalMode>(in.Number32());
    const std::uint64_t switches = in.Number();
    for (std::uint64_t w = 0; w < switches && in.ok(); ++w) {
      ModeSwitch sw;
      sw.line = in.Number32();
      sw.mode = static_cast<PascalMode>(in.Number32());
      s.modeSwitches.push_back(sw);
    }
    s.firstMode = static_cast<PascalMode>(in.Number32());
    s.firstReadAlike = in.Number() != 0;
    s.outlineHash = in.Number();
    s.firstHash = in.Number();
    for (std::uint64_t& hash : s.factsHashes) hash = in.Number();
    store.sources.push_back(std::move(s));
  }
  const std::uint64_t files = in.Number();
  for (std::uint64_t k = 0; k < files && in.ok(); ++k) {
    SearchFileNote note;
    note.path = in.Bytes();
    note.jsonHash = in.Number();
    note.bytes = in.Number();
    // Paths must rise strictly, so an unsorted or repeated one makes the whole index unreadable.
    // WriteStore does not sort them: whoever fills searchFiles has to.
    if (k > 0 && !(store.searchFiles.back().path < note.path)) in.Fail();
    store.searchFiles.push_back(std::move(note));
  }
  store.declarationTier = in.Number();
  store.declarationRows.key = in.Number();
  store.declarationRows.rows = in.Number();
  store.declarationRows.hash = in.Number();
  if (!in.done()) return std::nullopt;
  return store;
}

// Writes the index after removing files that no longer belong to the store. The position of a
// source in store.sources must be the number its files are named by, since that decides which of
// them stay. The error returned is that of writing the index; trouble with listing or removing is
// not reported.
std::error_code WriteStore(const std::string& top, const SiteStore& store) {
  std::string out(kIndexMagic);
  PutBytes(out, store.key);
  PutVarint(out, store.textShards);
  PutVarint(out, store.sources.size());
  for (const StoredSource& s : store.sources) {
    PutBytes(out, s.source);
    PutBytes(out, s.path);
    PutVarint(out, s.size);
    PutVarint(out, static_cast<std::uint64_t>(s.modified));
    PutVarint(out, s.inode);
    PutVarint(out, s.device);
    PutVarint(out, static_cast<unsigned>(s.mode));
    PutVarint(out, s.modeSwitches.size());
    for (const ModeSwitch& sw : s.modeSwitches) {
      PutVarint(out, sw.line);
      PutVarint(out, static_cast<unsigned>(sw.mode));
    }
    PutVarint(out, static_cast<unsigned>(s.firstMode));
    PutVarint(out, s.firstReadAlike ? 1 : 0);
    PutVarint(out, s.outlineHash);
    PutVarint(out, s.firstHash);
    for (const std::uint64_t hash : s.factsHashes) PutVarint(out, hash);
  }
  PutVarint(out, store.searchFiles.size());
  for (const SearchFileNote& note : store.searchFiles) {
    PutBytes(out, note.path);
    PutVarint(out, note.jsonHash);
    PutVarint(out, note.bytes);
  }
  PutVarint(out, store.declarationTier);
  PutVarint(out, store.declarationRows.key);
  PutVarint(out, store.declarationRows.rows);
  PutVarint(out, store.declarationRows.hash);
  // Taken over the magic as well, as ReadStore checks it, and so after the last field has been
  // added.
  const std::uint64_t check = BytesHash(out);
  out.append(reinterpret_cast<const char*>(&check), 8);
  // The files of sources the site no longer has go first, and the first
  // readings' outlines that are not needed.
  for (const std::string& folder : StoreFolders(top)) {
    std::vector<os::DirectoryEntry> entries;
    os::ListDirectory(folder, entries);
    for (const os::DirectoryEntry& entry : entries) {
      // "N.facts", "N.lines", "N.words", "N.outline" and "N.first"
      const std::string_view name = entry.name;
      const std::size_t dot = name.find('.');
      // Ten digits hold every 32-bit number and keep stoull below from overflowing. A name without
      // a dot gives npos, which is above 10, so "index" is passed over here.
      if (dot == 0 || dot > 10 || name.substr(0, dot).find_first_not_of("0123456789") != std::string_view::npos) {
        continue;
      }
      const std::string_view kind = name.substr(dot);
      // Other files in these folders are left alone.
      if (kind != ".facts" && kind != ".lines" && kind != ".words" && kind != ".outline" && kind != ".first") continue;
      // (A first reading's outline is kept only where it differs.)
      const std::uint64_t number = std::stoull(std::string(name.substr(0, dot)));
      // The range is tested first, as it guards the access to sources. With 70 sources, the files
      // of 0 to 69 stay and "70.lines" goes.
      if (number >= store.sources.size() || (kind == ".first" && store.sources[number].firstReadAlike)) {
        os::RemoveFile(JoinDirectory(folder, entry.name));
      }
    }
  }
  WriteResult result = WriteResult::kUnchanged;
  return WriteIfChanged(StorePath(top, kIndexName), out, result);
}

// The store's own folder first, then its 64 numbered ones. The names are made without a look at
// the disk, so a folder listed here need not exist.
std::vector<std::string> StoreFolders(const std::string& top) {
  std::vector<std::string> folders = {JoinDirectory(top, std::string(kStoreFolder))};
  for (std::uint32_t k = 0; k < kStoreShards; ++k) folders.push_back(StorePath(top, std::to_string(k)));
  return folders;
}

// Removing the index is enough, as ReadStore finds no store without it. The files of the sources
// stay until they are written anew or a later WriteStore removes them.
void ForgetStore(const std::string& top) { os::RemoveFile(StorePath(top, kIndexName)); }

}  // namespace vtx::site
