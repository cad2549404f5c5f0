/*
 * Frames highlighted source lines as an HTML page, holding one line at a time. Each line goes from
 * the source through the highlighter to the sink, in order, since the highlighter's modes carry
 * over between lines. The head leaves PRE and TT open and the foot closes them, so a caller that
 * uses the two directly needs both.
 */
#include "engine/page.h"

#include "engine/highlighter.h"
#include "engine/paths.h"
#include "engine/settings.h"

namespace vtx {

void WritePageHead(LineSink& sink, std::string_view title, const PageOptions& options) {
  std::string line;
  sink.WriteLine("<HTML>");
  sink.WriteLine("<HEAD>");
  line = "   <TITLE>Pascal source file: ";
  line += HtmlEscapeName(AsciiLower(title));
  line += "</TITLE>";
  sink.WriteLine(line);
  sink.WriteLine("   <META NAME=\"GENERATOR\" CONTENT=\"Velltext/2.2  [MENVO]\">");
  sink.WriteLine("</HEAD>");
  sink.WriteLine("");
  sink.WriteLine("<BODY BGCOLOR=\"#FFFFFF\">");
  if (options.header) {
    sink.WriteLine("<BR>");
    line = "<H1>Pascal source: ";
    // The case changes before escaping, so it cannot touch the entities that escaping adds.
    line += HtmlEscapeName(AsciiUpper(title));
    line += "</H1>";
    sink.WriteLine(line);
  }
  sink.WriteLine("<PRE><TT>");
}

void WritePageFoot(LineSink& sink, const PageOptions& options) {
  sink.WriteLine("</TT></PRE>");
  if (options.footer) {
    sink.WriteLine("<HR><I><FONT SIZE=\"-1\">");
    sink.WriteLine("Converted to HTML by VELLTEXT, the Pascal source highlighter from ");
    std::string line = "<A HREF=";
    line += kMakerUrl;
    line += ">MENVO</A>.";
    sink.WriteLine(line);
    sink.WriteLine("</FONT></I><BR>");
  }
  sink.WriteLine("</BODY>");
  sink.WriteLine("</HTML>");
}

bool WritePage(Highlighter& highlighter, LineSource& source, LineSink& sink,
               std::string_view title, bool& stop, const PageOptions& options,
               LineObserver* observer) {
  // Each page starts from cleared modes, so that a page never depends on
  // what was converted before it.
  highlighter.Reset();
  WritePageHead(sink, title, options);

  PartSink* const parts = sink.parts();
  std::string_view line;
  std::string html;
  for (std::int64_t index = 0; source.ReadLine(line); ++index) {
    html.clear();
    highlighter.AppendLine(line, html, parts);
    sink.WriteLine(html);
    if (observer) observer->OnLine(index, line, html, stop);
    // Tested only after a line is written: if stop is set on entry, the head and one line still go
    // out, while an empty source gives head and foot and returns true.
    if (stop) return false;
  }
  WritePageFoot(sink, options);
  return true;
}

}  // namespace vtx
