#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Set by CMake: the binary, and for cross builds an emulator command, its
// words separated by '|'.
std::vector<std::string> command_prefix() {
  std::vector<std::string> prefix;
  const std::string emulator = LOOPCUT_TEST_EMULATOR;
  size_t at = 0;
  while (at < emulator.size()) {
    const size_t end = emulator.find('|', at);
    const std::string part = emulator.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!part.empty()) prefix.push_back(part);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  prefix.push_back(LOOPCUT_BINARY);
  return prefix;
}

fs::path capture_path(const char* what) {
  static int counter = 0;
  return fs::temp_directory_path() /
         ("loopcut-capture-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + what);
}

bool set_limit(int resource, long long value) {
  const rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  return setrlimit(resource, &limit) == 0;
}

}  // namespace

// The reading thread holds the capture too, so that a test that ends before
// it waits (a failed assertion) leaves the thread its capture until the
// child is gone.
struct output_capture {
  int pipe = -1;  // the reading end, closed by the thread once it is done
  std::string text;
  bool overflowed = false;  // the writer went on past CAPTURED_OUTPUT_BYTES
  std::thread reader;
  ~output_capture() {
    if (reader.joinable()) reader.detach();
  }
};

namespace {

// Reads the pipe into the capture until the writer closes it, or up to
// CAPTURED_OUTPUT_BYTES: then the pipe is closed, and the writer's next
// write fails (EPIPE, or SIGPIPE where it does not ignore it).
void read_capture(output_capture& capture) {
  char buffer[1 << 16];
  while (capture.text.size() < CAPTURED_OUTPUT_BYTES) {
    const ssize_t got = read(capture.pipe, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    capture.overflowed = capture.text.size() + static_cast<size_t>(got) > CAPTURED_OUTPUT_BYTES;
    capture.text.append(buffer, std::min(static_cast<size_t>(got), CAPTURED_OUTPUT_BYTES - capture.text.size()));
  }
  close(capture.pipe);
}

}  // namespace

unsigned own_user_id() {
  // Far above the ranges that systems and containers hand out (up to some
  // millions), below 2^31 for whatever reads an id as a signed number.
  constexpr unsigned BASE = 2000000000;
  return BASE + static_cast<unsigned>(getpid());
}

void children_without_leak_check() {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(options != nullptr ? options : "") + ":detect_leaks=0").c_str(), 1);
#endif
}

namespace {

// The mounts that give a child the cgroup files below `root`: each one's
// source and target, made before the fork, so that the child allocates
// nothing.
struct bind_mount {
  std::string from;
  std::string to;
};
std::vector<bind_mount> cgroup_mounts(const fs::path& root) {
  if (root.empty()) return {};
  return {{(root / "sys/fs/cgroup").string(), "/sys/fs/cgroup"},
          {(root / "proc/self/cgroup").string(), "/proc/self/cgroup"},
          {(root / "proc/self/mountinfo").string(), "/proc/self/mountinfo"}};
}

// In the child: a mount namespace of its own, where `mounts` stand over the
// system's files. /proc/self is the child's, and stays its own once it
// runs loopcut.
bool mount_over(const std::vector<bind_mount>& mounts) {
  if (mounts.empty()) return true;
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  for (const bind_mount& bind : mounts) {
    if (mount(bind.from.c_str(), bind.to.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  }
  return true;
}

// In the child: what a shell leaves a program it starts, then the test's
// limits, and `user` as its user and group where it is to have its own.
// Returns false if any of it failed.
bool prepare_child(const fs::path& dir, const process_limits& limits, unsigned user,
                   const std::vector<bind_mount>& mounts) {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) return false;
  // Whatever else the test runner left open would count against the limits.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  if (chdir(dir.c_str()) != 0) return false;
  // A signal that dumps core (SIGQUIT) must not leave a core file behind.
  if (!set_limit(RLIMIT_CORE, 0)) return false;
  const long long file_size = limits.file_size >= 0 ? std::min(limits.file_size, CHILD_FILE_BYTES) : CHILD_FILE_BYTES;
  if (!set_limit(RLIMIT_FSIZE, file_size)) return false;
  if (limits.open_files >= 0 && !set_limit(RLIMIT_NOFILE, limits.open_files)) return false;
  if (limits.address_space >= 0 && !set_limit(RLIMIT_AS, limits.address_space)) return false;
  if (limits.processes >= 0 && !set_limit(RLIMIT_NPROC, limits.processes)) return false;
  for (const int signal_number : limits.ignored_signals) signal(signal_number, SIG_IGN);
  if (!mount_over(mounts)) return false;
  if (limits.own_user && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) return false;
  if (limits.paused) raise(SIGSTOP);
  return true;
}

// In the child: the rest happens in a child of its own that is process 1 of
// a new PID namespace, while this one waits for it and ends as it ended.
void run_in_pid_namespace() {
  if (unshare(CLONE_NEWPID) != 0) _exit(127);
  const pid_t inner = fork();
  if (inner < 0) _exit(127);
  if (inner == 0) return;
  int status = 0;
  while (waitpid(inner, &status, 0) < 0) {
    if (errno != EINTR) _exit(127);
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// The pid, as this namespace sees it, of the first child of `parent`.
int first_child_of(pid_t parent) {
  const fs::path children = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  for (int i = 0; i < 5000; ++i) {
    std::error_code ignored;
    if (fs::exists(children, ignored)) {
      const std::string text = read_text(children);
      if (!text.empty()) return std::stoi(text);
    }
    usleep(1000);
  }
  throw std::runtime_error("no child in the new PID namespace");
}

void set_columns(int terminal, int columns) {
  const winsize size = {24, static_cast<unsigned short>(columns), 0, 0};
  if (ioctl(terminal, TIOCSWINSZ, &size) != 0) throw std::runtime_error("cannot set the terminal's size");
}

// A new pseudo-terminal `columns` wide: its controlling side, and the name of
// the side that the child opens.
int open_terminal(int columns, std::string* name) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 || ptsname(terminal) == nullptr) {
    throw std::runtime_error("no pseudo-terminal");
  }
  *name = ptsname(terminal);
  set_columns(terminal, columns);
  // The child's output waits for nobody: read as it comes, between checks.
  if (fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot make the terminal non-blocking");
  }
  return terminal;
}

// In the child: a session of its own, whose controlling terminal is `name`;
// returns its descriptor, or -1.
int become_terminal_session(const std::string& name) {
  if (setsid() < 0) return -1;
  const int terminal = open(name.c_str(), O_RDWR);
  if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) return -1;
  return terminal;
}

// Forks and execs loopcut; `out_fd` (or, when -1, the capture's pipe) becomes
// its standard output.
running_process spawn(const fs::path& dir, const std::vector<std::string>& args, const process_limits& limits,
                      int out_fd) {
  std::vector<std::string> words = command_prefix();
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  running_process process = {0, 0, nullptr, capture_path(".err")};
  std::string terminal_name;
  if (limits.terminal_columns > 0) process.terminal = open_terminal(limits.terminal_columns, &terminal_name);
  int pipe_ends[2] = {-1, -1};
  const bool captured = out_fd < 0 && !limits.stdout_on_terminal && limits.stdout_path.empty();
  if (limits.stdout_on_pipe || captured) {
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    out_fd = pipe_ends[1];
    if (limits.stdout_on_pipe) {
      process.output = pipe_ends[0];
    } else {
      process.out = std::make_shared<output_capture>();
      process.out->pipe = pipe_ends[0];
    }
  }
  const unsigned user = own_user_id();
  const std::vector<bind_mount> mounts = cgroup_mounts(limits.cgroup_files);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int terminal = process.terminal >= 0 ? become_terminal_session(terminal_name) : -1;
    int out = limits.stdout_on_terminal ? terminal : out_fd;
    if (out < 0 && !limits.stdout_on_terminal) {
      out = open(limits.stdout_path.c_str(), limits.stdout_append ? O_WRONLY | O_APPEND : O_WRONLY);
    }
    const int err = process.terminal >= 0 ? terminal : open(process.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || !prepare_child(dir, limits, user, mounts)) {
      _exit(127);
    }
    if (limits.pid_namespace) run_in_pid_namespace();
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pipe_ends[1] >= 0) close(pipe_ends[1]);
  if (process.out != nullptr) process.out->reader = std::thread([capture = process.out] { read_capture(*capture); });
  process.pid = limits.pid_namespace ? first_child_of(pid) : pid;
  process.waited = pid;
  if (limits.paused) {
    int status = 0;
    if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) throw std::runtime_error("child did not stop");
  }
  return process;
}

std::string read_if_there(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) ? read_text(path) : std::string();
}

// The count of system calls that wrote, from the /proc/PID/io of a process
// that has ended but is not yet reaped; -1 where there is none.
long long write_calls_of(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value) {
    if (name == "syscw:") return value;
  }
  return -1;
}

}  // namespace

bool under_emulator() { return std::string(LOOPCUT_TEST_EMULATOR) != ""; }

std::string loopcut_command_words() {
  std::string words;
  for (const std::string& word : command_prefix()) words += (words.empty() ? "" : " ") + word;
  return words;
}

running_process start_loopcut(const fs::path& dir, const std::vector<std::string>& args,
                              const process_limits& limits) {
  return spawn(dir, args, limits, -1);
}

void resume(const running_process& process) { kill(process.waited, SIGCONT); }

bool stop(const running_process& process) {
  kill(process.waited, SIGSTOP);
  siginfo_t info = {};
  while (waitid(P_PID, static_cast<id_t>(process.waited), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) throw std::runtime_error("waitid failed");
  }
  return info.si_code == CLD_STOPPED;
}

namespace {

// Appends what the terminal holds to `text`, waiting up to `milliseconds`
// for the first of it. False once the terminal has closed: the child and
// everything it started have ended, and all it wrote has been read.
bool read_some(int terminal, std::string& text, int milliseconds) {
  pollfd ready = {terminal, POLLIN, 0};
  if (poll(&ready, 1, milliseconds) <= 0) return true;
  char buffer[4096];
  const ssize_t got = read(terminal, buffer, sizeof buffer);
  if (got > 0) text.append(buffer, static_cast<size_t>(got));
  return got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
}

}  // namespace

std::string read_terminal(const running_process& process, const std::string& until, int seconds) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const size_t had = text.size();
    if (!read_some(process.terminal, text, 100)) break;
    if (until.empty() ? text.size() == had : text.find(until) != std::string::npos) break;
  }
  return text;
}

std::string take_terminal(const running_process& process) {
  std::string text;
  for (size_t had = SIZE_MAX; had != text.size();) {
    had = text.size();
    if (!read_some(process.terminal, text, 0)) break;
  }
  return text;
}

void resize_terminal(const running_process& process, int columns) { set_columns(process.terminal, columns); }

bool drop_output(const running_process& process, int milliseconds) {
  pollfd ready = {process.output, POLLIN, 0};
  if (poll(&ready, 1, milliseconds) <= 0) return true;
  char buffer[1 << 16];
  const ssize_t got = read(process.output, buffer, sizeof buffer);
  return got > 0 || (got < 0 && errno == EINTR);
}

bool output_full(const running_process& process) {
  int held = 0;
  const int capacity = fcntl(process.output, F_GETPIPE_SZ);
  return ioctl(process.output, FIONREAD, &held) == 0 && capacity > 0 && held >= capacity;
}

void close_output(running_process& process) {
  close(process.output);
  process.output = -1;
}

process_result wait_for(const running_process& process, int seconds) {
  std::string terminal;
  for (int waited = 0;; ++waited) {
    // Ended, and left unreaped so that its /proc entry can still be read.
    siginfo_t info = {};
    const int done = waitid(P_PID, static_cast<id_t>(process.waited), &info, WEXITED | WNOHANG | WNOWAIT);
    if (done == 0 && info.si_pid == process.waited) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitid failed");
    if (waited == seconds * 1000) kill(process.waited, SIGKILL);
    // A full terminal or pipe would hold the child up.
    if (process.output >= 0) drop_output(process, 0);
    if (process.terminal >= 0) {
      read_some(process.terminal, terminal, 1);
      if (terminal.size() >= CAPTURED_OUTPUT_BYTES) kill(process.waited, SIGKILL);
    } else {
      usleep(1000);
    }
  }
  if (process.terminal >= 0) {
    // What is still on its way: the terminal closes once it has all been
    // read (or stays silent, where the child never opened it).
    for (;;) {
      const size_t had = terminal.size();
      if (!read_some(process.terminal, terminal, 1000) || terminal.size() == had) break;
    }
    close(process.terminal);
  }
  if (process.output >= 0) close(process.output);
  const long long write_calls = process.pid == process.waited ? write_calls_of(process.waited) : -1;
  int status = 0;
  struct rusage usage = {};
  while (wait4(process.waited, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  process_result result = {-1, 0, "", read_if_there(process.err_file), terminal, write_calls};
  if (process.out != nullptr) {
    process.out->reader.join();
    result.out = std::move(process.out->text);
    // Said in a few words, which no expectation matches, rather than
    // printed whole by every one that fails.
    if (process.out->overflowed) {
      result.out = "[standard output ran past the test's bound of " + std::to_string(CAPTURED_OUTPUT_BYTES) +
                   " bytes; it began: " + result.out.substr(0, 64) + "]";
    }
  }
  if (process.pid == process.waited) result.peak_memory = static_cast<long long>(usage.ru_maxrss) * 1024;
  const auto seconds_of = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  result.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  std::error_code ignored;
  fs::remove(process.err_file, ignored);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

process_result run_loopcut(const fs::path& dir, const std::vector<std::string>& args, const process_limits& limits) {
  return wait_for(spawn(dir, args, limits, -1));
}

process_result run_loopcut_reading_one_line(const fs::path& dir, const std::vector<std::string>& args) {
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
  const running_process process = spawn(dir, args, {}, ends[1]);
  close(ends[1]);
  std::string line;
  char c = 0;
  while (line.size() < CAPTURED_OUTPUT_BYTES && read(ends[0], &c, 1) == 1) {
    line += c;
    if (c == '\n') break;
  }
  close(ends[0]);
  process_result result = wait_for(process);
  result.out = line;
  return result;
}

std::string command_output(const std::string& command) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (dup2(ends[1], 1) < 0 || !set_limit(RLIMIT_FSIZE, CHILD_FILE_BYTES)) _exit(127);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  std::string text;
  char buffer[1 << 16];
  while (text.size() < static_cast<size_t>(CHILD_FILE_BYTES)) {
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  // A reader still writing is ended by the closed pipe.
  close(ends[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return text;
}
