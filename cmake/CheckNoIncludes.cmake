# cmake -DLIST=<file with the sources> -DPATTERN=<regex> [-DHEADERS=<include folder>]
#       -DWHAT=<the rule, for the message> -DSTAMP=<file> -P CheckNoIncludes.cmake:
# fails when a source includes a header whose name as written matches PATTERN, or (with
# HEADERS) a bare name that stands in that folder (Qt's <QWidget> style).
file(READ ${LIST} sources)
set(bad)
foreach(f IN LISTS sources)
  if(NOT EXISTS ${f})
    continue()
  endif()
  file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*" "\\1" header "${line}")
    if(header MATCHES "${PATTERN}" OR (HEADERS AND NOT header MATCHES "/" AND EXISTS ${HEADERS}/${header}))
      list(APPEND bad "${f}: ${header}")
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "${WHAT}:\n  ${text}")
endif()
file(TOUCH ${STAMP})
