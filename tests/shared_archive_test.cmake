# tools/shared_archive.cmake run for real, in a scratch folder, with small
# stand-ins for make_archive: it makes the archive once, reuses it while the
# generator's sources stay the same, makes it again when they change, and
# leaves nothing that a later run trusts when the generator fails halfway.
#
#   cmake -D WORK=FOLDER -P shared_archive_test.cmake
cmake_minimum_required(VERSION 3.25)

set(script "${CMAKE_CURRENT_LIST_DIR}/../tools/shared_archive.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(archive "${WORK}/shared/music.dat")
set(source "${WORK}/generator.cpp")
foreach(version 1 2 3)
  file(WRITE "${WORK}/content${version}" "archive of generator ${version}\n")
endforeach()

# Runs the script with a generator, its words separated by |; sets `status`.
function(run_script generator)
  execute_process(COMMAND "${CMAKE_COMMAND}" -D "ARCHIVE=${archive}" -D "GENERATOR=${generator}"
    -D "SOURCES=${source}" -P "${script}" RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  set(status "${result}" PARENT_SCOPE)
endfunction()

function(expect_archive content_file what)
  if(NOT EXISTS "${archive}")
    message(FATAL_ERROR "${what}: no archive")
  endif()
  file(READ "${archive}" got)
  file(READ "${content_file}" want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${what}: the archive holds '${got}', not '${want}'")
  endif()
endfunction()

function(expect_no_part_files what)
  file(GLOB parts "${archive}*.part")
  if(parts)
    message(FATAL_ERROR "${what}: temporary files left: ${parts}")
  endif()
endfunction()

set(copy "${CMAKE_COMMAND}|-E|copy")
set(fails "${CMAKE_COMMAND}|-E|false")
# Writes part of its output, then fails, as an interrupted make_archive would.
set(fails_halfway "sh|-c|printf half > \"$0\" && exit 1")

# Made when missing, in a folder of its own made on the way.
file(WRITE "${source}" "version 1\n")
run_script("${copy}|${WORK}/content1")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "first run failed: ${status}")
endif()
expect_archive("${WORK}/content1" "first run")
expect_no_part_files("first run")

# Reused while the sources are the same: the generator is not run at all.
run_script("${fails}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "second run with the same sources ran the generator: ${status}")
endif()
expect_archive("${WORK}/content1" "second run")

# Made again when a source changes.
file(WRITE "${source}" "version 2\n")
run_script("${copy}|${WORK}/content2")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "run after a change failed: ${status}")
endif()
expect_archive("${WORK}/content2" "run after a change")

# A generator that fails halfway: the run fails, leaves no temporary file
# and no stamp, and the next run makes the archive.
file(WRITE "${source}" "version 3\n")
run_script("${fails_halfway}")
if(status EQUAL 0)
  message(FATAL_ERROR "a failing generator passed")
endif()
expect_no_part_files("failed run")
if(EXISTS "${archive}.stamp")
  message(FATAL_ERROR "a failed run left a stamp")
endif()
run_script("${copy}|${WORK}/content3")
expect_archive("${WORK}/content3" "run after a failed one")

# The same with no archive before: none is left.
file(REMOVE "${archive}" "${archive}.stamp")
run_script("${fails_halfway}")
if(EXISTS "${archive}")
  message(FATAL_ERROR "a failing generator left an archive")
endif()

# A temporary file an interrupted run left an hour ago is removed; a fresh
# one, which another run may still be writing, is not.
file(WRITE "${archive}.old.part" "left behind")
file(WRITE "${archive}.new.part" "being written")
execute_process(COMMAND touch -d "1 hour ago" "${archive}.old.part" RESULT_VARIABLE touched)
if(NOT touched EQUAL 0)
  message(FATAL_ERROR "touch -d failed")
endif()
run_script("${copy}|${WORK}/content3")
if(EXISTS "${archive}.old.part" OR NOT EXISTS "${archive}.new.part")
  message(FATAL_ERROR "leftovers: the old one should be gone, the fresh one kept")
endif()
expect_archive("${WORK}/content3" "run with leftovers")
file(REMOVE_RECURSE "${WORK}")
