# The lossy codecs' libraries for a native build, from the system's packages:
# libvorbisenc and libogg (Debian: libvorbis-dev libogg-dev), libopusenc and
# libopus (libopusenc-dev libopus-dev), both through pkg-config, and LAME
# (libmp3lame-dev), which has no pkg-config file. Cross builds get none of
# them here. Defines, for each library found, its target (loopcut_libvorbis,
# loopcut_libopusenc, loopcut_libmp3lame) and sets LOOPCUT_HAS_VORBIS,
# LOOPCUT_HAS_OPUS and LOOPCUT_HAS_MP3.
option(LOOPCUT_WITH_VORBIS "Ogg Vorbis output through libvorbis, wherever it is found" ON)
option(LOOPCUT_WITH_OPUS "Opus output through libopusenc, wherever it is found" ON)
option(LOOPCUT_WITH_MP3 "MP3 output through LAME, wherever it is found" ON)
set(LOOPCUT_HAS_VORBIS OFF)
set(LOOPCUT_HAS_OPUS OFF)
set(LOOPCUT_HAS_MP3 OFF)
if(CMAKE_CROSSCOMPILING)
  message(STATUS "Ogg Vorbis, Opus and MP3 output: off in this cross build")
  return()
endif()

# Each library's licence, for the packages (see cmake/packaging.cmake):
# Debian's copyright file of the package that holds it.
function(loopcut_codec_license name debian_package)
  if(EXISTS "/usr/share/doc/${debian_package}/copyright")
    set_property(GLOBAL APPEND PROPERTY LOOPCUT_LICENSE_FILES "${name}=/usr/share/doc/${debian_package}/copyright")
  endif()
endfunction()

find_package(PkgConfig QUIET)
if(LOOPCUT_WITH_VORBIS AND PkgConfig_FOUND)
  pkg_check_modules(VORBISENC QUIET IMPORTED_TARGET vorbisenc vorbis ogg)
  if(VORBISENC_FOUND)
    add_library(loopcut_libvorbis INTERFACE)
    target_link_libraries(loopcut_libvorbis INTERFACE PkgConfig::VORBISENC)
    set(LOOPCUT_HAS_VORBIS ON)
    loopcut_codec_license(libvorbis libvorbis0a)
    loopcut_codec_license(libogg libogg0)
  endif()
endif()
if(LOOPCUT_WITH_OPUS AND PkgConfig_FOUND)
  pkg_check_modules(OPUSENC QUIET IMPORTED_TARGET libopusenc opus)
  if(OPUSENC_FOUND)
    add_library(loopcut_libopusenc INTERFACE)
    target_link_libraries(loopcut_libopusenc INTERFACE PkgConfig::OPUSENC)
    set(LOOPCUT_HAS_OPUS ON)
    loopcut_codec_license(libopusenc libopusenc0)
    loopcut_codec_license(libopus libopus0)
  endif()
endif()
if(LOOPCUT_WITH_MP3)
  find_path(LOOPCUT_LAME_INCLUDE_DIR lame/lame.h)
  find_library(LOOPCUT_LAME_LIBRARY mp3lame)
  if(LOOPCUT_LAME_INCLUDE_DIR AND LOOPCUT_LAME_LIBRARY)
    add_library(loopcut_libmp3lame INTERFACE)
    target_link_libraries(loopcut_libmp3lame INTERFACE "${LOOPCUT_LAME_LIBRARY}")
    target_include_directories(loopcut_libmp3lame SYSTEM INTERFACE "${LOOPCUT_LAME_INCLUDE_DIR}")
    set(LOOPCUT_HAS_MP3 ON)
    loopcut_codec_license(lame libmp3lame0)
  endif()
endif()
message(STATUS "Ogg Vorbis output: ${LOOPCUT_HAS_VORBIS}; Opus output: ${LOOPCUT_HAS_OPUS}; "
  "MP3 output: ${LOOPCUT_HAS_MP3}")
