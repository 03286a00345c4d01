# Writes the manual page PAGE of PROGRAM with help2man (HELP2MAN), titled
# SUMMARY, with the hand-written sections of INCLUDE (help2man's include
# format: FILES, ENVIRONMENT, EXIT STATUS, SEE ALSO). Each line of INCLUDE
#   .\" subcommand: WORDS
# adds the --help of "PROGRAM WORDS" to a section SUBCOMMANDS, so each
# subcommand's options are the program's own. The program runs from the build
# tree, so its --help names the build tree's files as defaults; the page
# names where the package has them.
#   cmake -DHELP2MAN=... -DPROGRAM=... -DSUMMARY=... -DPAGE=... -DINCLUDE=...
#         -DBINARY_DIR=... -DPLUGIN_DIR=... -P manual_page.cmake
set(env ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen)
get_filename_component(page_dir ${PAGE} DIRECTORY)
file(MAKE_DIRECTORY ${page_dir})

set(subcommands "")
if(INCLUDE)
  file(STRINGS ${INCLUDE} subcommands REGEX "^\\.\\\\\" subcommand: ")
endif()
set(generated "")
foreach(line IN LISTS subcommands)
  string(REGEX REPLACE "^\\.\\\\\" subcommand: *" "" words "${line}")
  separate_arguments(args UNIX_COMMAND "${words}")
  execute_process(COMMAND ${env} ${PROGRAM} ${args} --help
    OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${words} --help: ${status}")
  endif()
  # As preformatted text: a backslash and a leading dot or quote would be
  # taken as requests by troff.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND generated ".SS \"${words}\"\n.nf\n${help}.fi\n")
endforeach()
set(options --no-info --no-discard-stderr --section=1)
if(SUMMARY)
  list(APPEND options --name=${SUMMARY})
endif()
if(INCLUDE)
  list(APPEND options --include=${INCLUDE})
endif()
if(generated)
  set(subcommand_include ${PAGE}.subcommands.h2m)
  file(WRITE ${subcommand_include} "[SUBCOMMANDS]\n${generated}")
  list(APPEND options --include=${subcommand_include})
endif()

execute_process(COMMAND ${env} ${HELP2MAN} ${options} --output=${PAGE} ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man ${PROGRAM}: ${status}")
endif()
if(subcommand_include)
  file(REMOVE ${subcommand_include})
endif()
file(READ ${PAGE} text)
# help2man writes each minus sign as \-; the subcommands' text is written as is.
foreach(var BINARY_DIR PLUGIN_DIR)
  string(REPLACE "-" "\\-" escaped_${var} "${${var}}")
endforeach()
foreach(form escaped_ "")
  string(REPLACE "${${form}BINARY_DIR}/Mirovandel.so" "${${form}PLUGIN_DIR}/Mirovandel.so"
    text "${text}")
  string(REPLACE "${${form}BINARY_DIR}/line" "~/.local/state/mirovandel/line" text "${text}")
endforeach()
if(text MATCHES "${escaped_BINARY_DIR}" OR text MATCHES "${BINARY_DIR}")
  message(FATAL_ERROR "${PAGE} names the build tree ${BINARY_DIR}")
endif()
file(WRITE ${PAGE} "${text}")
