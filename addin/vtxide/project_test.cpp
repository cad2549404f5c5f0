// The project reader on a table of small projects and of broken ones.
#include "addin/vtxide/project.h"

#include <cstdio>

#include "addin/vtxide/lazarus_project.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vtx::ide {

// How a failed comparison shows an entry.
void PrintTo(const ProjectEntry& e, std::ostream* out) {
  *out << "{" << e.fileName << ", " << e.unitName << ", " << e.formName << "}";
}

namespace {

struct Case {
  const char* name;
  std::string source;
  std::vector<ProjectEntry> entries;  // after the project's own entry
  std::string projectName = "P";
};

TEST(ProjectParser, ReadsTheUnitsOfSmallProjects) {
  const std::string kProject = "/proj/app/P.dpr";
  const Case cases[] = {
      {"no uses clause", "program P;\nbegin\nend.\n", {}},
      {"entries with and without paths and forms",
       "program P;\n\nuses\n  Forms,\n  Main in 'Main.pas' {MainForm},\n  Util in 'lib\\Util.pas',\n"
       "  Data in '../data/Data.pas' {DataModule1: TDataModule};\n\n{$R *.RES}\nbegin end.\n",
       {{"/proj/app/Main.pas", "Main", "MainForm"},
        {"/proj/app/lib/Util.pas", "Util", ""},
        {"/proj/data/Data.pas", "Data", "DataModule1"}}},
      {"comments that look like entries",
       "{ uses Fake in 'fake.pas'; }\nprogram (* a *) P // uses X in 'x.pas';\n;\n"
       "uses { Y in 'y.pas', } A in 'a.pas' (* {Form} *), // B in 'b.pas',\n  C in 'c.pas';\n",
       {{"/proj/app/a.pas", "A", ""}, {"/proj/app/c.pas", "C", ""}}},
      {"quotes and character codes in paths",
       "program P; uses A in 'it''s.pas', B in 'b'#95'x.pas', C in '{c}.pas' {CForm};",
       {{"/proj/app/it's.pas", "A", ""}, {"/proj/app/b_x.pas", "B", ""}, {"/proj/app/{c}.pas", "C", "CForm"}}},
      {"keywords in any case, parameters, dotted names",
       "PROGRAM My.App(Input, Output);\nUSES Vcl.Forms, Shapes.Core IN '/abs/Core.pas';\n",
       {{"/abs/Core.pas", "Shapes.Core", ""}},
       "My.App"},
      {"library", "library Lib;\nuses\n  ShareMem, Exported in 'Exported.pas';\nexports Foo;\nbegin end.",
       {{"/proj/app/Exported.pas", "Exported", ""}},
       "Lib"},
      {"package skips requires and reads contains",
       "package Pkg;\n{$R *.res}\nrequires\n  rtl,\n  vcl;\ncontains\n  One in 'One.pas',\n  Two in 'sub\\Two.pas';\nend.\n",
       {{"/proj/app/One.pas", "One", ""}, {"/proj/app/sub/Two.pas", "Two", ""}},
       "Pkg"},
      {"free pascal program with directives",
       "program P;\n\n{$mode objfpc}{$H+}\n\nuses\n  {$IFDEF UNIX}cthreads,{$ENDIF}\n  Classes, unit1 in 'unit1.pas' {$R x};\n",
       {{"/proj/app/unit1.pas", "unit1", ""}}},
      {"a UTF-8 byte order mark before the header",
       "\xEF\xBB\xBFprogram P;\r\nuses A in 'a.pas';\r\n",
       {{"/proj/app/a.pas", "A", ""}}},
      {"hexadecimal character codes in paths",
       "program P; uses A in 'a'#$5F'x.pas', B in #$62'.pas';",
       {{"/proj/app/a_x.pas", "A", ""}, {"/proj/app/b.pas", "B", ""}}},
      {"duplicates stay and CR line ends", "program P;\ruses A in 'a.pas',\r A in 'a.pas';\r",
       {{"/proj/app/a.pas", "A", ""}, {"/proj/app/a.pas", "A", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ProjectEntry> expected{{kProject, c.projectName, ""}};
    expected.insert(expected.end(), c.entries.begin(), c.entries.end());
    std::vector<ProjectEntry> got;
    ASSERT_NO_THROW(got = ParseProject(c.source, kProject));
    EXPECT_EQ(got, expected);
  }
}

TEST(ProjectParser, RejectsWhatIsNotAProjectWithAClearMessage) {
  struct Bad {
    std::string source;
    std::string message;
  };
  const Bad cases[] = {
      {"", "P.dpr:1: expected 'program', 'library' or 'package', found the end of the file"},
      {"unit U;\ninterface\n", "P.dpr:1: expected 'program', 'library' or 'package', found 'unit'"},
      {"program ;", "P.dpr:1: expected the project's name, found ';'"},
      // "&" names only the word right after it.
      {"program & ;", "P.dpr:1: expected the project's name, found '&'"},
      {"program P; uses A.& in 'a.pas';", "P.dpr:1: expected ',' or ';', found '.'"},
      {"program P uses A;", "P.dpr:1: expected ';' after the project's name, found 'uses'"},
      {"program P;\n\nuses A in B;", "P.dpr:3: expected the unit's file name in quotes, found 'B'"},
      {"program P; uses A in 'a.pas'", "P.dpr:1: expected ',' or ';', found the end of the file"},
      {"program P; uses A in 'a.pas' B;", "P.dpr:1: expected ',' or ';', found 'B'"},
      {"program P;\n{ never closed\nuses", "P.dpr:2: comment '{' is not closed"},
      {"program P; (* never closed", "P.dpr:1: comment '(*' is not closed"},
      {"program P;\nuses A in 'a.pas\n;", "P.dpr:2: string is not closed"},
      {"program P(Input;", "P.dpr:1: expected ')', found the end of the file"},
      {"program P; uses A in 'a'#$;", "P.dpr:1: '#' without a character code"},
      {"program P; uses A in #$100;", "P.dpr:1: character code above 255"},
      {"package K; requires ; contains", "P.dpr:1: expected a package name, found ';'"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.source);
    try {
      ParseProject(c.source, "/proj/P.dpr");
      ADD_FAILURE() << "no error";
    } catch (const ProjectError& error) {
      EXPECT_EQ(error.what(), "/proj/" + c.message);
    }
  }
}

TEST(ProjectParser, ReadProjectRefusesWhatIsNotAProjectFileWithoutWaiting) {
  const auto dir = std::filesystem::temp_directory_path() / ("vtxide-refuse-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "Fifo.dpr").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "Zero.dpr");
  {
    std::ofstream sparse(dir / "Huge.dpr", std::ios::binary);
  }
  std::filesystem::resize_file(dir / "Huge.dpr", kMaxProjectSize + 1);
  {
    std::ofstream nul(dir / "Nul.dpr", std::ios::binary);
    nul << "program P;\nuses A in 'a'#0'b.pas';\nbegin end.";
  }
  struct Case {
    std::string file;
    std::string message;
  };
  const std::string base = dir.string() + "/";
  const Case cases[] = {
      {"Fifo.dpr", "cannot open '" + base + "Fifo.dpr': not a regular file"},
      {"Zero.dpr", "cannot open '" + base + "Zero.dpr': not a regular file"},
      {"Huge.dpr", "cannot open '" + base + "Huge.dpr': larger than 64 MiB, too large for a project file"},
      {"Nul.dpr", base + "Nul.dpr:2: the unit's file name holds a NUL"},
  };
  for (const Case& c : cases) {
    try {
      ReadProject(base + c.file);
      ADD_FAILURE() << c.file << ": no error";
    } catch (const ProjectError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ProjectParser, ReadProjectResolvesAgainstTheFilesDirectory) {
  char pattern[] = "/tmp/vtx-project-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  std::ofstream(dir / "Demo.dpr") << "program Demo;\r\nuses\r\n  Main in 'Main.pas' {Form1};\r\nbegin\r\nend.\r\n";
  const auto entries = ReadProject((dir / "Demo.dpr").string());
  const std::vector<ProjectEntry> expected{{(dir / "Demo.dpr").string(), "Demo", ""},
                                           {(dir / "Main.pas").string(), "Main", "Form1"}};
  EXPECT_EQ(entries, expected);

  try {
    ReadProject((dir / "Gone.dpr").string());
    ADD_FAILURE() << "no error";
  } catch (const ProjectError& error) {
    EXPECT_EQ(error.what(), "cannot open '" + (dir / "Gone.dpr").string() + "': No such file or directory");
  }
  EXPECT_THROW(ReadProject(dir.string()), ProjectError);
  std::filesystem::remove_all(dir);
}

const char kLazarusProject[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<CONFIG>
  <ProjectOptions>
    <Version Value="12"/>
    <Units>
      <Unit>
        <Filename Value="addrbook.lpr"/>
        <IsPartOfProject Value="True"/>
      </Unit>
      <Unit>
        <Filename Value="src/unit1.pas"/>
        <IsPartOfProject Value="True"/>
        <ComponentName Value="Form1"/>
        <HasResources Value="True"/>
        <UnitName Value="Unit1"/>
      </Unit>
      <Unit>
        <Filename Value="notes.pas"/>
        <IsPartOfProject Value="False"/>
      </Unit>
      <Unit>
        <Filename Value="tom &amp; jerry\caf&#xe9;.pas"/>
        <IsPartOfProject Value="True"/>
      </Unit>
    </Units>
  </ProjectOptions>
  <CompilerOptions>
    <SearchPaths>
      <OtherUnitFiles Value="src;common;$(LazarusDir)/lcl;..\shared"/>
    </SearchPaths>
  </CompilerOptions>
</CONFIG>
)";

// The units a Lazarus project holds, as its IDE lists them: those marked
// part of the project, with their unit and form names, paths relative to
// the .lpi; in the older form of the file (<Unit0>, <Unit1>) too.
TEST(LazarusProject, ListsTheUnitsThatArePartOfTheProject) {
  const std::vector<ProjectEntry> expected{{"/p/app/addrbook.lpr", "addrbook", ""},
                                           {"/p/app/src/unit1.pas", "Unit1", "Form1"},
                                           {"/p/app/tom & jerry/caf\xc3\xa9.pas", "caf\xc3\xa9", ""}};
  EXPECT_EQ(ParseLazarusProject(kLazarusProject, "/p/app/addrbook.lpi"), expected);
  std::string old = kLazarusProject;
  for (const auto& [from, to] : {std::pair{"<Unit>", "<Unit0>"}, {"</Unit>", "</Unit0>"}}) {
    for (std::size_t at = old.find(from), n = 0; at != std::string::npos; at = old.find(from, at + 1), ++n) {
      const std::string numbered = std::string(to).replace(std::string(to).find('0'), 1, std::to_string(n));
      old.replace(at, std::string(from).size(), numbered);
    }
  }
  EXPECT_NE(old.find("<Unit3>"), std::string::npos);
  EXPECT_EQ(ParseLazarusProject(old, "/p/app/addrbook.lpi"), expected);
  EXPECT_EQ(LazarusSearchPaths(kLazarusProject, "/p/app/addrbook.lpi"),
            (std::vector<std::string>{"/p/app/src", "/p/app/common", "/p/shared"}));
  for (const std::string& wrong : {std::string("program P;\nbegin\nend.\n"), std::string("<CONFIG><ProjectOptions/></CONFIG>")}) {
    EXPECT_THROW(ParseLazarusProject(wrong, "/p/app/x.lpi"), ProjectError) << wrong;
  }
}

// A program whose uses entries have no "in 'path'" (the usual Lazarus
// form) lists the units found in its folder and its .lpi's search folders,
// letter case aside; the others (the LCL's) are left out. vtxide
// --list-units prints what an add-in gets.
TEST(LazarusProject, UnitsWithoutAPathAreFoundWhereTheCompilerLooks) {
  char pattern[] = "/tmp/vtx-lazarus-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  std::filesystem::create_directories(dir / "app/src");
  std::filesystem::create_directories(dir / "app/common");
  std::filesystem::create_directories(dir / "shared");
  std::ofstream(dir / "app/addrbook.lpr") << "program addrbook;\n{$mode objfpc}\nuses\n  Interfaces, Forms, Unit1,"
                                              " Helpers, Shared, Missing;\nbegin\nend.\n";
  std::ofstream(dir / "app/addrbook.lpi") << kLazarusProject;
  std::ofstream(dir / "app/src/unit1.pas") << "unit Unit1;\ninterface\nimplementation\nend.\n";
  std::ofstream(dir / "app/common/HELPERS.PP") << "unit Helpers;\ninterface\nimplementation\nend.\n";
  std::ofstream(dir / "shared/shared.pas") << "unit Shared;\ninterface\nimplementation\nend.\n";
  const std::vector<ProjectEntry> expected{{(dir / "app/addrbook.lpr").string(), "addrbook", ""},
                                           {(dir / "app/src/unit1.pas").string(), "Unit1", ""},
                                           {(dir / "app/common/HELPERS.PP").string(), "Helpers", ""},
                                           {(dir / "shared/shared.pas").string(), "Shared", ""}};
  EXPECT_EQ(ReadProject((dir / "app/addrbook.lpr").string()), expected);

  const auto listed = [&](const std::string& project, int& status) {
    FILE* pipe = ::popen(("'" VTXIDE_PROGRAM "' --list-units '" + project + "' 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t got; pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    status = pipe ? ::pclose(pipe) : -1;
    return out;
  };
  int status = -1;
  EXPECT_EQ(listed((dir / "app/addrbook.lpi").string(), status),
            (dir / "app/addrbook.lpr").string() + "\n" + (dir / "app/src/unit1.pas").string() + "\n" +
                (dir / "app/tom & jerry/caf\xc3\xa9.pas").string() + "\n");
  EXPECT_EQ(status, 0);
  std::string lines;
  for (const ProjectEntry& entry : expected) lines += entry.fileName + "\n";
  EXPECT_EQ(listed((dir / "app/addrbook.lpr").string(), status), lines);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listed((dir / "app/gone.lpi").string(), status),
            "vtxide: cannot open '" + (dir / "app/gone.lpi").string() + "': No such file or directory\n");
  EXPECT_NE(status, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vtx::ide
