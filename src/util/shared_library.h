// A shared library opened with dlopen the first time one of its functions is needed, for the
// libraries only some commands use: linking them would load them (and everything behind them)
// at every start. A library that cannot be opened is no failure until a function of it is
// asked for; then the caller gets a LibraryUnavailable naming the library and the loader's
// reason.
#pragma once
#include <string>

#include "util/errors.h"

namespace dm {

class LibraryUnavailable : public CommandError {
 public:
  using CommandError::CommandError;
};

class SharedLibrary {
 public:
  // Opens `file` (a file name searched the loader's usual way, or a path) with its symbols kept
  // local. `display_name` names it in error texts.
  SharedLibrary(std::string file, std::string display_name);
  // The library stays open to the end of the process: threads or exit handlers it started may
  // still run its code.
  ~SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // The loader's reason when the library could not be opened (empty when it was).
  const std::string& load_error() const { return error_; }

  // The address of the symbol `name`. Throws LibraryUnavailable when the library could not be opened or
  // has no such symbol.
  void* symbol(const char* name) const;

  template <class Fn>
  Fn function(const char* name) const {
    return reinterpret_cast<Fn>(symbol(name));
  }

 private:
  std::string file_;
  std::string display_name_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace dm
