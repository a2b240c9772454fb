// What the page's C API (web/loopcut_web.cpp) takes from emscripten, for a
// native build of it: a function of the host's, which the page writes in
// JavaScript, is declared here and defined by the program that calls the
// API (web_api_fuzz.cpp stands in for the page's host); nothing is kept
// alive by name.
#pragma once

#define EMSCRIPTEN_KEEPALIVE
#define EM_JS(result, name, parameters, ...) result name parameters
