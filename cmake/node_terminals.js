// The standard streams of loopcut.js are terminals only where node finds
// them so (linked with --pre-js). Emscripten marks all three as terminals,
// which would draw the progress line, meant for a terminal, into pipes and
// files as well.
Module['onRuntimeInitialized'] = function() {
  var tty = require('tty');
  for (var fd = 0; fd < 3; ++fd) {
    if (FS.streams[fd]) FS.streams[fd].tty = tty.isatty(fd);
  }
};
