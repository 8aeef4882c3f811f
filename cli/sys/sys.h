// The one thin layer over the operating system's files: every command opens, writes, flushes, closes and
// renames through here, so outputs are checked, atomic, and tests can make any step fail.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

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
// A symbolic link is written through: the file it leads to is the one replaced, and the link stays. A
// device, pipe or socket (/dev/null, a named pipe) cannot be replaced and is written directly.
class AtomicFile {
 public:
  [[nodiscard]] static Result<std::unique_ptr<AtomicFile>> Create(const std::string& path);
  ~AtomicFile();
  Output& Out() { return *out_; }
  [[nodiscard]] Result<void> Commit();
  const std::string& Path() const { return path_; }

 private:
  // tmp empty: fd is the target itself, written directly.
  AtomicFile(std::string path, std::string target, std::string tmp, int fd);
  std::string path_, target_, tmp_;
  std::unique_ptr<Output> out_;
  bool done_ = false;
  int slot_ = -1;
};

// An output that a library writes by its name (GDAL opens, seeks and closes files itself): the library
// writes Temp(), a file in a private folder made beside the target, and Commit syncs it and renames it over
// the target. Without Commit the folder and all in it are removed, and an existing target is left as it
// was; Control+C and SIGTERM remove them too. Links are followed as by AtomicFile; a target that is not a
// plain file (a device, a pipe) cannot take a file that is written by seeking, and is refused.
class AtomicPath {
 public:
  [[nodiscard]] static Result<std::unique_ptr<AtomicPath>> Create(const std::string& path);
  ~AtomicPath();
  const std::string& Temp() const { return tmp_; }
  const std::string& Path() const { return path_; }
  [[nodiscard]] Result<void> Commit();

 private:
  AtomicPath(std::string path, std::string target, std::string dir, std::string tmp, int mode);
  void discard();
  std::string path_, target_, dir_, tmp_;
  int mode_;  // the mode to give the file: the replaced file's, or -1 for what the library gave it
  bool done_ = false;
  int slotFile_ = -1, slotDir_ = -1;
};

// Installs the handlers that remove pending temporary files when the process is interrupted.
void InstallSignalCleanup();

// Whether a path exists (stat succeeds).
bool Exists(const std::string& path);

// Whether standard error is a terminal (progress lines are shown only then).
bool StderrIsTerminal();

// Test hook: the nth write system call from now on (1 = the next) fails with ENOSPC; 0 turns it off.
void FailWriteAfter(int64_t n);

}  // namespace sys
