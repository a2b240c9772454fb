#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

void children_without_leak_check() {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(options != nullptr ? options : "") + ":detect_leaks=0").c_str(), 1);
#endif
}

namespace {

// In the child: what a shell leaves a program it starts, then the test's
// limits. Returns false if any of it failed.
bool prepare_child(const fs::path& dir, const process_limits& limits) {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) return false;
  // Whatever else the test runner left open would count against the limits.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  if (chdir(dir.c_str()) != 0) return false;
  // A signal that dumps core (SIGQUIT) must not leave a core file behind.
  if (!set_limit(RLIMIT_CORE, 0)) return false;
  if (limits.file_size >= 0 && !set_limit(RLIMIT_FSIZE, limits.file_size)) return false;
  if (limits.open_files >= 0 && !set_limit(RLIMIT_NOFILE, limits.open_files)) return false;
  if (limits.address_space >= 0 && !set_limit(RLIMIT_AS, limits.address_space)) return false;
  if (limits.processes >= 0 && !set_limit(RLIMIT_NPROC, limits.processes)) return false;
  for (const int signal_number : limits.ignored_signals) signal(signal_number, SIG_IGN);
  if (limits.as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) return false;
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

// Forks and execs loopcut; `out_fd` (or, when -1, the capture file) becomes
// its standard output.
running_process spawn(const fs::path& dir, const std::vector<std::string>& args, const process_limits& limits,
                      int out_fd) {
  std::vector<std::string> words = command_prefix();
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  running_process process = {0, 0, capture_path(".out"), capture_path(".err")};
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = out_fd;
    if (out < 0) {
      out = limits.stdout_path.empty() ? open(process.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                       : open(limits.stdout_path.c_str(), O_WRONLY);
    }
    const int err = open(process.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || !prepare_child(dir, limits)) _exit(127);
    if (limits.pid_namespace) run_in_pid_namespace();
    execvp(argv[0], argv.data());
    _exit(127);
  }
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

running_process start_loopcut(const fs::path& dir, const std::vector<std::string>& args,
                              const process_limits& limits) {
  return spawn(dir, args, limits, -1);
}

void resume(const running_process& process) { kill(process.waited, SIGCONT); }

process_result wait_for(const running_process& process, int seconds) {
  for (int waited = 0;; ++waited) {
    // Ended, and left unreaped so that its /proc entry can still be read.
    siginfo_t info = {};
    const int done = waitid(P_PID, static_cast<id_t>(process.waited), &info, WEXITED | WNOHANG | WNOWAIT);
    if (done == 0 && info.si_pid == process.waited) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitid failed");
    if (waited == seconds * 1000) kill(process.waited, SIGKILL);
    usleep(1000);
  }
  const long long write_calls = process.pid == process.waited ? write_calls_of(process.waited) : -1;
  int status = 0;
  while (waitpid(process.waited, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  process_result result = {-1, 0, read_if_there(process.out_file), read_if_there(process.err_file), write_calls};
  std::error_code ignored;
  fs::remove(process.out_file, ignored);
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
  while (read(ends[0], &c, 1) == 1) {
    line += c;
    if (c == '\n') break;
  }
  close(ends[0]);
  process_result result = wait_for(process);
  result.out = line;
  return result;
}

std::string command_output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}
