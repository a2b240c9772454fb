// Runs the built loopcut binary as a real child process, started as a shell
// starts it: every signal at its default disposition, none blocked.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// What a test takes in from a child, so that a fault which streams for ever
// (a refusal that lets a run through) fails its own test at once instead of
// filling the disk or the memory: the captured standard output, read from a
// pipe up to this much, after which the pipe is closed on the writer; a
// reader's output (command_output) likewise; and every file a child writes,
// under a file-size limit of this much unless the test sets a smaller one.
// The largest stream a test captures is under 16 MB, the largest file some
// 310 MB (track 7 with ten passes and a fade, in FLAC).
constexpr size_t CAPTURED_OUTPUT_BYTES = size_t{32} << 20;
constexpr long long CHILD_FILE_BYTES = 1LL << 30;

struct process_result {
  int exit_status;  // -1 when a signal ended the child
  int signal;       // the signal that ended it, or 0
  std::string out;  // everything it wrote to standard output
  std::string err;  // everything it wrote to standard error
  std::string terminal;  // what its terminal received, as it came (since the last read_terminal)
  // Its system calls that wrote (write, copy_file_range, ...), as Linux
  // counts them in /proc/PID/io; -1 where they could not be read.
  long long write_calls = -1;
  // Its peak resident memory in bytes, as the system counts it (ru_maxrss);
  // -1 where the child was not loopcut itself.
  long long peak_memory = -1;
  // The processor time its threads took, user and system (ru_utime and ru_stime).
  double cpu_seconds = 0;
};

struct process_limits {
  long long file_size = -1;   // RLIMIT_FSIZE in bytes, -1 for CHILD_FILE_BYTES
  long long open_files = -1;  // RLIMIT_NOFILE, -1 for none
  long long address_space = -1;  // RLIMIT_AS in bytes, -1 for none
  long long processes = -1;   // RLIMIT_NPROC (threads count too), -1 for none
  std::vector<int> ignored_signals;  // left ignored, as nohup leaves SIGHUP
  // Run as a user and group of this test process's own (own_user_id()), with
  // no other groups, so that permission bits bite and a limit on processes
  // counts this child's alone (root only).
  bool own_user = false;
  std::string stdout_path;    // standard output to this file (say /dev/full) instead of capturing it
  bool stdout_append = false;  // that file opened as `>>` opens it, else as `1<>` does: at its start, kept
  bool paused = false;        // start_loopcut: stopped before it runs, until resume()
  bool pid_namespace = false;  // the first process of a PID namespace of its own, as in a container (root only)
  // > 0: standard error on a pseudo-terminal this many columns wide (24
  // rows), the child's controlling terminal, as in a terminal window.
  int terminal_columns = 0;
  bool stdout_on_terminal = false;  // standard output on that terminal too
  // Standard output on a pipe that the test reads (read_output), which holds
  // the child up whenever it is full.
  bool stdout_on_pipe = false;
  // Root only: the cgroup files that the child sees in place of the
  // system's, in a mount namespace of its own, laid out below this folder
  // as they lie below / (proc/self/cgroup, proc/self/mountinfo, and
  // sys/fs/cgroup with the cgroups' files).
  std::filesystem::path cgroup_files;
};

// The user and group id that `own_user` gives the child: unused (no passwd
// entry needs it), in a high range no system hands out, and apart from every
// other test process's, being made from this one's process id.
unsigned own_user_id();

// Whether loopcut runs under an emulator (a cross build's tests), where
// limits on threads and memory bind the emulator rather than the program.
bool under_emulator();

// Skips a test whose encoding takes many minutes under an emulator (past
// ctest's timeout on two cores); there CI compares the cross build's files
// with the native build's instead. For a test body that includes gtest.
#define SKIP_ENCODING_UNDER_EMULATOR() \
  if (under_emulator()) GTEST_SKIP() << "too long to encode under an emulator; CI compares its files with the native build's"

// Under AddressSanitizer, the children that this test process starts from now
// on go without LeakSanitizer's check at exit (elsewhere it does nothing).
// That check stops every thread with ptrace from a thread of its own: a limit
// on threads forbids that thread, and a stop signal that comes in meanwhile
// is sent again once it is done, after a test may have sent its last
// SIGCONT, which leaves the child stopped for good. Each test is a process of
// its own, so no other test is touched.
void children_without_leak_check();

// Runs loopcut with `args` in directory `dir` and waits for it.
process_result run_loopcut(const std::filesystem::path& dir, const std::vector<std::string>& args,
                           const process_limits& limits = {});

// Standard output as the test takes it in: read on a thread of its own, so
// that the child never waits for the test.
struct output_capture;

// A child started without waiting, for tests that signal it.
struct running_process {
  int pid;     // loopcut's own, to signal it
  int waited;  // the test's child: loopcut, or the process that started it in a namespace of its own
  std::shared_ptr<output_capture> out;  // null where standard output goes elsewhere
  std::filesystem::path err_file;
  int terminal = -1;  // the pseudo-terminal's controlling side, or -1
  int output = -1;    // the reading end of standard output's pipe, or -1
};
running_process start_loopcut(const std::filesystem::path& dir, const std::vector<std::string>& args,
                              const process_limits& limits = {});
// Lets a child started paused, or stopped, run on.
void resume(const running_process& process);
// Stops the child with SIGSTOP and returns once it has stopped (true), or
// once it has ended (false).
bool stop(const running_process& process);
// What the child's terminal has received since the last read: until `until`
// has come (or `seconds` have passed, or the terminal has closed), or for an
// empty `until`, until nothing more comes for a tenth of a second.
std::string read_terminal(const running_process& process, const std::string& until = "", int seconds = 10);
// What the child's terminal holds now, without waiting.
std::string take_terminal(const running_process& process);
// Sets the terminal's width, which sends SIGWINCH to the child, as a
// terminal window that is resized does.
void resize_terminal(const running_process& process, int columns);
// Reads and drops what standard output's pipe holds, waiting up to
// `milliseconds` for the first of it; false once the child has closed it.
bool drop_output(const running_process& process, int milliseconds = 10);
// Whether standard output's pipe is full, so that the child's next write to
// it waits.
bool output_full(const running_process& process);
// Closes the test's end of standard output's pipe, as a reader that goes away
// does; wait_for then reads nothing of it.
void close_output(running_process& process);
// Waits for the child; one that runs past `seconds` is killed, and reported
// so with SIGKILL.
process_result wait_for(const running_process& process, int seconds = 600);

// The binary as the first words of a shell command, after its emulator's
// where the tests run under one; no word holds a blank or a quote.
std::string loopcut_command_words();

// Runs `command` through the shell and returns what it wrote to standard
// output, up to CHILD_FILE_BYTES, its files under that file-size limit too:
// how the tests ask the real readers (flac, metaflac, sndfile-info).
std::string command_output(const std::string& command);

// Runs loopcut with its standard output on a pipe, reads the first line from
// it (up to CAPTURED_OUTPUT_BYTES) and closes the pipe, then waits: what a
// reader such as `head -1` does.
process_result run_loopcut_reading_one_line(const std::filesystem::path& dir, const std::vector<std::string>& args);
