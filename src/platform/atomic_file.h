// A file that appears under its name only once it is complete.
#pragma once

#include <cstddef>
#include <string>

namespace fracticon::platform {

// Written to a temporary file in the same folder and renamed over the final name on commit(), so a
// reader never sees half a file; the temporary file is removed if commit() is never reached.
// Failures throw std::runtime_error with a one-line message naming the file and the reason.
class AtomicFile {
 public:
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void write(const void* data, std::size_t size);

  // Ends the writing: gives the file the permissions a newly created file gets and closes it,
  // still under its temporary name.
  void close();

  // Closes the file if still open and moves it to its name.
  void commit();

  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void fail(const char* what) const;

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
};

// Writes all of `size` bytes to the descriptor, retrying short writes; returns false with errno
// set.
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace fracticon::platform
