// Another program that keeps a file open for writing until the test tells it to close it: a
// child process, so the file is held open the way an outside editor or a tool holds it.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace dm::test {

class WritingHolder {
 public:
  // Returns once the child holds `file` open for writing (opened for appending, never truncated).
  explicit WritingHolder(const std::filesystem::path& file) {
    const std::string path = file.native();
    if (::pipe(told_) != 0 || ::pipe(answered_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe between fork and exit in a threaded parent. The parent's ends
      // are closed here, so a parent that dies ends the child too.
      ::close(told_[1]);
      ::close(answered_[0]);
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      char c = fd >= 0 ? 'o' : 'e';
      if (::write(answered_[1], &c, 1) != 1 || ::read(told_[0], &c, 1) != 1) ::_exit(1);
      ::close(fd);  // back from close(), the file is no longer open for writing
      c = 'c';
      ::_exit(::write(answered_[1], &c, 1) == 1 ? 0 : 1);
    }
    // Only the child keeps its ends, so a child that dies is seen as the end of its pipe.
    for (int* end : {&told_[0], &answered_[1]}) {
      ::close(*end);
      *end = -1;
    }
    char c = 0;
    holding_ = pid_ > 0 && ::read(answered_[0], &c, 1) == 1 && c == 'o';
  }
  WritingHolder(const WritingHolder&) = delete;
  WritingHolder& operator=(const WritingHolder&) = delete;
  ~WritingHolder() {
    close_now();
    if (told_[1] >= 0) ::close(told_[1]);  // a child that could not open the file ends too
    told_[1] = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    for (int fd : {told_[0], told_[1], answered_[0], answered_[1]})
      if (fd >= 0) ::close(fd);
  }

  bool holding() const { return holding_; }

  // Returns once the child has closed the file.
  void close_now() {
    if (!holding_) return;
    holding_ = false;
    char c = 'x';
    if (::write(told_[1], &c, 1) == 1) (void)!::read(answered_[0], &c, 1);
  }

 private:
  pid_t pid_ = -1;
  int told_[2] = {-1, -1};
  int answered_[2] = {-1, -1};
  bool holding_ = false;
};

}  // namespace dm::test
