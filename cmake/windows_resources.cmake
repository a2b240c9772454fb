# The Windows program's resources (src/driver/loopcut.rc.in): its icon and
# its version information, compiled by windres into loopcut.exe. An object
# library of their own, so that the C++ warning flags never reach windres.
if(NOT WIN32)
  return()
endif()
enable_language(RC)
set(LOOPCUT_ICON "${PROJECT_SOURCE_DIR}/src/driver/loopcut.ico")
# Windows versions have four numbers; a project version may have fewer.
set(numbers "")
foreach(part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    list(APPEND numbers 0)
  else()
    list(APPEND numbers "${PROJECT_VERSION_${part}}")
  endif()
endforeach()
list(JOIN numbers "," LOOPCUT_VERSION_NUMBERS)
configure_file(src/driver/loopcut.rc.in loopcut.rc @ONLY)
add_library(loopcut_resources OBJECT "${CMAKE_CURRENT_BINARY_DIR}/loopcut.rc")
set_property(SOURCE "${CMAKE_CURRENT_BINARY_DIR}/loopcut.rc" APPEND PROPERTY OBJECT_DEPENDS "${LOOPCUT_ICON}")
target_sources(loopcut PRIVATE $<TARGET_OBJECTS:loopcut_resources>)
