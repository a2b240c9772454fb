# Installation and packages: `cmake --install` puts loopcut, its manual page,
# its changelog and its copyright file in place; `cpack -G DEB` makes a
# Debian package of the same, and in a Windows build `cpack -G ZIP` a zip of
# loopcut.exe, its short guide (READ ME.txt), the README, the licence and the
# licences of what it links. With LOOPCUT_PAGE_FILE (tools/package.sh sets
# it), both also carry the one-file page: beside loopcut.exe, or as
# /usr/share/loopcut/loopcut.html with a desktop entry that opens it.
#
# Licences: every library loopcut links records its licence file in the
# global property LOOPCUT_LICENSE_FILES, as entries NAME=ABSOLUTE_PATH (a name
# may have several). The zip holds each as licenses/NAME/<its file name>; the
# Debian package's copyright file (doc/copyright.in, Debian's machine-readable
# format) gets a licence paragraph for each. DLLs the Windows program needs
# beside it are listed in LOOPCUT_RUNTIME_DLLS, a variable or a global
# property; they go into the zip next to loopcut.exe. Both are read once the
# whole project is configured, so the order of the includes does not matter.
include(GNUInstallDirs)

set(LOOPCUT_SUMMARY "cut a game's music archive into audio files, loops and fades included")
set(LOOPCUT_COPYRIGHT "Copyright (c) 2026 the loopcut developers")
set(LOOPCUT_CONTACT "loopcut developers <loopcut@example.org>")
include(cmake/windows_resources.cmake)

# The changelog's newest entry names the version being built.
file(STRINGS doc/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^loopcut \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "doc/changelog starts with \"${changelog_head}\": give version ${PROJECT_VERSION} an entry")
endif()

# Debian wants the manual page and the changelog compressed the same way on
# every build (-n: no name or time stamp inside).
find_program(LOOPCUT_GZIP gzip)
function(loopcut_gzip source output)
  add_custom_command(OUTPUT "${output}" COMMAND "${LOOPCUT_GZIP}" -9n -c "${source}" > "${output}"
    DEPENDS "${source}" VERBATIM)
endfunction()

set(LOOPCUT_PAGE_FILE "" CACHE FILEPATH
  "The one-file page (the web preset's build/web/loopcut.html) for the packages to carry; none if empty")
if(LOOPCUT_PAGE_FILE AND NOT IS_ABSOLUTE "${LOOPCUT_PAGE_FILE}")
  message(FATAL_ERROR "LOOPCUT_PAGE_FILE: \"${LOOPCUT_PAGE_FILE}\" is not an absolute path")
endif()

if(WIN32)
  # The guide as Notepad and a console's `type` read it: Windows line ends,
  # and the byte order mark that its source keeps, which marks it as UTF-8.
  configure_file(packaging/read-me.txt.in "${CMAKE_CURRENT_BINARY_DIR}/READ ME.txt" @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS loopcut RUNTIME DESTINATION .)
  install(FILES README.md LICENSE "${CMAKE_CURRENT_BINARY_DIR}/READ ME.txt" DESTINATION .)
  if(LOOPCUT_PAGE_FILE)
    install(FILES "${LOOPCUT_PAGE_FILE}" DESTINATION .)
  endif()
elseif(LOOPCUT_GZIP)
  set(doc "${CMAKE_CURRENT_BINARY_DIR}/doc")
  file(MAKE_DIRECTORY "${doc}")
  loopcut_gzip("${PROJECT_SOURCE_DIR}/doc/loopcut.1" "${doc}/loopcut.1.gz")
  loopcut_gzip("${PROJECT_SOURCE_DIR}/doc/changelog" "${doc}/changelog.gz")
  add_custom_target(loopcut_docs ALL DEPENDS "${doc}/loopcut.1.gz" "${doc}/changelog.gz")
  install(TARGETS loopcut RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES "${doc}/loopcut.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES "${doc}/changelog.gz" "${doc}/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The desktop entry opens the page where the Debian package puts it, in
  # the browser that Debian's sensible-browser (of sensible-utils, which
  # every Debian system has) names the default.
  if(LOOPCUT_PAGE_FILE)
    install(FILES "${LOOPCUT_PAGE_FILE}" DESTINATION ${CMAKE_INSTALL_DATADIR}/loopcut)
    install(FILES packaging/loopcut.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES web/site/favicon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
      RENAME loopcut.svg)
    install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
      RENAME loopcut)
  endif()
else()
  message(FATAL_ERROR "gzip is needed to install the manual page")
endif()

# The Windows program links libstdc++, libgcc and winpthreads statically:
# their licences go with it. Debian's MinGW-w64 packages keep them in their
# copyright files; GCC's runtime exception is an addition to the GPL 3.
if(WIN32)
  foreach(entry "gcc-runtime=/usr/share/doc/gcc-mingw-w64-base/copyright"
                "gcc-runtime=/usr/share/common-licenses/GPL-3"
                "mingw-w64=/usr/share/doc/mingw-w64-x86-64-dev/copyright")
    string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
    if(EXISTS "${path}")
      set_property(GLOBAL APPEND PROPERTY LOOPCUT_LICENSE_FILES "${entry}")
    else()
      message(WARNING "${path} is missing: the zip will lack that licence")
    endif()
  endforeach()
endif()

# A licence's text as the continuation lines of a field in Debian's
# copyright format: each line indented by a space, empty lines as " .".
function(loopcut_copyright_text text out)
  # The page breaks of the GNU licences' own files end a line, as for Python.
  string(ASCII 12 form_feed)
  string(REPLACE "${form_feed}" "\n" text "${text}")
  string(REGEX REPLACE "[ \t\r]+\n" "\n" text "${text}")
  string(REGEX REPLACE "^\n+" "" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  string(REPLACE "\n \n" "\n .\n" text "${text}")  # again, for empty lines in a row
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(loopcut_install_licenses)
  get_property(entries GLOBAL PROPERTY LOOPCUT_LICENSE_FILES)

  # What the packages carry beside the program, for the checks that read
  # them back (tools/check_windows_zip.py, tests/debian_copyright_test.py).
  set(contents "${CMAKE_CURRENT_BINARY_DIR}/package_contents.txt")
  file(WRITE "${contents}" "")
  if(LOOPCUT_PAGE_FILE)
    file(APPEND "${contents}" "page ${LOOPCUT_PAGE_FILE}\n")
  endif()
  set(stanzas "")
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^([A-Za-z0-9+._-]+)=(/.+)$")
      message(FATAL_ERROR "LOOPCUT_LICENSE_FILES: \"${entry}\" is not NAME=ABSOLUTE_PATH")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "LOOPCUT_LICENSE_FILES: ${path} (${name}) does not exist")
    endif()
    file(APPEND "${contents}" "license ${name}=${path}\n")
    if(WIN32)
      install(FILES "${path}" DESTINATION licenses/${name})
    else()
      set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
      get_filename_component(file_name "${path}" NAME)
      file(READ "${path}" text)
      loopcut_copyright_text("${text}" text)
      string(APPEND stanzas "\nComment: loopcut links ${name}; its licence (the file ${file_name}) follows.\n"
        "License: ${name}\n${text}\n")
    endif()
  endforeach()

  if(WIN32)
    get_property(dlls GLOBAL PROPERTY LOOPCUT_RUNTIME_DLLS)
    list(APPEND dlls ${LOOPCUT_RUNTIME_DLLS})
    list(REMOVE_DUPLICATES dlls)
    foreach(dll IN LISTS dlls)
      install(FILES "${dll}" DESTINATION .)
      file(APPEND "${contents}" "dll ${dll}\n")
    endforeach()
  else()
    file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
    string(REGEX REPLACE "^.*\n(Permission is hereby granted)" "\\1" license "${license}")
    loopcut_copyright_text("${license}" LOOPCUT_EXPAT_TEXT)
    set(LOOPCUT_LIBRARY_LICENSES "${stanzas}")
    configure_file("${PROJECT_SOURCE_DIR}/doc/copyright.in" "${CMAKE_CURRENT_BINARY_DIR}/doc/copyright" @ONLY)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL loopcut_install_licenses)

set(CPACK_PACKAGE_NAME loopcut)
set(CPACK_PACKAGE_VENDOR "the loopcut developers")
set(CPACK_PACKAGE_CONTACT "${LOOPCUT_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${LOOPCUT_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION [[
A game ships its background music as one headerless PCM archive, music.dat
(16-bit stereo, 44100 frames per second, 31 tracks back to back). loopcut
cuts each track out into its own WAV, FLAC, Ogg Vorbis, Opus or MP3 file:
the intro once, the loop 1 to 10 times, and an optional fade-out (four
curves) over the end of the last pass or over an extra tail. Files are
written whole or not at all, with headers that match their data exactly;
loop points can be marked for players that loop endlessly.]])
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_GENERATOR DEB)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
endif()
include(CPack)
