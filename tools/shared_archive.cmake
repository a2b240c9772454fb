# Makes the full-size synthetic archive that the process tests read, unless an
# archive from the same generator is there already, so that build folders
# that share one folder for it (the presets do) make it once between them.
#
#   cmake -D ARCHIVE=PATH -D GENERATOR=COMMAND -D SOURCES=FILES -P shared_archive.cmake
#
# COMMAND starts make_archive (with an emulator before it in a cross build)
# and FILES are the sources its output depends on, both with | between words.
# The archive is written under a temporary name and renamed into place, and
# only then stamped with a digest of FILES (PATH.stamp): an interrupted run
# leaves no archive that a later run trusts, and a changed generator makes a
# new one.
cmake_minimum_required(VERSION 3.25)

foreach(variable ARCHIVE GENERATOR SOURCES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "shared_archive.cmake: -D ${variable}=... is missing")
  endif()
endforeach()
string(REPLACE "|" ";" generator "${GENERATOR}")
string(REPLACE "|" ";" sources "${SOURCES}")

set(digests "")
foreach(source IN LISTS sources)
  file(SHA256 "${source}" digest)
  get_filename_component(name "${source}" NAME)
  string(APPEND digests "${digest} ${name}\n")
endforeach()
string(SHA256 stamp "${digests}")

set(stamp_file "${ARCHIVE}.stamp")
if(EXISTS "${ARCHIVE}" AND EXISTS "${stamp_file}")
  file(READ "${stamp_file}" recorded)
  if(recorded STREQUAL stamp)
    message(STATUS "reusing ${ARCHIVE}")
    return()
  endif()
endif()

get_filename_component(folder "${ARCHIVE}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
# Temporary files that an interrupted run left behind, once no run can still
# be writing them.
string(TIMESTAMP now "%s" UTC)
file(GLOB leftovers "${ARCHIVE}.*.part")
foreach(leftover IN LISTS leftovers)
  file(TIMESTAMP "${leftover}" written "%s" UTC)
  if(written MATCHES "^[0-9]+$")
    math(EXPR age "${now} - ${written}")
    if(age GREATER 600)
      file(REMOVE "${leftover}")
    endif()
  endif()
endforeach()

# Two test runs may make it at once: each writes its own temporary file, and
# the renames, of identical contents, leave a whole archive either way.
string(RANDOM LENGTH 12 tag)
set(part "${ARCHIVE}.${tag}.part")
file(REMOVE "${stamp_file}")
message(STATUS "making ${ARCHIVE}")
execute_process(COMMAND ${generator} "${part}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${part}")
  message(FATAL_ERROR "making ${ARCHIVE} failed: ${status}")
endif()
file(RENAME "${part}" "${ARCHIVE}")
file(WRITE "${stamp_file}.${tag}.part" "${stamp}")
file(RENAME "${stamp_file}.${tag}.part" "${stamp_file}")
