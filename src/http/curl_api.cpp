#include "http/curl_api.h"

#include <dlfcn.h>

#include <string>

namespace vantora::http::curl {
namespace {

// The soname of the libcurl built against OpenSSL, the one the headers come from.
constexpr const char* kLibrary = "libcurl.so.4";

template <typename F>
bool resolve(void* lib, const char* name, F& fn, std::string& missing) {
  void* sym = dlsym(lib, name);
  if (!sym) {
    missing = name;
    return false;
  }
  fn = reinterpret_cast<F>(sym);
  return true;
}

Result<const Api*> load() {
  // Kept loaded for the life of the process, as a linked library would be. Its symbols are
  // bound as each library asks (libcurl itself and most of its dependencies at once; the
  // others, Kerberos, RTMP and the like, when first called): binding all of them at once cost
  // about a fifth of the load, at every start that talks to the cloud. What we call is looked
  // up below, so a missing function is still found here.
  void* lib = dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    return Error(std::string("cannot load ") + kLibrary + ": " + (why ? why : "unknown error"));
  }
  static Api a;
  std::string missing;
  bool ok = resolve(lib, "curl_global_init", a.global_init, missing) &&
            resolve(lib, "curl_easy_init", a.easy_init, missing) &&
            resolve(lib, "curl_easy_cleanup", a.easy_cleanup, missing) &&
            resolve(lib, "curl_easy_reset", a.easy_reset, missing) &&
            resolve(lib, "curl_easy_setopt", a.easy_setopt, missing) &&
            resolve(lib, "curl_easy_getinfo", a.easy_getinfo, missing) &&
            resolve(lib, "curl_easy_strerror", a.easy_strerror, missing) &&
            resolve(lib, "curl_multi_init", a.multi_init, missing) &&
            resolve(lib, "curl_multi_cleanup", a.multi_cleanup, missing) &&
            resolve(lib, "curl_multi_add_handle", a.multi_add_handle, missing) &&
            resolve(lib, "curl_multi_remove_handle", a.multi_remove_handle, missing) &&
            resolve(lib, "curl_multi_perform", a.multi_perform, missing) &&
            resolve(lib, "curl_multi_info_read", a.multi_info_read, missing) &&
            resolve(lib, "curl_multi_poll", a.multi_poll, missing) &&
            resolve(lib, "curl_share_init", a.share_init, missing) &&
            resolve(lib, "curl_share_cleanup", a.share_cleanup, missing) &&
            resolve(lib, "curl_share_setopt", a.share_setopt, missing) &&
            resolve(lib, "curl_slist_append", a.slist_append, missing) &&
            resolve(lib, "curl_slist_free_all", a.slist_free_all, missing);
  if (!ok) return Error(std::string(kLibrary) + " lacks " + missing);
  if (CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return Error(std::string("cannot initialise libcurl: error ") + std::to_string(rc));
  return static_cast<const Api*>(&a);
}

}  // namespace

Result<const Api*> api() {
  static const Result<const Api*> loaded = load();  // once, even when called concurrently
  return loaded;
}

}  // namespace vantora::http::curl
