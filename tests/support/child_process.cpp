#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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

running_process spawn(const fs::path& dir, const std::vector<std::string>& args, const process_limits& limits) {
  std::vector<std::string> words = command_prefix();
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  running_process process = {0, capture_path(".out"), capture_path(".err")};
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = open(process.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(process.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) _exit(127);
    // Whatever else the test runner left open would count against the limits.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (limits.file_size >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {static_cast<rlim_t>(limits.file_size), static_cast<rlim_t>(limits.file_size)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    if (limits.open_files >= 0) {
      const rlimit limit = {static_cast<rlim_t>(limits.open_files), static_cast<rlim_t>(limits.open_files)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  process.pid = pid;
  return process;
}

}  // namespace

running_process start_loopcut(const fs::path& dir, const std::vector<std::string>& args) {
  return spawn(dir, args, {});
}

process_result wait_for(const running_process& process) {
  int status = 0;
  while (waitpid(process.pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  process_result result = {-1, 0, read_text(process.out_file), read_text(process.err_file)};
  fs::remove(process.out_file);
  fs::remove(process.err_file);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

process_result run_loopcut(const fs::path& dir, const std::vector<std::string>& args, const process_limits& limits) {
  return wait_for(spawn(dir, args, limits));
}
