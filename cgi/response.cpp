#include "cgi/response.h"

#include <string>

#include "engine/paths.h"
#include "engine/settings.h"
#include "engine/text_file.h"

namespace vtx::cgi {
namespace {

void WriteHomePageLink(TextOutput& response, std::string_view linkEnd) {
  std::string line = "<A HREF=\"";
  line += kHomePageUrl;
  line += linkEnd;
  response.WriteLine(line);
}

}  // namespace

void WriteResponseHeader(TextOutput& response) {
  response.WriteLine("HTTP/1.0 200 OK");
  response.WriteLine("SERVER: MENVO Intranet Webserver 1.0");
  response.WriteLine("CONTENT-TYPE: TEXT/HTML");
  response.WriteLine("");
}

void WriteSyntaxErrorPage(TextOutput& response) {
  response.WriteLine("<HTML>");
  response.WriteLine("<TITLE>Velltext Syntax Error</TITLE>");
  response.WriteLine("<BODY BGCOLOR=\"WHITE\">");
  response.WriteLine("<H1>Velltext converter 2.2 </H1>");
  response.WriteLine("You must use the pascal source file as the first parameter!");
  response.WriteLine("<BR>");
  response.WriteLine("e.g. &lt;A HREF=\"/scripts/vtxcgi.exe?test.pas\"&gt;");
  response.WriteLine("<BR>");
  response.WriteLine("For more information look at the");
  WriteHomePageLink(response, "\">Velltext");
  response.WriteLine("homepage</A>.");
  response.WriteLine("</BODY>");
  response.WriteLine("</HTML>");
}

void WriteIoErrorPage(TextOutput& response, std::string_view parameter) {
  response.WriteLine("");
  response.WriteLine("<HTML>");
  response.WriteLine("<TITLE>Velltext I/O Error</TITLE>");
  response.WriteLine("<BODY BGCOLOR=\"WHITE\">");
  response.WriteLine("<H1>Velltext converter</H1>");
  response.WriteLine("The specified file cannot be opened!");
  std::string named = "(";
  named += HtmlEscapeName(parameter);
  named += ")";
  response.WriteLine(named);
  response.WriteLine("<BR><BR>");
  response.WriteLine("For more information look at the ");
  WriteHomePageLink(response, "\">Velltext ");
  response.WriteLine("homepage</A>.");
  response.WriteLine("</BODY>");
  response.WriteLine("</HTML>");
}

}  // namespace vtx::cgi
