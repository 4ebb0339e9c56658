// The fixture of the key pair and affinity group callback tests: the in-process local cloud.
#pragma once

#include <gtest/gtest.h>

#include "client/affinity.h"
#include "client/sshkey.h"
#include "framework/resource_data.h"
#include "provider/config.h"
#include "provider/resource_affinity.h"
#include "provider/resource_ssh_keypair.h"
#include "sim/cloud.h"
#include "unit/provider/local_cloud.h"

namespace {

using namespace vantora;
using framework::ResourceData;

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cloud_.start());
    meta_ = provider::localCloudConfig(cloud_);
  }
  sim::Cloud cloud_;
  std::any meta_;
};

}  // namespace
