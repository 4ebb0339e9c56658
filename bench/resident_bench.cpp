// Which pages of the plug-in's own executable are resident once the schema has been served, by
// ELF section: the executable is mapped by no other process, so each resident page counts whole
// in its proportional set size. The kernel maps the cached neighbours of a faulting page too (up
// to a 64 KiB window), so the windows touched matter more than the pages. Prints figures; it
// does not judge them.
//
//   bench_resident_bench [plugin binary] [offsets file]
//
// With an offsets file, the file offsets of the resident pages (one hexadecimal number a line)
// are written to it, for matching against the symbol table (nm) or the linker's map.
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "support/test_host.h"

using vantora::test::TestHost;

namespace {

struct Section {
  std::string name;
  uint64_t offset, size;
};

// The allocated sections of an ELF file, by file offset (NOBITS ones have no file pages).
std::vector<Section> sections(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  struct stat st {};
  fstat(fd, &st);
  void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) throw std::runtime_error("cannot map " + path);
  const auto* base = static_cast<const unsigned char*>(map);
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
  if (static_cast<size_t>(st.st_size) < sizeof(Elf64_Ehdr) || std::memcmp(base, ELFMAG, SELFMAG)) {
    munmap(map, static_cast<size_t>(st.st_size));
    return {};  // a script that starts the plug-in (under a profiler, say): no sections to show
  }
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
  const char* names = reinterpret_cast<const char*>(base + sh[eh->e_shstrndx].sh_offset);
  std::vector<Section> out;
  for (int i = 0; i < eh->e_shnum; ++i)
    if ((sh[i].sh_flags & SHF_ALLOC) && sh[i].sh_type != SHT_NOBITS)
      out.push_back({names + sh[i].sh_name, sh[i].sh_offset, sh[i].sh_size});
  munmap(map, static_cast<size_t>(st.st_size));
  return out;
}

// File offsets of the resident pages of every mapping of `path` in process `pid`.
std::set<uint64_t> resident_offsets(pid_t pid, const std::string& path) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream maps(proc + "/maps");
  int pagemap = open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) throw std::runtime_error("cannot open " + proc + "/pagemap");
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  std::set<uint64_t> out;
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream f(line);
    std::string range, perms, offset, dev, inode, name;
    f >> range >> perms >> offset >> dev >> inode;
    std::getline(f, name);
    name.erase(0, name.find_first_not_of(' '));
    if (name != path) continue;
    uint64_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    uint64_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    uint64_t file_off = std::stoull(offset, nullptr, 16);
    for (uint64_t a = start; a < end; a += page) {
      uint64_t entry = 0;
      if (pread(pagemap, &entry, sizeof entry, static_cast<off_t>(a / page * 8)) != 8) break;
      if (entry >> 63) out.insert(file_off + (a - start));
    }
  }
  close(pagemap);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : vantora::test::plugin_binary();
  std::string offsets_file = argc > 2 ? argv[2] : "";
  try {
    char real[PATH_MAX];
    if (!realpath(binary.c_str(), real)) throw std::runtime_error("no such file: " + binary);
    std::vector<Section> secs = sections(real);

    // Slow starts are waited for: scripts/hot-sections.sh runs the plug-in under valgrind.
    TestHost host({.binary = binary,
                   .handshake_timeout = std::chrono::minutes(5),
                   .call_timeout = std::chrono::minutes(5),
                   .expect_clean_exit = false});
    tfplugin5::GetProviderSchema::Request req;
    tfplugin5::GetProviderSchema::Response resp;
    grpc::Status s = host.call(&tfplugin5::Provider::Stub::GetSchema, req, &resp);
    if (!s.ok()) {
      std::fprintf(stderr, "GetSchema failed: %s\n", s.error_message().c_str());
      return 1;
    }
    std::set<uint64_t> pages = resident_offsets(host.pid(), real);
    long total = 0;
    auto pss = vantora::bench::smaps_by_mapping(host.pid(), "Pss");
    for (const auto& [k, name] : pss) total += k;
    std::printf("Pss after GetSchema: %ld kB, largest:\n", total);
    for (size_t i = 0; i < pss.size() && i < 10; ++i)
      std::printf("  %7ld kB  %s\n", pss[i].first, pss[i].second.c_str());
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));

    std::printf("%s: %zu kB resident after GetSchema\n", real, pages.size() * page / 1024);
    std::printf("  %-24s %10s %10s %8s %8s\n", "section", "size kB", "resident", "windows", "of");
    for (const Section& sec : secs) {
      size_t resident = 0;
      std::set<uint64_t> windows;
      for (auto it = pages.lower_bound(sec.offset / page * page);
           it != pages.end() && *it < sec.offset + sec.size; ++it) {
        ++resident;
        windows.insert(*it / 65536);
      }
      uint64_t all_windows = (sec.offset + sec.size + 65535) / 65536 - sec.offset / 65536;
      if (sec.size < 4096 && resident == 0) continue;
      std::printf("  %-24s %10.1f %10zu %8zu %8llu\n", sec.name.c_str(),
                  static_cast<double>(sec.size) / 1024.0, resident * page / 1024, windows.size(),
                  static_cast<unsigned long long>(all_windows));
    }
    if (!offsets_file.empty()) {
      std::ofstream out(offsets_file);
      for (uint64_t off : pages) out << std::hex << off << '\n';
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
