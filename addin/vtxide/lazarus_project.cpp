#include "addin/vtxide/lazarus_project.h"

#include <filesystem>
#include <system_error>

#include "engine/paths.h"
#include "engine/utf8.h"

namespace vtx::ide {
namespace {

// The text of an XML attribute value with its entity and character
// references read.
std::string Unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '&') {
      out += value[i];
      continue;
    }
    const std::size_t end = value.find(';', i);
    if (end == std::string_view::npos) {
      out += value.substr(i);
      break;
    }
    const std::string_view name = value.substr(i + 1, end - i - 1);
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.size() > 1 && name[0] == '#') {
      unsigned long code = 0;
      try {
        code = name[1] == 'x' ? std::stoul(std::string(name.substr(2)), nullptr, 16)
                              : std::stoul(std::string(name.substr(1)));
      } catch (const std::exception&) {
        code = 0xFFFD;
      }
      // As UTF-8: file names in an .lpi are.
      AppendUtf8(out, static_cast<char32_t>(code & 0x1FFFFF));
    } else {
      out += value.substr(i, end - i + 1);
    }
    i = end;
  }
  return out;
}

// The Value="..." of the first <tag .../> in xml; nullopt when there is none.
std::optional<std::string> ValueOf(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag);
  for (std::size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
    const char after = at + open.size() < xml.size() ? xml[at + open.size()] : '\0';
    if (after != ' ' && after != '/' && after != '>' && after != '\t' && after != '\r' && after != '\n') continue;
    const std::size_t close = xml.find('>', at);
    const std::string_view element = xml.substr(at, close == std::string_view::npos ? xml.size() - at : close - at);
    const std::size_t value = element.find("Value=\"");
    if (value == std::string_view::npos) return std::string();
    const std::size_t from = value + 7;
    const std::size_t to = element.find('"', from);
    return Unescaped(element.substr(from, to == std::string_view::npos ? element.size() - from : to - from));
  }
  return std::nullopt;
}

std::string Resolved(std::string path, const std::string& projectPath) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::filesystem::path resolved(path);
  if (resolved.is_relative()) resolved = std::filesystem::path(projectPath).parent_path() / resolved;
  return resolved.lexically_normal().string();
}

}  // namespace

std::vector<ProjectEntry> ParseLazarusProject(std::string_view xml, const std::string& projectPath) {
  if (xml.find("<CONFIG") == std::string_view::npos || xml.find("<ProjectOptions") == std::string_view::npos) {
    throw ProjectError(projectPath + ": not a Lazarus project (no <CONFIG> with <ProjectOptions>)");
  }
  const std::size_t unitsAt = xml.find("<Units");
  const std::size_t unitsEnd = xml.find("</Units>", unitsAt == std::string_view::npos ? 0 : unitsAt);
  if (unitsAt == std::string_view::npos || unitsEnd == std::string_view::npos) {
    throw ProjectError(projectPath + ": a Lazarus project without <Units>");
  }
  const std::string_view units = xml.substr(unitsAt, unitsEnd - unitsAt);
  std::vector<ProjectEntry> entries;
  // Each unit is <Unit> ... </Unit> (Lazarus 2.2 and later) or <Unit0> ...
  // </Unit0>, <Unit1> ... (older files).
  for (std::size_t at = units.find("<Unit", 1); at != std::string_view::npos; at = units.find("<Unit", at + 1)) {
    std::size_t nameEnd = at + 5;
    while (nameEnd < units.size() && units[nameEnd] >= '0' && units[nameEnd] <= '9') ++nameEnd;
    if (nameEnd >= units.size() || (units[nameEnd] != '>' && units[nameEnd] != ' ')) continue;
    const std::string closing = "</" + std::string(units.substr(at + 1, nameEnd - at - 1)) + ">";
    const std::size_t end = units.find(closing, nameEnd);
    if (end == std::string_view::npos) break;
    const std::string_view unit = units.substr(nameEnd, end - nameEnd);
    at = end;
    const std::optional<std::string> file = ValueOf(unit, "Filename");
    const std::optional<std::string> part = ValueOf(unit, "IsPartOfProject");
    if (!file || file->empty() || !part || AsciiLower(*part) != "true") continue;
    ProjectEntry entry;
    entry.fileName = Resolved(*file, projectPath);
    const std::optional<std::string> unitName = ValueOf(unit, "UnitName");
    entry.unitName = unitName && !unitName->empty() ? *unitName
                                                   : std::filesystem::path(entry.fileName).stem().string();
    if (const std::optional<std::string> form = ValueOf(unit, "ComponentName")) entry.formName = *form;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> LazarusSearchPaths(std::string_view xml, const std::string& projectPath) {
  std::vector<std::string> folders;
  const std::optional<std::string> value = ValueOf(xml, "OtherUnitFiles");
  if (!value) return folders;
  std::string_view rest = *value;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view part = rest.substr(0, semicolon);
    // $(...) macros name folders only the Lazarus IDE knows.
    if (!part.empty() && part.find("$(") == std::string_view::npos) folders.push_back(Resolved(std::string(part), projectPath));
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
  }
  return folders;
}

std::optional<std::string> FindUnitFile(std::string_view name, const std::vector<std::string>& folders) {
  const std::string wanted = AsciiLower(name);
  for (const std::string& folder : folders) {
    for (const char* extension : {".pas", ".pp", ".p"}) {
      std::error_code ec;
      for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        const std::string file = item.path().filename().string();
        if (AsciiLower(file) == wanted + extension && item.is_regular_file(ec)) return item.path().string();
      }
    }
  }
  return std::nullopt;
}

}  // namespace vtx::ide
