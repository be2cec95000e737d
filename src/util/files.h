// Reading outside files safely: regular files only, opened without blocking, so a FIFO,
// socket or device can never hang the application.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace dm {

// The whole content of a regular file. Throws std::system_error whose what() is the
// operating system's text ("No such file or directory (os error 2)"), or "not a regular file".
std::string read_regular_file(const std::filesystem::path& path);

// Streams a regular file in chunks to `consume`; returns the byte count. Same errors.
uint64_t stream_regular_file(const std::filesystem::path& path, const std::function<void(std::string_view)>& consume);

// "<strerror> (os error N)", the form file errors take in command texts.
std::string os_error_text(int err);

}  // namespace dm
