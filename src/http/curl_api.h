// libcurl's entry points, resolved when the first transport is made. The plug-in makes no HTTP
// request before it is configured, so loading libcurl (and its two dozen dependencies: TLS,
// Kerberos, LDAP, SSH, ...) on demand keeps them out of every start. curl's headers still give
// the types and constants.
#pragma once

#include <curl/curl.h>

#include "core/error.h"

namespace vantora::http::curl {

struct Api {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int* running);
  CURLMsg* (*multi_info_read)(CURLM*, int* left);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd extra[], unsigned int n, int timeout_ms, int* ret);
  CURLSH* (*share_init)();
  CURLSHcode (*share_cleanup)(CURLSH*);
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The entry points, with libcurl loaded and globally initialised once per process; an error
// naming the library if it cannot be loaded or lacks one of them. Safe to call concurrently.
Result<const Api*> api();

}  // namespace vantora::http::curl
