# Writes OUT (a header with GOP_GIT_DESCRIBE) from `git describe` of ROOT,
# touching it only when the text changed, so that a commit relinks the tools
# without rebuilding the rest.
execute_process(COMMAND git -C ${ROOT} describe --always --dirty --tags
                OUTPUT_VARIABLE describe OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
if(failed OR describe STREQUAL "")
  set(describe "unknown (not built from a git checkout)")
endif()
set(text "#pragma once\n#define GOP_GIT_DESCRIBE \"${describe}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
