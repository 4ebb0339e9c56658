// The provider side of the protocol: one method per RPC of tfplugin5.Provider.
//
// The gRPC server (server.cpp) decodes nothing itself: it hands requests to a ProviderService
// and returns what it fills in. Methods may be called concurrently.
#pragma once

#include <memory>

#include "framework/schema.h"
#include "tfplugin5.pb.h"

namespace vantora::framework {

class ProviderService {
 public:
  virtual ~ProviderService() = default;
  virtual void GetMetadata(const tfplugin5::Metadata::Request&, tfplugin5::Metadata::Response*) = 0;
  virtual void GetSchema(const tfplugin5::GetProviderSchema::Request&,
                         tfplugin5::GetProviderSchema::Response*) = 0;
  virtual void PrepareProviderConfig(const tfplugin5::PrepareProviderConfig::Request&,
                                     tfplugin5::PrepareProviderConfig::Response*) = 0;
  virtual void ValidateResourceTypeConfig(const tfplugin5::ValidateResourceTypeConfig::Request&,
                                          tfplugin5::ValidateResourceTypeConfig::Response*) = 0;
  virtual void ValidateDataSourceConfig(const tfplugin5::ValidateDataSourceConfig::Request&,
                                        tfplugin5::ValidateDataSourceConfig::Response*) = 0;
  virtual void UpgradeResourceState(const tfplugin5::UpgradeResourceState::Request&,
                                    tfplugin5::UpgradeResourceState::Response*) = 0;
  virtual void Configure(const tfplugin5::Configure::Request&, tfplugin5::Configure::Response*) = 0;
  virtual void ReadResource(const tfplugin5::ReadResource::Request&,
                            tfplugin5::ReadResource::Response*) = 0;
  virtual void PlanResourceChange(const tfplugin5::PlanResourceChange::Request&,
                                  tfplugin5::PlanResourceChange::Response*) = 0;
  virtual void ApplyResourceChange(const tfplugin5::ApplyResourceChange::Request&,
                                   tfplugin5::ApplyResourceChange::Response*) = 0;
  virtual void ImportResourceState(const tfplugin5::ImportResourceState::Request&,
                                   tfplugin5::ImportResourceState::Response*) = 0;
  virtual void ReadDataSource(const tfplugin5::ReadDataSource::Request&,
                              tfplugin5::ReadDataSource::Response*) = 0;
  // Cancels every callback in flight; returns at once.
  virtual void Stop() = 0;
};

// The framework's implementation over a provider definition (lifecycle.cpp).
std::unique_ptr<ProviderService> new_provider_service(ProviderFactory factory);

}  // namespace vantora::framework
