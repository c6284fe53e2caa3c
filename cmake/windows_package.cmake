# What the Windows zip carries beside the programs, all in its one folder and
# with Windows line ends: README.txt (man/README-windows.txt), LICENSE.txt,
# and the manual pages as plain text (ixtrove.txt, ixtrove-pack.txt), which
# groff makes when the programs are built.
if(IXTROVE_SHIPPED)
  return()
endif()
set(windows_docs ${PROJECT_BINARY_DIR}/windows)
configure_file(${PROJECT_SOURCE_DIR}/man/README-windows.txt ${windows_docs}/README.txt @ONLY NEWLINE_STYLE CRLF)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${windows_docs}/LICENSE.txt COPYONLY)
else()
  file(CONFIGURE OUTPUT ${windows_docs}/LICENSE.txt NEWLINE_STYLE CRLF @ONLY CONTENT
       "Ixtrove @PROJECT_VERSION@\nCopyright 2026 @CPACK_PACKAGE_VENDOR@\n\nLicense: @IXTROVE_LICENSE@\n")
endif()
install(FILES ${windows_docs}/README.txt ${windows_docs}/LICENSE.txt DESTINATION .)

set(pages ixtrove)
if(IXTROVE_TOOLS)
  list(APPEND pages ixtrove-pack)
endif()
find_program(IXTROVE_GROFF groff)
if(NOT IXTROVE_GROFF)
  message(WARNING "groff is not installed (Debian package groff-base): the Windows zip carries no manual texts")
  return()
endif()
set(texts "")
foreach(page IN LISTS pages)
  set(text ${windows_docs}/${page}.txt)
  add_custom_command(OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${IXTROVE_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/man/${page}.1 -DTEXT=${text}
            -P ${PROJECT_SOURCE_DIR}/cmake/manual_text.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1 ${PROJECT_SOURCE_DIR}/cmake/manual_text.cmake
    COMMENT "Writing the manual ${page}(1) as text for the Windows zip"
    VERBATIM)
  list(APPEND texts ${text})
endforeach()
add_custom_target(ixtrove_manual_texts ALL DEPENDS ${texts})
install(FILES ${texts} DESTINATION .)
