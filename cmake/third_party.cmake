# The codec libraries as CMake targets, all through one mechanism.
#
# Natively each library comes from its Debian -dev package, through
# pkg-config, or find_path and find_library where there is no usable .pc
# file. A cross build has no such packages for its target: with
# LOOPCUT_THIRD_PARTY_DIR set (the aarch64 and mingw presets set it), each
# library is compiled from Debian's own source package, unpacked in
# LOOPCUT_THIRD_PARTY_DIR/<source package> by tools/fetch_third_party.sh,
# with the project's toolchain, as a static library; a package marked
# WINDOWS_DLL becomes a DLL in a Windows build instead (LAME, whose LGPL lets
# a user swap it). Build products go to <build>/third_party/<source package>.
#
# Every library found or built records its licence in the global property
# LOOPCUT_LICENSE_FILES, as entries <name>=<absolute path>, the name being
# the source package's (libflac for libFLAC): the source package's own
# licence file in a cross build, the Debian copyright file of the library's
# binary package natively. DLLs that executables need beside them are in the
# global property LOOPCUT_RUNTIME_DLLS; cmake/packaging.cmake reads both.
include(ExternalProject)

set(LOOPCUT_THIRD_PARTY_PREFIX "${CMAKE_BINARY_DIR}/third_party")

# Describes one Debian source package, for the cross builds and for the
# licence entries; nothing is built until a library needs it.
#   BUILD cmake | autotools    how the sources build
#   LIBRARIES name...          the libraries it installs, in link order
#   BUILD_TARGETS target...    CMake targets to build (default: all)
#   INCLUDE_SUFFIX dir         headers are included relative to include/dir
#   DEFINES name...            compile definitions for users of the static library
#   DEPENDS package...         source packages it is built against, in link order
#   LICENSE file...            its licence files, relative to its sources
#   LICENSE_NAME name          the name of its licence entries (default: the package's)
#   DEBIAN_DOC package         the binary package whose copyright file covers it natively
#   WINDOWS_DLL file           in a Windows build, the DLL it is built as
#   ARGS arg...                extra arguments for CMake or configure
#   EMSCRIPTEN_ARGS arg...     more of them in the web build (emscripten)
#   MAKE_ARGS arg...           extra arguments for make (autotools)
function(loopcut_source_package name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BUILD;INCLUDE_SUFFIX;DEBIAN_DOC;WINDOWS_DLL;LICENSE_NAME"
    "LIBRARIES;BUILD_TARGETS;DEFINES;DEPENDS;LICENSE;ARGS;EMSCRIPTEN_ARGS;MAKE_ARGS")
  if(NOT arg_BUILD MATCHES "^(cmake|autotools)$" OR NOT arg_LIBRARIES OR NOT arg_LICENSE OR NOT arg_DEBIAN_DOC)
    message(FATAL_ERROR "loopcut_source_package(${name}): BUILD, LIBRARIES, LICENSE and DEBIAN_DOC are needed")
  endif()
  if(NOT arg_LICENSE_NAME)
    set(arg_LICENSE_NAME ${name})
  endif()
  foreach(key BUILD LIBRARIES BUILD_TARGETS INCLUDE_SUFFIX DEFINES DEPENDS LICENSE LICENSE_NAME DEBIAN_DOC
      WINDOWS_DLL ARGS EMSCRIPTEN_ARGS MAKE_ARGS)
    set_property(GLOBAL PROPERTY "LOOPCUT_PACKAGE_${name}_${key}" "${arg_${key}}")
  endforeach()
endfunction()

function(_loopcut_package_get name key out)
  get_property(value GLOBAL PROPERTY "LOOPCUT_PACKAGE_${name}_${key}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(_loopcut_record_license name path)
  if(EXISTS "${path}")
    get_property(entries GLOBAL PROPERTY LOOPCUT_LICENSE_FILES)
    if(NOT "${name}=${path}" IN_LIST entries)
      set_property(GLOBAL APPEND PROPERTY LOOPCUT_LICENSE_FILES "${name}=${path}")
    endif()
  endif()
endfunction()

# The number of processors this process may use, as nproc counts them (a
# taskset limit included), for the parallel make of autotools builds.
function(_loopcut_build_jobs out)
  execute_process(COMMAND nproc OUTPUT_VARIABLE jobs OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT jobs MATCHES "^[0-9]+$")
    cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  set(${out} ${jobs} PARENT_SCOPE)
endfunction()

# Adds the ExternalProject that builds one source package (once, however many
# libraries need it) and the target <name>_package that carries its
# libraries, headers and definitions. Sources that are not there are noted
# for loopcut_check_third_party() instead.
function(_loopcut_build_package name)
  if(TARGET ${name}_package)
    return()
  endif()
  _loopcut_package_get(${name} BUILD build)
  if(NOT build)
    message(FATAL_ERROR "no loopcut_source_package(${name})")
  endif()
  set(source "${LOOPCUT_THIRD_PARTY_DIR}/${name}")
  if(build STREQUAL "cmake")
    set(marker "${source}/CMakeLists.txt")
  else()
    set(marker "${source}/configure")
  endif()
  foreach(key LIBRARIES BUILD_TARGETS INCLUDE_SUFFIX DEFINES DEPENDS LICENSE LICENSE_NAME WINDOWS_DLL ARGS EMSCRIPTEN_ARGS
      MAKE_ARGS)
    _loopcut_package_get(${name} ${key} ${key})
  endforeach()
  if(EMSCRIPTEN)
    list(APPEND ARGS ${EMSCRIPTEN_ARGS})
  endif()
  set(dependencies "")
  set(complete ON)
  foreach(dependency IN LISTS DEPENDS)
    _loopcut_build_package(${dependency})
    if(NOT TARGET ${dependency}_package)
      set(complete OFF)
    endif()
    list(APPEND dependencies ${dependency}_build)
  endforeach()
  if(NOT EXISTS "${marker}")
    get_property(missing GLOBAL PROPERTY LOOPCUT_MISSING_SOURCES)
    if(NOT name IN_LIST missing)
      set_property(GLOBAL APPEND PROPERTY LOOPCUT_MISSING_SOURCES ${name})
    endif()
    return()
  endif()
  if(NOT complete)
    return()
  endif()

  set(prefix "${LOOPCUT_THIRD_PARTY_PREFIX}/${name}")
  set(shared OFF)
  if(WIN32 AND WINDOWS_DLL)
    set(shared ON)
  endif()
  set(libraries "")
  foreach(library IN LISTS LIBRARIES)
    if(shared)
      list(APPEND libraries "${prefix}/lib/lib${library}.dll.a")
    else()
      list(APPEND libraries "${prefix}/lib/${CMAKE_STATIC_LIBRARY_PREFIX}${library}${CMAKE_STATIC_LIBRARY_SUFFIX}")
    endif()
  endforeach()
  set(byproducts ${libraries})
  if(shared)
    list(APPEND byproducts "${prefix}/bin/${WINDOWS_DLL}")
  endif()

  if(build STREQUAL "cmake")
    set(build_targets "")
    foreach(target IN LISTS BUILD_TARGETS)
      list(APPEND build_targets --target ${target})
    endforeach()
    ExternalProject_Add(${name}_build
      SOURCE_DIR "${source}"
      INSTALL_DIR "${prefix}"
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=${shared}
        -DBUILD_TESTING=OFF -Wno-dev ${ARGS}
      BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> ${build_targets}
      INSTALL_COMMAND ${CMAKE_COMMAND} --install <BINARY_DIR>
      DEPENDS ${dependencies}
      BUILD_BYPRODUCTS ${byproducts}
      LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON
      USES_TERMINAL_BUILD ON)
  else()
    # The toolchain's own compiler, and pkg-config confined to the packages
    # built here: configure must see neither the build machine's compiler
    # nor its libraries.
    execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine OUTPUT_VARIABLE host
      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed OR NOT host)
      message(FATAL_ERROR "${CMAKE_C_COMPILER} -dumpmachine failed; ${name} needs the target's triplet")
    endif()
    set(pkg_config_dirs "")
    foreach(dependency IN LISTS DEPENDS)
      list(APPEND pkg_config_dirs "${LOOPCUT_THIRD_PARTY_PREFIX}/${dependency}/lib/pkgconfig")
    endforeach()
    string(REPLACE ";" ":" pkg_config_dirs "${pkg_config_dirs}")
    if(shared)
      # The DLL stripped, as it ships: libtool hands the linker only -Wl,
      # options. (MinGW links libgcc into a C DLL by itself.)
      set(kinds --enable-shared --disable-static LDFLAGS=-Wl,-s)
    else()
      set(kinds --disable-shared --enable-static)
    endif()
    _loopcut_build_jobs(jobs)
    # -O2, as Debian builds them, then the toolchain's own C flags, if any.
    string(STRIP "-O2 ${CMAKE_C_FLAGS}" cflags)
    set(configure <SOURCE_DIR>/configure --host=${host} --prefix=<INSTALL_DIR> --libdir=<INSTALL_DIR>/lib
      --disable-dependency-tracking ${kinds} CC=${CMAKE_C_COMPILER} CFLAGS=${cflags}
      PKG_CONFIG_LIBDIR=${pkg_config_dirs} PKG_CONFIG_PATH= ${ARGS})
    set(sources SOURCE_DIR "${source}")
    if(EMSCRIPTEN)
      # emconfigure hands configure emcc's archiver and tools. The packages'
      # config.sub predate wasm32-unknown-emscripten, so configure runs in a
      # copy of the sources that has autotools-dev's, the sources themselves
      # staying as the other builds use them.
      list(PREPEND configure "${LOOPCUT_EMCONFIGURE}")
      set(sources SOURCE_DIR "${LOOPCUT_THIRD_PARTY_PREFIX}/${name}-source"
        DOWNLOAD_COMMAND ${CMAKE_COMMAND} -D "FROM=${source}" -D "TO=<SOURCE_DIR>"
          -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/copy_with_new_config_scripts.cmake")
    endif()
    ExternalProject_Add(${name}_build
      ${sources}
      INSTALL_DIR "${prefix}"
      CONFIGURE_COMMAND ${configure}
      # A new configure means new flags, which make does not track.
      BUILD_COMMAND make clean COMMAND make -j${jobs} ${MAKE_ARGS}
      INSTALL_COMMAND make install ${MAKE_ARGS}
      DEPENDS ${dependencies}
      BUILD_BYPRODUCTS ${byproducts}
      LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON
      USES_TERMINAL_BUILD ON)
    # ExternalProject reruns a CMake configure when its arguments change, but
    # not a configure script: a file that changes with them makes it.
    set(arguments_file "${CMAKE_BINARY_DIR}/${name}_build-arguments.txt")
    string(JOIN "\n" arguments ${configure} ${MAKE_ARGS})
    set(recorded "")
    if(EXISTS "${arguments_file}")
      file(READ "${arguments_file}" recorded)
    endif()
    if(NOT recorded STREQUAL arguments)
      file(WRITE "${arguments_file}" "${arguments}")
    endif()
    ExternalProject_Add_StepDependencies(${name}_build configure "${arguments_file}")
  endif()

  set(include_dir "${prefix}/include")
  if(INCLUDE_SUFFIX)
    string(APPEND include_dir "/${INCLUDE_SUFFIX}")
  endif()
  file(MAKE_DIRECTORY "${include_dir}")
  add_library(${name}_package INTERFACE)
  target_link_libraries(${name}_package INTERFACE ${libraries})
  foreach(dependency IN LISTS DEPENDS)
    target_link_libraries(${name}_package INTERFACE ${dependency}_package)
  endforeach()
  if(NOT WIN32)
    # every library here is C that calls libm
    target_link_libraries(${name}_package INTERFACE m)
  endif()
  target_include_directories(${name}_package SYSTEM INTERFACE "${include_dir}")
  if(NOT shared)
    target_compile_definitions(${name}_package INTERFACE ${DEFINES})
  endif()
  add_dependencies(${name}_package ${name}_build)
  if(shared)
    set_property(GLOBAL APPEND PROPERTY LOOPCUT_RUNTIME_DLLS "${prefix}/bin/${WINDOWS_DLL}")
    set_property(GLOBAL APPEND PROPERTY LOOPCUT_RUNTIME_DLL_BUILDS ${name}_build)
  endif()
  foreach(file IN LISTS LICENSE)
    _loopcut_record_license(${LICENSE_NAME} "${source}/${file}")
  endforeach()
endfunction()

# Defines one codec library's target and its feature flag:
#   loopcut_codec_library(FEATURE TARGET target ABOUT text DEBIAN packages...
#     PACKAGES source packages... (PKG_CONFIG modules... | HEADER file LIBRARY name))
# declares the option LOOPCUT_WITH_<FEATURE> (ON), and sets
# LOOPCUT_HAS_<FEATURE> in the caller when the INTERFACE target exists.
# PACKAGES are the source packages that the library is made of, in link
# order; natively it is found through the PKG_CONFIG modules, or through
# HEADER and LIBRARY. A library that is not found is left out with a message
# naming the Debian packages that bring it.
function(loopcut_codec_library feature)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TARGET;ABOUT;HEADER;LIBRARY" "DEBIAN;PACKAGES;PKG_CONFIG")
  option(LOOPCUT_WITH_${feature} "${arg_ABOUT} (${arg_TARGET}), where the library is found" ON)
  set(LOOPCUT_HAS_${feature} OFF PARENT_SCOPE)
  set(what "${arg_ABOUT} (${arg_TARGET})")
  if(NOT LOOPCUT_WITH_${feature})
    message(STATUS "${what}: off (LOOPCUT_WITH_${feature}=OFF)")
    return()
  endif()

  if(LOOPCUT_THIRD_PARTY_DIR)
    foreach(package IN LISTS arg_PACKAGES)
      _loopcut_build_package(${package})
      if(NOT TARGET ${package}_package)
        return()
      endif()
    endforeach()
    add_library(${arg_TARGET} INTERFACE)
    foreach(package IN LISTS arg_PACKAGES)
      target_link_libraries(${arg_TARGET} INTERFACE ${package}_package)
    endforeach()
    string(REPLACE ";" ", " packages "${arg_PACKAGES}")
    message(STATUS "${what}: built from Debian's sources of ${packages}")
  else()
    string(REPLACE ";" " " modules "${arg_PKG_CONFIG}")
    string(REPLACE ";" " " hint "Debian: ${arg_DEBIAN}")
    if(CMAKE_CROSSCOMPILING)
      set(hint "a cross build gets its libraries through LOOPCUT_THIRD_PARTY_DIR")
    endif()
    if(arg_PKG_CONFIG)
      find_package(PkgConfig QUIET)
      if(PkgConfig_FOUND)
        pkg_check_modules(LOOPCUT_PC_${feature} QUIET IMPORTED_TARGET GLOBAL ${arg_PKG_CONFIG})
      endif()
      if(NOT LOOPCUT_PC_${feature}_FOUND)
        message(STATUS "${what}: off, pkg-config finds no ${modules} (${hint})")
        return()
      endif()
      add_library(${arg_TARGET} INTERFACE)
      target_link_libraries(${arg_TARGET} INTERFACE PkgConfig::LOOPCUT_PC_${feature})
      list(GET arg_PKG_CONFIG 0 module)
      set(version "${LOOPCUT_PC_${feature}_${module}_VERSION}")
      if(NOT version)
        set(version "${LOOPCUT_PC_${feature}_VERSION}")
      endif()
      message(STATUS "${what}: ${module} ${version}")
    else()
      find_path(LOOPCUT_${feature}_INCLUDE_DIR ${arg_HEADER})
      find_library(LOOPCUT_${feature}_LIBRARY ${arg_LIBRARY})
      if(NOT LOOPCUT_${feature}_INCLUDE_DIR OR NOT LOOPCUT_${feature}_LIBRARY)
        message(STATUS "${what}: off, no ${arg_HEADER} and lib${arg_LIBRARY} (${hint})")
        return()
      endif()
      add_library(${arg_TARGET} INTERFACE)
      target_link_libraries(${arg_TARGET} INTERFACE "${LOOPCUT_${feature}_LIBRARY}")
      target_include_directories(${arg_TARGET} SYSTEM INTERFACE "${LOOPCUT_${feature}_INCLUDE_DIR}")
      message(STATUS "${what}: ${LOOPCUT_${feature}_LIBRARY}")
    endif()
    foreach(package IN LISTS arg_PACKAGES)
      _loopcut_package_get(${package} DEBIAN_DOC doc)
      _loopcut_package_get(${package} LICENSE_NAME license_name)
      _loopcut_record_license(${license_name} "/usr/share/doc/${doc}/copyright")
    endforeach()
  endif()
  set(LOOPCUT_HAS_${feature} ON PARENT_SCOPE)
endfunction()

# Stops the configuration, with one message, if a cross build lacks sources.
function(loopcut_check_third_party)
  get_property(missing GLOBAL PROPERTY LOOPCUT_MISSING_SOURCES)
  if(NOT missing)
    return()
  endif()
  string(REPLACE ";" " " missing "${missing}")
  set(command "${PROJECT_SOURCE_DIR}/tools/fetch_third_party.sh")
  if(NOT LOOPCUT_THIRD_PARTY_DIR STREQUAL "${PROJECT_SOURCE_DIR}/build/third_party")
    string(APPEND command " ${LOOPCUT_THIRD_PARTY_DIR}")
  endif()
  message(FATAL_ERROR "This cross build compiles its codec libraries from Debian's source packages, and "
    "${LOOPCUT_THIRD_PARTY_DIR} lacks: ${missing}. Fetch them with\n  ${command}\n"
    "(it asks for sudo if apt needs deb-src entries first), then configure again.")
endfunction()

# Puts the DLLs of the libraries built as DLLs beside the target's
# executable, copied again whenever one is rebuilt, so that it runs where it
# is built.
function(loopcut_place_runtime_dlls target)
  get_property(dlls GLOBAL PROPERTY LOOPCUT_RUNTIME_DLLS)
  get_property(builds GLOBAL PROPERTY LOOPCUT_RUNTIME_DLL_BUILDS)
  if(NOT dlls)
    return()
  endif()
  get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT folder)
    get_target_property(folder ${target} BINARY_DIR)
  endif()
  set(copies "")
  foreach(dll IN LISTS dlls)
    get_filename_component(dll_name "${dll}" NAME)
    add_custom_command(OUTPUT "${folder}/${dll_name}"
      COMMAND ${CMAKE_COMMAND} -E copy "${dll}" "${folder}/${dll_name}"
      DEPENDS "${dll}" ${builds} VERBATIM)  # the builds: the DLL is there once they are installed
    list(APPEND copies "${folder}/${dll_name}")
  endforeach()
  add_custom_target(${target}_runtime_dlls DEPENDS ${copies})
  add_dependencies(${target} ${target}_runtime_dlls)
endfunction()
