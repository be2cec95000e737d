// libcurl, loaded the first time a command needs it. Linking it would load it and the two dozen
// libraries behind it (TLS, Kerberos, LDAP, ...) at every start, which costs more than the rest
// of a short command. These definitions stand in for the libcurl functions this program calls
// and forward to the real ones.
#include <curl/curl.h>

#include <cstdarg>

#include "util/shared_library.h"

namespace {

// The real function `name` of libcurl; throws LibraryUnavailable when the library or the
// function is missing.
template <class Fn>
Fn real(const char* name) {
  static const dm::SharedLibrary library("libcurl.so.4", "libcurl");
  return library.function<Fn>(name);
}

#define DM_CURL_FN(name) static const auto fn = real<decltype(&::name)>(#name)

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  DM_CURL_FN(curl_global_init);
  return fn(flags);
}

CURL* curl_easy_init(void) {
  DM_CURL_FN(curl_easy_init);
  return fn();
}

void curl_easy_cleanup(CURL* curl) {
  DM_CURL_FN(curl_easy_cleanup);
  fn(curl);
}

void curl_easy_reset(CURL* curl) {
  DM_CURL_FN(curl_easy_reset);
  fn(curl);
}

CURLcode curl_easy_perform(CURL* curl) {
  DM_CURL_FN(curl_easy_perform);
  return fn(curl);
}

// libcurl fixes these signatures: va_start follows an enum parameter, which clang flags as a
// promotion hazard. libcurl's option and info enums are int-sized, so nothing is promoted.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
// The one argument after the option has the type its number range gives it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  DM_CURL_FN(curl_easy_setopt);
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = fn(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = fn(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = fn(curl, option, va_arg(args, curl_off_t));
  } else {
    result = fn(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

// Every information item is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  DM_CURL_FN(curl_easy_getinfo);
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return fn(curl, info, out);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

const char* curl_easy_strerror(CURLcode code) {
  DM_CURL_FN(curl_easy_strerror);
  return fn(code);
}

void curl_free(void* p) {
  DM_CURL_FN(curl_free);
  fn(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
  DM_CURL_FN(curl_slist_append);
  return fn(list, data);
}

void curl_slist_free_all(curl_slist* list) {
  DM_CURL_FN(curl_slist_free_all);
  fn(list);
}

CURLU* curl_url(void) {
  DM_CURL_FN(curl_url);
  return fn();
}

void curl_url_cleanup(CURLU* handle) {
  DM_CURL_FN(curl_url_cleanup);
  fn(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  DM_CURL_FN(curl_url_get);
  return fn(handle, what, part, flags);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  DM_CURL_FN(curl_url_set);
  return fn(handle, what, part, flags);
}

const char* curl_url_strerror(CURLUcode code) {
  DM_CURL_FN(curl_url_strerror);
  return fn(code);
}

}  // extern "C"
