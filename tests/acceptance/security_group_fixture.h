// The two security groups the security group and rule acceptance tests put their rules in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

const char* kGroups = R"(
resource "vantora_security_group" "lb" {
  name        = "acc-lb"
  description = "load balancers"
}

resource "vantora_security_group" "web" {
  name        = "acc-web"
  description = "web servers"
}
)";

}  // namespace
}  // namespace vantora::acc
