#include "client/request.h"

namespace vantora::client {

vantora::Error AsyncJobResult::Error() const {
  if (!JobResult || JobResult->is_null()) return vantora::Error("unexpected end of JSON input");
  ErrorResponse er;
  if (auto err = decodeJSON(*JobResult, er)) return err;
  return er.AsError();
}

}  // namespace vantora::client
