// vantora_compute_template: one template of a zone, found by name or by id among the featured,
// the community or the account's own templates.
#pragma once

#include <any>

#include "core/error.h"
#include "framework/resource_data.h"
#include "framework/schema.h"

namespace vantora::provider {

framework::Resource datasourceComputeTemplate();
Error datasourceComputeTemplateRead(framework::ResourceData& d, const std::any& meta);

}  // namespace vantora::provider
