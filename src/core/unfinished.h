// The error payload of a command whose outcome is unknown: it was sent (and, with a job,
// accepted by the cloud), but its answer or the end of its job was never seen, because the
// exchange broke off or the deadline passed. The cloud may still carry it out.
#pragma once

#include <string>

#include "core/error.h"

namespace vantora {

struct UnfinishedCommand {
  std::string command;  // the API command ("createAffinityGroup") or "POST /v1/domains"
  std::string job;      // the job the cloud answered with, when it did
  std::string id;       // the id of the object the command creates, when the cloud named it

  // `err` with this payload and a text that says what may still happen.
  Error wrap(const Error& err) const;
};

// Errors whose failure happened before anything reached the peer (no connection could be
// made, a header value that cannot be sent): nothing can have been carried out. `lasting`: a
// failure that trying again cannot mend (a name that does not resolve, a malformed URL or
// header, a certificate that fails verification), as opposed to a refused connection.
struct NotSent {
  bool lasting = false;
};

// A transport error for an answer larger than the bound the request set.
struct AnswerTooLarge {};

}  // namespace vantora
