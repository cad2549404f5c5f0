// vtxide: a stand-in IDE that loads add-in modules and offers their experts
// in a Tools menu.
//
//   vtxide [--expert MODULE]... [PROJECT]
//   vtxide --list-experts MODULE...
//   vtxide --list-units PROJECT
#include <QApplication>
#include <QFile>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "addin/vtxide/expert_host.h"
#include "addin/vtxide/main_window.h"
#include "addin/vtxide/project.h"
#include "addin/vtxide/tool_services.h"
#include "engine/settings.h"

namespace {

constexpr const char* kUsage =
    "usage: vtxide [--expert MODULE]... [PROJECT]\n"
    "       vtxide --list-experts MODULE...\n"
    "       vtxide --list-units PROJECT\n";

int Fail(const std::string& message) {
  std::cerr << "vtxide: " << message << '\n';
  return 1;
}

// Prints each registered expert's identity; opens no window and needs no
// display.
int ListExperts(const std::vector<std::string>& modules) {
  vtx::ide::IdeToolServices services([](const std::string& message) {
    std::cerr << "vtxide: " << message << '\n';
  });
  vtx::ide::ExpertHost host(services);
  bool first = true;
  for (const std::string& module : modules) {
    try {
      for (vtx::addin::TIExpert* expert : host.Load(module)) {
        if (!first) std::cout << '\n';
        first = false;
        std::cout << vtx::ide::DescribeExpert(*expert);
      }
    } catch (const vtx::ide::HostError& error) {
      return Fail(error.what());
    }
  }
  std::cout.flush();
  return std::cout ? 0 : Fail("cannot write the list");
}

// Prints the files of a project's units as an add-in gets them, one a line;
// opens no window and needs no display.
int ListUnits(const std::string& project) {
  try {
    for (const vtx::ide::ProjectEntry& entry : vtx::ide::ReadProject(project)) std::cout << entry.fileName << '\n';
  } catch (const vtx::ide::ProjectError& error) {
    return Fail(error.what());
  }
  std::cout.flush();
  return std::cout ? 0 : Fail("cannot write the list");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> modules;
  std::string project;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--list-experts") {
      list = true;
    } else if (arg == "--list-units") {
      if (i + 2 != argc) {
        std::cerr << kUsage;
        return 2;
      }
      return ListUnits(argv[i + 1]);
    } else if (arg == "--expert") {
      if (++i == argc) {
        std::cerr << "vtxide: --expert needs a module\n" << kUsage;
        return 2;
      }
      modules.emplace_back(argv[i]);
    } else if (list) {
      modules.push_back(arg);
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << "vtxide: unknown option '" << arg << "'\n" << kUsage;
      return 2;
    } else if (project.empty()) {
      project = arg;
    } else {
      std::cerr << "vtxide: only one project can be open\n" << kUsage;
      return 2;
    }
  }
  if (list) {
    if (modules.empty() || !project.empty()) {
      std::cerr << kUsage;
      return 2;
    }
    return ListExperts(modules);
  }

  // Installed, the IDE offers Velltext's own expert unless told which to
  // load; from a build folder there is none to find, and none is loaded.
  if (modules.empty()) {
    const std::filesystem::path installed = std::filesystem::path(vtx::kModuleDirectory) / "VTXEXPRT.so";
    std::error_code ec;
    if (std::filesystem::is_regular_file(installed, ec)) modules.push_back(installed.string());
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("vtxide"));
  vtx::ide::IdeWindow window;
  for (const std::string& module : modules) {
    try {
      window.LoadExpertModule(module);
    } catch (const vtx::ide::HostError& error) {
      return Fail(error.what());
    }
  }
  if (!project.empty() && !window.OpenProject(QFile::decodeName(project.c_str()))) return 1;
  window.show();
  return QApplication::exec();
}
