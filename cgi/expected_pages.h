// The responses vtxcgi must give, written out byte for byte apart from the
// code under test, for its unit tests and the tests through a web server.
#pragma once

#include <string>

#include "engine/settings.h"

namespace vtx::cgi::testing {

inline const std::string kHeader =
    "HTTP/1.0 200 OK\r\n"
    "SERVER: MENVO Intranet Webserver 1.0\r\n"
    "CONTENT-TYPE: TEXT/HTML\r\n"
    "\r\n";

inline std::string SyntaxErrorPage() {
  return "<HTML>\r\n"
         "<TITLE>Velltext Syntax Error</TITLE>\r\n"
         "<BODY BGCOLOR=\"WHITE\">\r\n"
         "<H1>Velltext converter 2.2 </H1>\r\n"
         "You must use the pascal source file as the first parameter!\r\n"
         "<BR>\r\n"
         "e.g. &lt;A HREF=\"/scripts/vtxcgi.exe?test.pas\"&gt;\r\n"
         "<BR>\r\n"
         "For more information look at the\r\n"
         "<A HREF=\"" + std::string(vtx::kHomePageUrl) + "\">Velltext\r\n"
         "homepage</A>.\r\n"
         "</BODY>\r\n"
         "</HTML>\r\n";
}

// The I/O-error page; escapedName is the parameter as the page shows it.
inline std::string IoErrorPage(const std::string& escapedName) {
  return "\r\n"
         "<HTML>\r\n"
         "<TITLE>Velltext I/O Error</TITLE>\r\n"
         "<BODY BGCOLOR=\"WHITE\">\r\n"
         "<H1>Velltext converter</H1>\r\n"
         "The specified file cannot be opened!\r\n"
         "(" + escapedName + ")\r\n"
         "<BR><BR>\r\n"
         "For more information look at the \r\n"
         "<A HREF=\"" + std::string(vtx::kHomePageUrl) + "\">Velltext \r\n"
         "homepage</A>.\r\n"
         "</BODY>\r\n"
         "</HTML>\r\n";
}

}  // namespace vtx::cgi::testing
