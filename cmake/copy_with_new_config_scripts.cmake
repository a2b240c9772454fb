# Copies the sources of a package built with configure from FROM into TO and
# puts autotools-dev's config.sub and config.guess in place of the package's,
# which may be too old to know the target (wasm32-unknown-emscripten).
#   cmake -D FROM=dir -D TO=dir -P copy_with_new_config_scripts.cmake
# file(COPY) keeps the files' times, so that make sees configure and the
# Makefiles as new as their sources, as in the original.
set(scripts /usr/share/misc)
foreach(script config.sub config.guess)
  if(NOT EXISTS "${scripts}/${script}")
    message(FATAL_ERROR "${scripts}/${script} is missing (Debian: autotools-dev)")
  endif()
endforeach()
file(REMOVE_RECURSE "${TO}")
file(COPY "${FROM}/" DESTINATION "${TO}")
file(GLOB_RECURSE old_scripts "${TO}/config.sub" "${TO}/config.guess")  # in any folder
if(NOT old_scripts)
  message(FATAL_ERROR "${FROM} has no config.sub or config.guess to replace")
endif()
foreach(old IN LISTS old_scripts)
  get_filename_component(script "${old}" NAME)
  file(COPY_FILE "${scripts}/${script}" "${old}")
endforeach()
