/*
 * Opens the library once at construction and keeps the loader's reason on failure, so a failed
 * open surfaces only when symbol() is asked for something.
 */
#include "util/shared_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

namespace dm {

SharedLibrary::SharedLibrary(std::string file, std::string display_name)
    : file_(std::move(file)), display_name_(std::move(display_name)) {
  // RTLD_NOW binds every symbol at open, so an unresolved dependency fails here instead of at a
  // later call.
  handle_ = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = ::dlerror();
    error_ = why && *why ? why : "unknown error";
  }
}

void* SharedLibrary::symbol(const char* name) const {
  if (!handle_) throw LibraryUnavailable(fmt::format("{} could not be loaded: {}", display_name_, error_));
  ::dlerror();
  // A null address is reported as a missing symbol.
  void* address = ::dlsym(handle_, name);
  if (!address) throw LibraryUnavailable(fmt::format("{} ({}) has no {}", display_name_, file_, name));
  return address;
}

}  // namespace dm
