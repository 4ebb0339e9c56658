// Log lines for the host: "[DEBUG] ...", "[INFO] ...", "[WARNING] ..." on stderr.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/http.h"

namespace vantora::framework {

void log_line(std::string_view level, std::string_view text);  // writes "[LEVEL] text\n"

// Whether the host keeps "[DEBUG]" lines in its log: its log level (host_log_level) is DEBUG or
// TRACE, or a level it does not know, which it reads as TRACE. Unset, INFO, WARN, ERROR and OFF
// drop them, so lines written on every call (a callback's beginning and end) are skipped then.
bool host_keeps_debug();

inline void log_debug(std::string_view text) {
  log_line("DEBUG", text);
}
inline void log_info(std::string_view text) {
  log_line("INFO", text);
}
inline void log_warning(std::string_view text) {
  log_line("WARNING", text);
}

// The host's log level from TF_LOG_PROVIDER, else TF_LOG, upper-cased ("JSON" counts as "TRACE");
// empty when neither is set.
std::string host_log_level();

// A transport that writes each request and response in wire form to the host log under `label`,
// with credential headers masked, around `inner`.
std::shared_ptr<http::Transport> logging_transport(std::string label,
                                                   std::shared_ptr<http::Transport> inner);

}  // namespace vantora::framework
