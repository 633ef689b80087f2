# cmake -DTEMPLATE=page.1.in -DOUTPUT=page.1 -DVERSION=x.y.z -DDATE=yyyy-mm-dd [-DCLI=velmaro-cli] -P
# Fills the manual page template: @PROJECT_VERSION@, @VELMARO_RELEASE_DATE@ and, with CLI, the
# command reference that `velmaro-cli manual-page` writes; then writes the gzip-compressed copy
# that is installed.
set(PROJECT_VERSION ${VERSION})
set(VELMARO_RELEASE_DATE ${DATE})
set(VELMARO_CLI_COMMANDS "")
if(CLI)
  execute_process(COMMAND ${CLI} manual-page OUTPUT_VARIABLE VELMARO_CLI_COMMANDS RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR VELMARO_CLI_COMMANDS STREQUAL "")
    message(FATAL_ERROR "${CLI} manual-page failed (${status})")
  endif()
  string(STRIP "${VELMARO_CLI_COMMANDS}" VELMARO_CLI_COMMANDS)
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
execute_process(COMMAND gzip -9 -n -f -k ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${OUTPUT} failed (${status})")
endif()
