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
// made): nothing can have been carried out.
struct NotSent {};

}  // namespace vantora
