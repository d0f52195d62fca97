# durk.exe as a Windows program: version information from the project's version, and the
# application manifest, compiled into it with the MinGW resource compiler (windres).
enable_language(RC)
set(DURK_MANIFEST ${PROJECT_SOURCE_DIR}/src/platform/durk.manifest)
configure_file(${PROJECT_SOURCE_DIR}/src/platform/durk.rc.in ${CMAKE_BINARY_DIR}/durk.rc @ONLY)
target_sources(durk PRIVATE ${CMAKE_BINARY_DIR}/durk.rc)
# windres does not see the manifest as a dependency of the resource script.
set_source_files_properties(${CMAKE_BINARY_DIR}/durk.rc PROPERTIES OBJECT_DEPENDS ${DURK_MANIFEST})

# The Windows zip: cpack -G ZIP in the build folder makes durk-<version>-win64.zip with durk.exe,
# the sample cartridge to try it on, one README (README.txt, which Windows opens in Notepad: how
# to run durk.exe on Windows, then the README), the licence and the manual page rendered as plain
# ASCII text, all with CR LF line ends. README.txt's UTF-8 goes behind a byte-order mark, so that
# every Notepad reads it as UTF-8.
install(TARGETS durk RUNTIME DESTINATION .)
install(FILES sample/game.gba DESTINATION .)
set(text ${CMAKE_BINARY_DIR}/text)
find_program(GROFF groff)
if(GROFF)
  add_custom_command(
    OUTPUT ${text}/durk.txt
    COMMAND ${CMAKE_COMMAND} -E make_directory ${text}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${GROFF} -man -Tascii -P-cbou
            ${CMAKE_BINARY_DIR}/doc/durk.1 > ${text}/durk-lf.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${text}/durk-lf.txt -DOUT=${text}/durk.txt -P
            ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${CMAKE_BINARY_DIR}/doc/durk.1 cmake/crlf.cmake
    COMMENT "Rendering the manual page as text")
  add_custom_target(manual_text ALL DEPENDS ${text}/durk.txt)
  install(FILES ${text}/durk.txt DESTINATION .)
else()
  message(STATUS "The Windows zip gets no manual: install groff")
endif()
# Copied at configure time, so that a change to either configures the build again.
configure_file(LICENSE ${text}/LICENSE-lf COPYONLY)
configure_file(doc/windows.txt ${text}/windows.txt COPYONLY)
configure_file(README.md ${text}/README.md COPYONLY)
execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${text}/LICENSE-lf -DOUT=${text}/LICENSE
                        -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake)
# The README's pictures are not in the zip: their lines are left out.
file(READ ${text}/windows.txt windows)
file(READ ${text}/README.md readme)
string(REGEX REPLACE "\n!\\[[^\n]*" "" readme "${readme}")
file(WRITE ${text}/README.txt-lf "${windows}${readme}")
execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${text}/README.txt-lf -DOUT=${text}/README.txt -DBOM=ON
                        -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake)
install(FILES ${text}/README.txt DESTINATION .)
install(FILES ${text}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME durk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME durk-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
