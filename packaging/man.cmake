# Turns one man page source, docs/man/NAME.SECTION.md, into NAME.SECTION.gz:
#
#   cmake -DSOURCE=docs/man/velltext.1.md -DOUTPUT=velltext.1.gz -DMD2MAN=go-md2man
#         -DGZIP=gzip -DVERSION=2.2 "-DDATE=Dec 2026" -P man.cmake
#
# The source is Markdown that reads well as documentation on its own: its
# first line is a heading "# NAME(SECTION) - what it is", which becomes the
# man page's title line (with the version and the date); what follows it up
# to "# NAME" is for readers of docs/ only, and the "#" headings from there on
# are the page's sections. Stops with an error naming the source when the
# headings are missing or go-md2man fails.
foreach(var SOURCE OUTPUT MD2MAN GZIP VERSION DATE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man.cmake: -D${var}=... is missing")
  endif()
endforeach()

file(READ ${SOURCE} text)
string(FIND "${text}" "\n" end)
string(SUBSTRING "${text}" 0 ${end} heading)
if(NOT heading MATCHES "^# ([a-z][a-z-]*)\\(([1-8])\\) ")
  message(FATAL_ERROR "${SOURCE}:1: the first line must be '# NAME(SECTION) - summary'")
endif()
set(name ${CMAKE_MATCH_1})
set(section ${CMAKE_MATCH_2})
get_filename_component(file_name ${SOURCE} NAME)
if(NOT file_name STREQUAL "${name}.${section}.md")
  message(FATAL_ERROR "${SOURCE}:1: the heading names ${name}(${section}), the file another page")
endif()
string(TOUPPER ${name} title)
string(FIND "${text}" "\n# NAME\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${SOURCE}: no '# NAME' section")
endif()
string(SUBSTRING "${text}" ${start} -1 body)

get_filename_component(work ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${work})
set(markdown ${work}/${name}.${section}.md)
set(roff ${work}/${name}.${section})
file(WRITE ${markdown}
     "% ${title} ${section} \"${DATE}\" \"Velltext ${VERSION}\" \"Velltext Manual\"\n${body}")
execute_process(COMMAND ${MD2MAN} -in ${markdown} -out ${roff} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SOURCE}: go-md2man failed (${status})")
endif()

# go-md2man writes code as "\fB\fC...\fR", a font change that man(7) does not
# know ("cannot select font C" under man --warnings); bold is what code is in
# man pages.
file(READ ${roff} page)
string(REPLACE "\\fB\\fC" "\\fB" page "${page}")
file(WRITE ${roff} "${page}")

execute_process(COMMAND ${GZIP} -9nc ${roff} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SOURCE}: gzip failed (${status})")
endif()
