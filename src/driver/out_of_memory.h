// Memory that runs out ends the run with one line, "out of memory", however
// many threads find it out at once: the new-handler's, a track's failure,
// the run's own check that not even one encoder fits.
#pragma once

// Prints "out of memory" unless it has been printed already.
void say_out_of_memory();

// For the new-handler: says it once, removes the temporary files and ends the
// process with the run's failure status. A thread that comes second waits for
// the first to end the process.
[[noreturn]] void end_out_of_memory();
