# cmake -DGROFF=groff -DPAGE=man/ixtrove.1 -DTEXT=ixtrove.txt -P manual_text.cmake
# A manual page as plain text for Windows: UTF-8 (the pages show accented
# add-on names), no overstrike or escape codes, lines ended CR LF.
execute_process(COMMAND ${GROFF} -man -Tutf8 -P-c -P-b -P-u -P-o ${PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff could not set ${PAGE}: ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
