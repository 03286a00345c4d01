# Writes the manual page PAGE of PROGRAM with help2man (HELP2MAN), titled
# SUMMARY. The program runs from the build tree, so its --help names the
# build tree's files as defaults; the page names where the package has them.
#   cmake -DHELP2MAN=... -DPROGRAM=... -DSUMMARY=... -DPAGE=... -DBINARY_DIR=...
#         -DPLUGIN_DIR=... -P manual_page.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
    ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${SUMMARY} --output=${PAGE}
    ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man ${PROGRAM}: ${status}")
endif()
file(READ ${PAGE} text)
# help2man writes each minus sign as \-.
foreach(var BINARY_DIR PLUGIN_DIR)
  string(REPLACE "-" "\\-" escaped_${var} "${${var}}")
endforeach()
string(REPLACE "${escaped_BINARY_DIR}/Mirovandel.so" "${escaped_PLUGIN_DIR}/Mirovandel.so"
  text "${text}")
string(REPLACE "${escaped_BINARY_DIR}/line" "~/.local/state/mirovandel/line" text "${text}")
if(text MATCHES "${escaped_BINARY_DIR}")
  message(FATAL_ERROR "${PAGE} names the build tree ${BINARY_DIR}")
endif()
file(WRITE ${PAGE} "${text}")
