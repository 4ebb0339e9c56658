/*
 * Wraps a schema or a resource as the element of a collection schema.
 */
#include "framework/schema.h"

namespace vantora::framework {

Element elem(Schema s) {
  return Element{std::make_shared<Schema>(std::move(s)), nullptr};
}
Element elem(Resource r) {
  return Element{nullptr, std::make_shared<Resource>(std::move(r))};
}

}  // namespace vantora::framework
