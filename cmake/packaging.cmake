# Installation and packages: `cmake --install` puts loopcut and its manual
# page in place; `cpack -G DEB` makes a Debian package of the same, and in a
# Windows build `cpack -G ZIP` a zip of loopcut.exe, the DLLs beside it and
# the README.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS loopcut RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  # The libraries built as DLLs lie beside loopcut.exe: LAME's, with the LGPL
  # it comes under.
  get_property(dlls GLOBAL PROPERTY LOOPCUT_RUNTIME_DLLS)
  if(dlls)
    install(FILES ${dlls} DESTINATION .)
  endif()
  get_property(licenses GLOBAL PROPERTY LOOPCUT_LICENSE_FILES)
  foreach(entry IN LISTS licenses)
    if(entry MATCHES "^lame=(.*)$")
      install(FILES "${CMAKE_MATCH_1}" DESTINATION licenses/lame)
    endif()
  endforeach()
else()
  install(TARGETS loopcut RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/loopcut.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME loopcut)
set(CPACK_PACKAGE_VENDOR "loopcut developers")
set(CPACK_PACKAGE_CONTACT "loopcut developers <loopcut@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cut a game's music archive into WAV or FLAC files, loops and fades included")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_GENERATOR DEB)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
endif()
include(CPack)
