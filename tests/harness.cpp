/*
 * Starts the program under test as a child with its three standard streams on pipes, and returns
 * both outputs and the exit code. The pipes are served at once, two by threads and one by the
 * caller, and the child is waited for only after they are drained. The one-core variant wraps the
 * same run in a temporary change of processor affinity.
 */
#include "harness.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace harness {

namespace {
std::string slurp(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}
}  // namespace

Scratch::Scratch() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ranmor-test-XXXXXX").string();
  dir_ = mkdtemp(tmpl.data());
}

Scratch::~Scratch() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Scratch::Put(const std::string& name, const std::string& text) const {
  std::ofstream(dir_ / name, std::ios::binary) << text;
}

std::string Scratch::Get(const std::string& name) const {
  std::ifstream f(dir_ / name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Scratch::Has(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

std::vector<std::string> Scratch::List() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  // A directory iterator promises no order; sorting lets two lists be compared.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Binary() { return RANMOR_BIN; }
std::string ExampleDir() { return RANMOR_EXAMPLE; }

Outcome Run(const std::filesystem::path& dir, const std::vector<std::string>& args, const std::string& input) {
  // A command that ends without reading all of its input must not take the test down with SIGPIPE.
  static const bool ignored = (signal(SIGPIPE, SIG_IGN), true);
  (void)ignored;
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // The child must not keep its own copy of in[1], or its standard input would never reach end of
  // file.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<std::string> words = {"ranmor"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid;
  std::string bin = Binary();
  int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent gives up its copies too, since slurp ends only once every write end of a pipe is
  // closed.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Outcome o;
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return o;
  }
  // Writing all the input before reading could deadlock, with the child blocked on a full output
  // pipe and this side on a full input pipe.
  std::thread feeder([&] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(in[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(in[1]);
  });
  std::thread errReader([&] { o.err = slurp(err[0]); });
  o.out = slurp(out[0]);
  errReader.join();
  feeder.join();
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports as a shell would: signal 9 gives 128 + 9 = 137.
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

Outcome RunOnOneCore(const std::filesystem::path& dir, const std::vector<std::string>& args,
                     const std::string& input) {
  cpu_set_t all, one;
  sched_getaffinity(0, sizeof all, &all);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; c++)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  // The child inherits the calling thread's affinity, so it is narrowed before Run and restored
  // after.
  sched_setaffinity(0, sizeof one, &one);
  Outcome o = Run(dir, args, input);
  sched_setaffinity(0, sizeof all, &all);
  return o;
}

}  // namespace harness
