# libFLAC for the FLAC output: Debian's libflac-dev through pkg-config, or,
# for the cross builds, which have no such package, built as a static
# library from Debian's own flac source package (LOOPCUT_FLAC_SOURCE_DIR)
# with the project's toolchain. Defines the target loopcut_libflac and sets
# LOOPCUT_HAS_FLAC when FLAC output can be built.
set(LOOPCUT_HAS_FLAC OFF)
if(NOT LOOPCUT_WITH_FLAC)
  return()
endif()

if(LOOPCUT_FLAC_SOURCE_DIR AND EXISTS "${LOOPCUT_FLAC_SOURCE_DIR}/CMakeLists.txt")
  include(ExternalProject)
  set(prefix "${CMAKE_BINARY_DIR}/libflac")
  set(library "${prefix}/lib/${CMAKE_STATIC_LIBRARY_PREFIX}FLAC${CMAKE_STATIC_LIBRARY_SUFFIX}")
  set(toolchain "")
  if(CMAKE_TOOLCHAIN_FILE)
    set(toolchain "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}")
  endif()
  ExternalProject_Add(libflac_build
    SOURCE_DIR "${LOOPCUT_FLAC_SOURCE_DIR}"
    INSTALL_DIR "${prefix}"
    CMAKE_ARGS ${toolchain} -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF
      -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF
      -DINSTALL_PKGCONFIG_MODULES=OFF -DINSTALL_CMAKE_CONFIG_MODULE=OFF -DWITH_STACK_PROTECTOR=OFF
      -DWITH_FORTIFY_SOURCE=OFF
    BUILD_BYPRODUCTS "${library}"
    USES_TERMINAL_BUILD ON)
  file(MAKE_DIRECTORY "${prefix}/include")
  add_library(loopcut_libflac INTERFACE)
  target_link_libraries(loopcut_libflac INTERFACE "${library}")
  target_include_directories(loopcut_libflac SYSTEM INTERFACE "${prefix}/include")
  target_compile_definitions(loopcut_libflac INTERFACE FLAC__NO_DLL)
  add_dependencies(loopcut_libflac libflac_build)
  set(LOOPCUT_HAS_FLAC ON)
  message(STATUS "FLAC output: libFLAC built from ${LOOPCUT_FLAC_SOURCE_DIR}")
  return()
endif()

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(FLAC QUIET IMPORTED_TARGET flac)
endif()
if(FLAC_FOUND)
  add_library(loopcut_libflac INTERFACE)
  target_link_libraries(loopcut_libflac INTERFACE PkgConfig::FLAC)
  set(LOOPCUT_HAS_FLAC ON)
  message(STATUS "FLAC output: libFLAC ${FLAC_VERSION}")
else()
  message(STATUS "FLAC output: off, libFLAC not found (Debian: libflac-dev pkg-config)")
endif()
