// How much memory reading a large answer takes: the peak of the bytes allocated beyond what was
// held before a request, while the client receives and decodes answers of 10 and 50 MiB (a list
// of many instances, and one large text), through its HTTP transport from a server in another
// process, and while it decodes a body already received. Figures only (bytes counted by the
// program's own operator new), never a test.
//
// Last, an answer of empty objects just under the size bound (VANTORA_BENCH_EMPTY_MIB=n: n MiB
// of them instead, 0: none).
//
//   build-*/bench/bench_answer_memory_bench [MiB ...]   (default: 10 50)
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/vm.h"

namespace {

std::atomic<long long> g_now{0}, g_peak{0};

void note_alloc(void* p) {
  if (!p) return;
  long long now = g_now += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void note_free(void* p) {
  if (p) g_now -= static_cast<long long>(malloc_usable_size(p));
}
void* counted(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void* counted_aligned(size_t n, size_t align) {
  void* p = nullptr;
  if (posix_memalign(&p, std::max(align, sizeof(void*)), n ? n : 1) != 0) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void uncounted(void* p) {
  note_free(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) {
  return counted(n);
}
void* operator new[](size_t n) {
  return counted(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(size_t n, std::align_val_t a) {
  return counted_aligned(n, size_t(a));
}
void* operator new[](size_t n, std::align_val_t a) {
  return counted_aligned(n, size_t(a));
}
void operator delete(void* p) noexcept {
  uncounted(p);
}
void operator delete[](void* p) noexcept {
  uncounted(p);
}
void operator delete(void* p, size_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, size_t) noexcept {
  uncounted(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  uncounted(p);
}

namespace {

using namespace vantora;

// A listVirtualMachines answer of at least `bytes` bytes: instances with the fields a real
// answer carries (a NIC, a security group, tags, details).
std::string instances_answer(size_t bytes, int* count) {
  std::string items;
  int n = 0;
  while (items.size() < bytes) {
    char id[40];
    std::snprintf(id, sizeof id, "3b1f6e9a-52c4-4f3a-9d5e-%012d", n);
    const std::string i = std::to_string(n);
    items +=
        std::string(n ? "," : "") + R"({"id":")" + id + R"(","name":"web-)" + i +
        R"(","displayname":"web-)" + i +
        R"(","account":"bench","domain":"ROOT","created":"2027-01-02T10:00:00+0000",)"
        R"("state":"Running","zoneid":"5a7f1c2e-8b3d-4e6f-9a0b-1c2d3e4f5a6b",)"
        R"("zonename":"lumen-1","templateid":"7c1e2d3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f",)"
        R"("templatename":"Vantora Debian 11","templatedisplaytext":"Debian 11 64-bit",)"
        R"("serviceofferingid":"9d8c7b6a-5f4e-4d3c-2b1a-0f9e8d7c6b5a",)"
        R"("serviceofferingname":"Medium","cpunumber":2,"cpuspeed":2198,"memory":4096,)"
        R"("keypair":"deploy","password":"","passwordenabled":true,"isdynamicallyscalable":)"
        R"(false,"hypervisor":"KVM","rootdeviceid":0,"rootdevicetype":"ROOT",)"
        R"("nic":[{"id":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d","networkid":)"
        R"("2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e","networkname":"defaultGuestNetwork",)"
        R"("ipaddress":"198.51.100.)" +
        std::to_string(n % 250) +
        R"(","netmask":"255.255.255.0","gateway":"198.51.100.1","macaddress":)"
        R"("06:1a:2b:3c:4d:5e","isdefault":true,"type":"Shared","broadcasturi":"vlan://untagged",)"
        R"("traffictype":"Guest"}],"securitygroup":[{"id":)"
        R"("4d5e6f7a-8b9c-4d0e-1f2a-3b4c5d6e7f8a","name":"default","description":)"
        R"("Default Security Group","account":"bench","ingressrule":[],"egressrule":[]}],)"
        R"("affinitygroup":[],"tags":[{"key":"role","value":"web","resourcetype":"UserVm",)"
        R"("resourceid":")" +
        id + R"("}],"details":{"keyboard":"us"}})";
    ++n;
  }
  *count = n;
  return R"({"listvirtualmachinesresponse":{"count":)" + std::to_string(n) +
         R"(,"virtualmachine":[)" + items + "]}}";
}

// A listVirtualMachines answer of empty objects ("{}") filling `bytes`: each turns into a whole
// record, so the records are hundreds of times the text unless the reading bounds them.
std::string empty_objects_answer(size_t bytes, int* count) {
  const std::string head = R"({"listvirtualmachinesresponse":{"virtualmachine":[)";
  const std::string tail = "]}}";
  std::string out = head;
  out.reserve(bytes);
  int n = 0;
  while (out.size() + 3 + tail.size() <= bytes) {
    out += n ? ",{}" : "{}";
    ++n;
  }
  *count = n;
  return out + tail;
}

// A getVirtualMachineUserData answer whose user data is `bytes` of Base64.
std::string user_data_answer(size_t bytes) {
  std::string data(bytes, 'A');
  return R"({"getvirtualmachineuserdataresponse":{"virtualmachineuserdata":{"userdata":")" + data +
         R"(","virtualmachineid":"3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f"}}})";
}

// A server in a child process that answers every request with `body` (its memory is not
// counted). Answers the port; the child ends with the bench.
int serve(const std::string& body, pid_t* child) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    std::perror("bind");
    std::exit(1);
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *child = ::fork();
  if (*child == 0) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      for (const std::string* part : {&head, &body}) {
        size_t done = 0;
        while (done < part->size()) {
          ssize_t n = ::write(c, part->data() + done, part->size() - done);
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
      }
      ::close(c);
    }
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

struct Figure {
  long long peak = 0;  // bytes beyond those held before
  bool ok = false;
};

template <class F>
Figure measure(F run) {
  const long long before = g_now.load();
  g_peak = before;
  Figure f;
  f.ok = run();
  f.peak = g_peak.load() - before;
  return f;
}

void print(const char* what, size_t body, const Figure& f) {
  std::printf("  %-44s %7.1f MB  %5.2f x the answer%s\n", what, f.peak / 1e6,
              static_cast<double>(f.peak) / static_cast<double>(body), f.ok ? "" : "  (FAILED)");
}

// An answer of empty objects just under the size bound: refused (or, without a bound on the
// records, read into hundreds of times its size).
void run_empty_objects(size_t bytes) {
  int count = 0;
  std::string body = empty_objects_answer(bytes, &count);
  std::printf("an answer of %d empty objects in %zu bytes\n", count, body.size());
  http::Response resp;
  resp.status = 200;
  resp.body = std::move(body);
  std::string outcome;
  Figure f = measure([&] {
    client::ListVirtualMachinesResponse out;
    auto err = client::decodeResponse(resp, "listVirtualMachines", out);
    outcome = err ? "refused: " + err.message()
                  : "read into " + std::to_string(out.VirtualMachine.size()) + " records";
    return true;
  });
  print("decode it (decodeResponse)", resp.body.size(), f);
  std::printf("    %s\n", outcome.c_str());
}

void run(size_t mib) {
  const size_t bytes = mib << 20;
  int count = 0;
  std::string list = instances_answer(bytes, &count);
  std::string text = user_data_answer(bytes);
  std::printf("answers of %zu MiB: %d instances in %zu bytes; user data in %zu bytes\n", mib, count,
              list.size(), text.size());

  {
    http::Response resp;
    resp.status = 200;
    resp.body = list;
    print("decode a received list (decodeResponse)", list.size(), measure([&] {
            client::ListVirtualMachinesResponse out;
            return !client::decodeResponse(resp, "listVirtualMachines", out) &&
                   static_cast<int>(out.VirtualMachine.size()) == count;
          }));
    resp.body = text;
    print("decode a received text (decodeResponse)", text.size(), measure([&] {
            client::VirtualMachineUserData out;
            return !client::decodeResponse(resp, "getVirtualMachineUserData", out) &&
                   out.UserData.size() == bytes;
          }));
  }

  pid_t listServer = 0, textServer = 0;
  const int listPort = serve(list, &listServer);
  const int textPort = serve(text, &textServer);
  const size_t listSize = list.size(), textSize = text.size();
  std::string().swap(list);
  std::string().swap(text);
  auto client_for = [](int port) {
    auto c = client::NewClient("http://127.0.0.1:" + std::to_string(port) + "/client/api", "key",
                               "secret");
    c->PageSize = 1 << 30;  // one page holds the whole list
    return c;
  };
  {
    auto c = client_for(listPort);
    Context ctx = Context::background().with_timeout(std::chrono::seconds(120));
    print("receive and decode a list (RequestWithContext)", listSize, measure([&] {
            auto out = c->RequestWithContext(ctx, client::ListVirtualMachines{});
            return out && static_cast<int>(out->VirtualMachine.size()) == count;
          }));
    print("receive and list the items (ListWithContext)", listSize, measure([&] {
            auto out = c->ListWithContext(ctx, client::VirtualMachine{});
            return out && static_cast<int>(out->size()) == count;
          }));
  }
  {
    auto c = client_for(textPort);
    Context ctx = Context::background().with_timeout(std::chrono::seconds(120));
    print("receive and decode a text (RequestWithContext)", textSize, measure([&] {
            auto out = c->RequestWithContext(ctx, client::GetVirtualMachineUserData{
                                                      .VirtualMachineID = client::MustParseUUID(
                                                          "3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f")});
            return out && out->UserData.size() == bytes;
          }));
  }
  ::kill(listServer, SIGKILL);
  ::kill(textServer, SIGKILL);
  ::waitpid(listServer, nullptr, 0);
  ::waitpid(textServer, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10, 50};
  std::printf("peak memory allocated beyond what was held before, while reading an answer\n");
  for (size_t mib : sizes) run(mib);
  // VANTORA_BENCH_EMPTY_MIB=n reads n MiB of empty objects instead (0: none).
  size_t empty = client::kMaxAnswerBytes - 1;
  if (const char* e = std::getenv("VANTORA_BENCH_EMPTY_MIB"))
    empty = std::strtoul(e, nullptr, 10) << 20;
  if (empty > 0) run_empty_objects(empty);
  return 0;
}
