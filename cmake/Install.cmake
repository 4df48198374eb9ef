# The install step: `cmake --install <build folder> --prefix <prefix>` places Brevanta's
# programs, its icon and UninstallInfo.txt, the list of exactly the files installed,
# into the installation folder <prefix>/lib/quennick/brevanta. Nothing is installed
# outside that folder, so the program's own uninstall removes everything it installed.
# (The menu entries are written by the program at every start and removed by its
# uninstall.)

set(QN_INSTALL_DIR lib/quennick/brevanta)

set(_qn_programs brevanta quennick-suite)
if(TARGET quennick)
  list(APPEND _qn_programs quennick)
endif()
install(TARGETS ${_qn_programs} RUNTIME DESTINATION ${QN_INSTALL_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/src/ui/resources/icons/MainIcon-256.png
        DESTINATION ${QN_INSTALL_DIR} RENAME brevanta.png)

# "textdiff": the suite started under this name opens the text comparison window on its
# two arguments.
install(CODE "execute_process(COMMAND \${CMAKE_COMMAND} -E create_symlink quennick-suite
  \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QN_INSTALL_DIR}/textdiff)")

# The help pages (the docs folder's pages and pictures) beside the programs: the hints'
# help addresses and F1 lead to them.
file(GLOB _qn_help_pages RELATIVE ${CMAKE_SOURCE_DIR}/docs ${CMAKE_SOURCE_DIR}/docs/*.md ${CMAKE_SOURCE_DIR}/docs/*.png)
foreach(_page IN LISTS _qn_help_pages)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/${_page} DESTINATION ${QN_INSTALL_DIR})
endforeach()

set(_qn_installed ${_qn_programs} textdiff brevanta.png ${_qn_help_pages} UninstallInfo.txt)
list(JOIN _qn_installed "\n" _qn_lines)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/UninstallInfo.txt CONTENT "[Files]\n${_qn_lines}\n")
install(FILES ${CMAKE_BINARY_DIR}/UninstallInfo.txt DESTINATION ${QN_INSTALL_DIR})
