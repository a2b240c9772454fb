# WebAssembly with Debian's emscripten: loopcut.js and loopcut.wasm, a
# command line that node runs on the real files (NODERAWFS). Emscripten's own
# toolchain file does the work; this one sets what differs.

# The tests run under plain node. Emscripten's file would have node run them
# with --experimental-wasm-threads, which node 20 refuses; it keeps an
# emulator that is already set.
find_program(LOOPCUT_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${LOOPCUT_NODE}")

# Emscripten's toolchain file lies in its own tree, where emcc's link leads
# (/usr/bin/emcc is a link into /usr/share/emscripten on Debian).
find_program(LOOPCUT_EMCC emcc REQUIRED)
file(REAL_PATH "${LOOPCUT_EMCC}" emcc_path)
get_filename_component(emscripten_root "${emcc_path}" DIRECTORY)
include("${emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")

# The configure scripts of the libraries built with autotools run under
# emconfigure, which hands them emcc's archiver and the rest of its tools.
find_program(LOOPCUT_EMCONFIGURE emconfigure HINTS "${emscripten_root}" REQUIRED)

# -O3 for the codec libraries that configure scripts build too (CMake's
# Release has it already). Wasm's 128-bit SIMD, its float-to-int conversions
# that do not trap (without them every conversion is a range check and a
# branch) and bulk memory (memcpy and memmove as one instruction, not a loop
# of emscripten's C library), which node and the browsers of the last years
# run. A change here takes a fresh build folder: the libraries' builds keep
# the flags they were configured with.
set(CMAKE_C_FLAGS_INIT "-O3 -msimd128 -mnontrapping-fptoint -mbulk-memory")
set(CMAKE_CXX_FLAGS_INIT "-msimd128 -mnontrapping-fptoint -mbulk-memory")
# A command line for node: the host's files as they are, the memory that a
# run's buffers and encoders need, and an exit status that node passes on.
# The module is compiled before main starts, not fetched: node 18 and later
# have a fetch that takes no file path, which emscripten 3.1.6 would try.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-sENVIRONMENT=node -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1 -sWASM_ASYNC_COMPILATION=0")
