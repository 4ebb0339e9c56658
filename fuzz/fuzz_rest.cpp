// libFuzzer target: answers of the DNS API and of the status-page API, decoded into their
// records. No answer may crash the client; what decodes must write and read back the same.
// The first input byte picks the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "client/dns.h"
#include "client/lumeto.h"
#include "client/rest.h"

using namespace vantora::client;

namespace {

template <class T>
void roundtrip(std::string_view text) {
  auto v = rest::readJSON<T>(text);
  if (!v) return;
  std::string written = rest::writeJSON(*v);
  auto back = rest::readJSON<T>(written);
  if (!back) std::abort();
  if (rest::writeJSON(*back) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 12) {
    case 0:
      roundtrip<DNSDomainResponse>(text);
      break;
    case 1:
      roundtrip<std::vector<DNSDomainResponse>>(text);
      break;
    case 2:
      roundtrip<DNSRecordResponse>(text);
      break;
    case 3:
      roundtrip<std::vector<DNSRecordResponse>>(text);
      break;
    case 4:
      roundtrip<UpdateDNSRecordResponse>(text);
      break;
    case 5: {
      auto e = rest::readJSON<DNSErrorResponse>(text);
      if (e) (void)e->text();
      break;
    }
    case 6:
      roundtrip<LumetoPage>(text);
      break;
    case 7:
      roundtrip<LumetoService>(text);
      break;
    case 8:
      roundtrip<LumetoIncident>(text);
      break;
    case 9:
      roundtrip<LumetoMaintenance>(text);
      break;
    case 10:
      roundtrip<LumetoEvent>(text);
      break;
    default: {
      (void)rest::readJSON<LumetoErrorResponse>(text);
      (void)rest::readJSON<std::map<std::string, std::vector<std::string>>>(text);
      break;
    }
  }
  return 0;
}
