// The one thin layer over the operating system's files: every command opens, writes, flushes, closes and
// renames through here, so outputs are checked, atomic, and tests can make any step fail.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "sys/error.h"

namespace sys {

// Text of the C library's error number, as in "open records.tab: no such file or directory".
std::string ErrnoText(int err);

// An input file opened for reading; closes on destruction. The text of a failure names the file.
class InFile {
 public:
  [[nodiscard]] static Result<InFile> Open(const std::string& path);
  InFile(InFile&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
  InFile& operator=(InFile&& o) noexcept;
  ~InFile();
  std::FILE* get() const { return f_; }

 private:
  explicit InFile(std::FILE* f) : f_(f) {}
  std::FILE* f_ = nullptr;
};

// A buffered writer over a file descriptor that remembers the first failure. Write never fails by itself;
// Flush and Close report the first error met since the writer was made.
class Output {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;
  explicit Output(int fd, std::string name);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  void Write(std::string_view s);
  void Put(char c) { if (len_ < kBufferSize) buf_[len_++] = c; else Write(std::string_view(&c, 1)); }
  [[nodiscard]] Result<void> Flush();
  bool Failed() const { return !err_.empty(); }
  const std::string& Name() const { return name_; }
  int Fd() const { return fd_; }

 private:
  void drain();
  int fd_;
  std::string name_;
  std::unique_ptr<char[]> buf_;
  size_t len_ = 0;
  std::string err_;
};

// Standard output and standard error as checked writers (process-wide, flushed by their users).
Output& Stdout();

// An output file replaced only on success: writes go to a temporary file beside the target, and Commit
// flushes, syncs, closes and renames it over the target. Without Commit (a failure, an early return) the
// temporary file is removed and an existing target is left as it was. Control+C and SIGTERM remove it too.
// A symbolic link is written through, as the kernel follows it: the file it leads to is the one replaced,
// and the link stays. A device, pipe or socket (/dev/null, a named pipe) cannot be replaced and is written
// directly, and so is a descriptor the process holds (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N), appending where it appends. A file with other hard links, or a writable file in a
// folder that is not, is overwritten in place at Commit (its inode, owner and links stay; a failure
// before Commit leaves it as it was; Control+C and SIGTERM during the copy wait for its end). A target
// that is a file this process opened with InFile::Open is refused: "output X is the input Y: write the
// output to another file".
class AtomicFile {
 public:
  [[nodiscard]] static Result<std::unique_ptr<AtomicFile>> Create(const std::string& path);
  // The same for a table the command reads and writes back (a read, modify, write of path itself).
  [[nodiscard]] static Result<std::unique_ptr<AtomicFile>> Rewrite(const std::string& path);
  ~AtomicFile();
  Output& Out() { return *out_; }
  [[nodiscard]] Result<void> Commit();
  // Commits files that are one answer: every one is written out, synced and closed before the first
  // replaces its target, and Control+C or SIGTERM wait until all are in place, so that a failure or an
  // interruption leaves the old targets together (only a failing rename, after the others, could not).
  [[nodiscard]] static Result<void> CommitAll(std::initializer_list<AtomicFile*> files);
  const std::string& Path() const { return path_; }

 private:
  // tmp empty: fd is the target itself, written directly.
  AtomicFile(std::string path, std::string target, std::string tmp, int fd);
  // Closes (if asked) and removes the temporary file, and the target if Create made it.
  void abandon(bool closeFd);
  // Everything of Commit before the target is replaced: flush, checks, sync and close.
  [[nodiscard]] Result<void> prepare();
  [[nodiscard]] static Result<std::unique_ptr<AtomicFile>> make(const std::string& path, bool rewrite);
  std::string path_, target_, tmp_;
  std::unique_ptr<Output> out_;
  bool done_ = false;
  bool prepared_ = false;
  bool closed_ = false;   // the temporary file is closed, ready to be renamed
  bool rewrite_ = false;  // path_ may be an input of that same name
  bool inPlace_ = false;  // tmp_ is copied over target_ at Commit (hard links, a folder not writable)
  bool created_ = false;  // target_ was made empty by following a link that led nowhere
  int slot_ = -1, createdSlot_ = -1;
};

// An output that a library writes by its name (GDAL opens, seeks and closes files itself): the library
// writes Temp(), a file of the target's name in a private folder made beside the target (in the system's
// temporary folder when the target's folder cannot take it, or the target is a device), and Commit copies
// it into the target through an AtomicFile, with all that AtomicFile does and refuses. Without Commit the
// folder and all in it are removed, and an existing target is left as it was; Control+C and SIGTERM
// remove them too.
class AtomicPath {
 public:
  [[nodiscard]] static Result<std::unique_ptr<AtomicPath>> Create(const std::string& path);
  ~AtomicPath();
  const std::string& Temp() const { return tmp_; }
  const std::string& Path() const { return path_; }
  [[nodiscard]] Result<void> Commit();

 private:
  AtomicPath(std::unique_ptr<AtomicFile> f, std::string path, std::string dir, std::string tmp);
  void discard();
  std::unique_ptr<AtomicFile> file_;
  std::string path_, dir_, tmp_;
  bool done_ = false;
  int slotFile_ = -1, slotDir_ = -1;
};

// Standard output held back: writes go to an unnamed temporary file, and Commit copies them to standard
// output, so a command that fails part-way through a long stream writes nothing there. Without Commit the
// file simply goes (it has no name to leave behind).
class Spool {
 public:
  [[nodiscard]] static Result<std::unique_ptr<Spool>> Create();
  ~Spool();
  Output& Out() { return *out_; }
  [[nodiscard]] Result<void> Commit();

 private:
  explicit Spool(int fd);
  std::unique_ptr<Output> out_;
};

// Keeps the numbers of standard input, output and error taken when the process was started with one of
// them closed (`>&-`): it is opened on /dev/null the other way round, so that reading or writing it
// still fails as on a closed descriptor, and no file opened later takes its number and gets the
// messages or progress lines meant for that stream.
void HoldStandardStreams();

// Installs the handlers that remove pending temporary files when the process is interrupted, killed by a
// fault or a closed pipe, or ended by an exception nobody handles (then it says "NAME: out of memory" or
// "NAME: internal error: ..." and exits with 1).
void InstallSignalCleanup();

// The name that those last words start with (the running command's, "ev.flip").
void SetCommandName(std::string_view name);

// Counts standard input among the files the process reads (a file the shell redirected into it).
void NoteStandardInput();

// Refuses an output at path that is an input of the process (a file opened with InFile::Open, standard
// input once noted) as its Commit would, "output X is the input Y: ...", so that a command can refuse it
// before it writes any output.
[[nodiscard]] Result<void> CheckNotInput(const std::string& path);

// Whether a path exists (stat succeeds).
bool Exists(const std::string& path);

// Whether two paths name one and the same file, existing or to be made: the same regular file (through
// links too), or, for a file not there yet, the same name in the same folder. Devices, pipes and
// descriptors (/dev/null, /dev/stdout) never count: writing both there loses nothing.
bool SameFile(const std::string& a, const std::string& b);

// Refuses outputs of one command that name the same file, since the last one written would replace the
// others: "outputs X and Y are the same file: give each output a file of its own". Empty paths (an
// output not asked for) are left out.
[[nodiscard]] Result<void> DistinctOutputs(std::initializer_list<std::string_view> paths);

// Whether standard error is a terminal (progress lines are shown only then).
bool StderrIsTerminal();

// Whether standard input is a terminal.
bool StdinIsTerminal();

// An exclusive lock on a folder, held until the object goes: a second taker waits for it. It locks the
// folder itself, so no lock file is left behind, and it outlives renames of the files inside.
class FolderLock {
 public:
  [[nodiscard]] static Result<FolderLock> Take(const std::string& dir);
  FolderLock(FolderLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Test hook: the nth write system call from now on (1 = the next) fails with ENOSPC; 0 turns it off.
void FailWriteAfter(int64_t n);

}  // namespace sys
