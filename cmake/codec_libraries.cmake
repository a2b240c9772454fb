# The codec libraries that loopcut builds on, one row each: the Debian source
# packages they come from (for the cross builds), then the libraries as the
# project's targets. See cmake/third_party.cmake for what each field means.
include(${CMAKE_CURRENT_LIST_DIR}/third_party.cmake)
if(LOOPCUT_THIRD_PARTY_DIR)
  enable_language(C)  # the C compiler that the configure scripts are given
endif()
set(prefix "${LOOPCUT_THIRD_PARTY_PREFIX}")

# Only the libraries: no programs, documentation, tests or examples. Stack
# protection and fortification are left off where the sources add them,
# since MinGW needs libssp for them.
loopcut_source_package(flac BUILD cmake LIBRARIES FLAC BUILD_TARGETS FLAC DEFINES FLAC__NO_DLL
  LICENSE COPYING.Xiph LICENSE_NAME libflac DEBIAN_DOC libflac12
  ARGS -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF
    -DWITH_OGG=OFF -DINSTALL_PKGCONFIG_MODULES=OFF -DINSTALL_CMAKE_CONFIG_MODULE=OFF -DWITH_STACK_PROTECTOR=OFF
    -DWITH_FORTIFY_SOURCE=OFF)
# libogg's CMake finds its integer types by their sizes, which emscripten's
# check_type_size does not find out: they are wasm32's, given here.
set(ogg_type_sizes "")
foreach(type_size INT16=2 UINT16=2 INT32=4 UINT32=4 INT64=8 SHORT=2 INT=4 LONG=4 LONG_LONG=8)
  string(REPLACE "=" "_SIZE=" type_size "${type_size}")
  string(REGEX REPLACE "=.*" "" type_variable "${type_size}")
  list(APPEND ogg_type_sizes -DHAVE_${type_variable}=TRUE -D${type_size})
endforeach()
loopcut_source_package(libogg BUILD cmake LIBRARIES ogg LICENSE COPYING DEBIAN_DOC libogg0
  ARGS -DINSTALL_DOCS=OFF -DINSTALL_PKG_CONFIG_MODULE=OFF -DINSTALL_CMAKE_PACKAGE_MODULE=OFF
  EMSCRIPTEN_ARGS ${ogg_type_sizes})
# In the web build clang's loop vectorizer for wasm SIMD (LLVM 14) turns
# libvorbis's MDCT into a wrong one (a second of sine decodes at 6 dB SNR):
# libvorbis is built without it.
loopcut_source_package(libvorbis BUILD cmake LIBRARIES vorbisenc vorbis DEPENDS libogg LICENSE COPYING
  DEBIAN_DOC libvorbis0a
  ARGS -DOGG_INCLUDE_DIR=${prefix}/libogg/include -DOGG_LIBRARY=${prefix}/libogg/lib/libogg.a
    -DINSTALL_CMAKE_PACKAGE_MODULE=OFF
  EMSCRIPTEN_ARGS "-DCMAKE_C_FLAGS_RELEASE=-O3 -DNDEBUG -fno-vectorize")
# Opus 1.3.1's CMake files are incomplete in its release tarball (it lacks
# opus_buildtype.cmake), so it builds with configure, as Debian builds it; its
# opus.pc serves libopusenc's configure. Its configure adds
# -D_FORTIFY_SOURCE=2 unless the macro is set already: set to 0 here, as for
# libFLAC.
loopcut_source_package(opus BUILD autotools LIBRARIES opus INCLUDE_SUFFIX opus LICENSE COPYING LICENSE_NAME libopus
  DEBIAN_DOC libopus0
  ARGS --disable-maintainer-mode --disable-doc --disable-extra-programs --disable-stack-protector
    CPPFLAGS=-D_FORTIFY_SOURCE=0)
# Its resampler has an SSE inner product, which every x86-64 build uses; in
# the web build emscripten makes wasm SIMD of it.
loopcut_source_package(libopusenc BUILD autotools LIBRARIES opusenc INCLUDE_SUFFIX opus DEPENDS opus
  LICENSE COPYING DEBIAN_DOC libopusenc0
  ARGS --disable-maintainer-mode --disable-examples --disable-doc
  EMSCRIPTEN_ARGS CPPFLAGS=-msse)
# LAME is under the LGPL: in the Windows build it is a DLL that a user can
# replace. Debian's patches change only configure.in and Makefile.am, which
# are not regenerated here (maintainer mode stays off): they add a .pc file
# and -msse for x86, which x86-64 has anyway.
# lame.h makes lame_init_old static, yet include/libmp3lame.sym lists it for
# export; an ELF library ignores that, but a DLL cannot export a symbol that
# is not there, so the DLL is linked with the list less that one name (the
# rest of make's line for it is Makefile.am's, version 0:0 as configure sets).
set(lame_make_args "")
set(lame_symbols "${LOOPCUT_THIRD_PARTY_DIR}/lame/include/libmp3lame.sym")
if(WIN32 AND LOOPCUT_THIRD_PARTY_DIR AND EXISTS "${lame_symbols}")
  file(STRINGS "${lame_symbols}" symbols)
  list(REMOVE_ITEM symbols lame_init_old)
  list(JOIN symbols "\n" symbols)
  file(WRITE "${prefix}/libmp3lame.sym" "${symbols}\n")
  set(lame_make_args
    "libmp3lame_la_LDFLAGS=-version-info 0:0 -export-symbols ${prefix}/libmp3lame.sym -no-undefined")
endif()
# LAME's configure takes IEEE 754 floats' layout for its quantization and a
# table for its logarithms on x86 alone; wasm has that layout too.
loopcut_source_package(lame BUILD autotools LIBRARIES mp3lame LICENSE COPYING DEBIAN_DOC libmp3lame0
  WINDOWS_DLL libmp3lame-0.dll
  ARGS --disable-maintainer-mode --disable-frontend --disable-gtktest MAKE_ARGS ${lame_make_args}
  EMSCRIPTEN_ARGS "CPPFLAGS=-DTAKEHIRO_IEEE754_HACK -DUSE_FAST_LOG")
loopcut_source_package(libebur128 BUILD cmake LIBRARIES ebur128 LICENSE COPYING DEBIAN_DOC libebur128-1
  ARGS -DBUILD_STATIC_LIBS=ON -DENABLE_TESTS=OFF)

loopcut_codec_library(FLAC TARGET loopcut_libflac ABOUT "FLAC output" DEBIAN libflac-dev pkg-config
  PACKAGES flac PKG_CONFIG flac)
loopcut_codec_library(VORBIS TARGET loopcut_libvorbis ABOUT "Ogg Vorbis output" DEBIAN libvorbis-dev libogg-dev pkg-config
  PACKAGES libvorbis libogg PKG_CONFIG vorbisenc vorbis ogg)
loopcut_codec_library(OPUS TARGET loopcut_libopusenc ABOUT "Opus output" DEBIAN libopusenc-dev libopus-dev pkg-config
  PACKAGES libopusenc opus PKG_CONFIG libopusenc opus)
loopcut_codec_library(MP3 TARGET loopcut_libmp3lame ABOUT "MP3 output" DEBIAN libmp3lame-dev
  PACKAGES lame HEADER lame/lame.h LIBRARY mp3lame)
loopcut_codec_library(EBUR128 TARGET loopcut_libebur128 ABOUT "loudness measurement" DEBIAN libebur128-dev pkg-config
  PACKAGES libebur128 PKG_CONFIG libebur128)
loopcut_check_third_party()
unset(prefix)
unset(ogg_type_sizes)
unset(type_variable)
unset(lame_make_args)
unset(lame_symbols)
unset(symbols)
