# The Windows zip: clockdrift.exe, clockdrift-trace.exe, clockdrift-analyze.exe and a short text
# on running them from a
# console. `cmake --build --preset mingw --target package` makes build/mingw/clockdrift-win64.zip.
install(TARGETS clockdrift clockdrift-trace clockdrift-analyze RUNTIME DESTINATION .)
# Notepad and the console read CRLF best.
configure_file(${PROJECT_SOURCE_DIR}/docs/windows-readme.txt ${PROJECT_BINARY_DIR}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME clockdrift)
set(CPACK_PACKAGE_FILE_NAME clockdrift-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
