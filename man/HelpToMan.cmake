# Writes the man pages of the geodex tool from its help texts, with help2man: geodex.1 from
# "geodex --help", and geodex-COMMAND.1 from "geodex COMMAND --help" for every command that
# "geodex --help" lists under its "commands:" heading. Run as a script:
#
#   cmake -DGEODEX=<tool> -DHELP2MAN=<help2man> -DVERSION=<version> -DOUT=<pages folder>
#         -DWORK=<scratch folder> -P HelpToMan.cmake
#
# help2man learns a program's text by running it; here it runs a stand-in that prints the
# text captured from the tool, so that a help text that the tool fails to give stops the
# build instead of making an empty page.

foreach(var GEODEX HELP2MAN VERSION OUT WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "HelpToMan.cmake: -D${var}=... is missing")
  endif()
endforeach()

set(work ${WORK})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
file(GLOB stale ${OUT}/geodex*.1)
list(FILTER stale EXCLUDE REGEX "/geodex-test\\.1$")
if(stale)
  file(REMOVE ${stale})
endif()

# help(OUT_VAR ARGS...): the tool's --help text for ARGS.
function(help out)
  execute_process(COMMAND ${GEODEX} ${ARGN} --help
                  RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "geodex ${ARGN} --help failed (${status}): ${errors}")
  endif()
  # help2man takes a first line "Usage: ..." as the page's synopsis and an "Examples:"
  # heading as the page's EXAMPLES.
  string(REGEX REPLACE "^usage:" "Usage:" text "${text}")
  # A second synopsis line ("       geodex --version") is one of help2man's "or:" lines, so
  # that it lands in SYNOPSIS rather than DESCRIPTION.
  string(REGEX REPLACE "^(Usage:[^\n]*)\n +geodex " "\\1\n  or:  geodex " text "${text}")
  string(REGEX REPLACE "\nexamples:\n" "\nExamples:\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# page(NAME DESCRIPTION HELP_TEXT): NAME.1 through help2man, its SEE ALSO naming the others.
function(page name description text)
  set(see_also)
  foreach(other IN LISTS pages)
    if(NOT other STREQUAL name)
      list(APPEND see_also ".BR ${other} (1)")
    endif()
  endforeach()
  list(JOIN see_also ",\n" see_also)
  file(WRITE ${work}/${name}.txt "${text}")
  file(WRITE ${work}/${name}
       "#!/bin/sh\n[ \"$1\" = --help ] && exec cat '${work}/${name}.txt'\necho '${name} ${VERSION}'\n")
  file(CHMOD ${work}/${name} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(WRITE ${work}/${name}.h2m "[SEE ALSO]\n${see_also}\n")
  execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr --name=${description}
                          --include=${work}/${name}.h2m --output=${OUT}/${name}.1 ${work}/${name}
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed on ${name} (${status}): ${errors}")
  endif()
  # One example a line, as in the help text, rather than filled into one paragraph.
  file(READ ${OUT}/${name}.1 man)
  string(REGEX REPLACE "\n\\.SH EXAMPLES\n\\.IP\n((([^.\n][^\n]*)?\n)*)"
         "\n.SH EXAMPLES\n.nf\n\\1.fi\n" man "${man}")
  file(WRITE ${OUT}/${name}.1 "${man}")
endfunction()

# The commands: the lines "  NAME  description" after the "commands:" heading, up to the
# next line of another shape (a description is taken up to a ";").
help(main_text)
string(REGEX MATCH "(^|\n)([Ss]ub)?[Cc]ommands:\n(  [^\n]*\n)+" block "${main_text}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*  +[^\n;]+" entries "${block}")
set(commands)
foreach(entry IN LISTS entries)
  string(REGEX MATCH "^\n  ([a-z0-9-]+)  +(.+)$" entry "${entry}")
  list(APPEND commands ${CMAKE_MATCH_1})
  set(description_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
if(NOT commands)
  message(FATAL_ERROR "geodex --help lists no commands under a \"commands:\" heading")
endif()

set(pages geodex)
foreach(command IN LISTS commands)
  list(APPEND pages geodex-${command})
endforeach()
list(APPEND pages geodex-test)

page(geodex "build, check and query IP address-to-country databases" "${main_text}")
foreach(command IN LISTS commands)
  help(text ${command})
  page(geodex-${command} "${description_${command}}" "${text}")
endforeach()
