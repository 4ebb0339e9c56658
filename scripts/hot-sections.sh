#!/usr/bin/env bash
# Regenerates cmake/hot-sections.ld: the code sections the plug-in runs, and the read-only data
# sections it reads, from exec to the handshake, one GetSchema and its shutdown. The link places
# them together before the rest of the program's code and read-only data (src/CMakeLists.txt).
# The kernel maps a file's pages in 64 KiB windows around each fault, so start-up code and data
# spread over the program kept most of it resident.
#
#   scripts/hot-sections.sh [build dir]    (default build-rel: Release, tests and benchmarks on)
#
# Needs valgrind (callgrind records which instructions ran, lackey which bytes were read) and a C
# compiler. Sections are named by object file (gRPC's, protobuf's and abseil's archives come with
# one code section per object) or by their own name (our code has one section per function). An
# entry that no longer matches anything is harmless: its section is placed with the rest. Refresh
# the list after larger changes of the start-up path, or when the Debian packages linked
# statically change.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
plugin=src/terraform-provider-vantora
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

cmake --build "$build" --target terraform-provider-vantora bench_resident_bench
# The plug-in's link once more, with a map of where every input section went, and without the
# current list (valgrind names no function outside the output section .text).
link=$(cd "$build" && ninja -t commands "$plugin" | tail -n 1 | sed 's/^: && //; s/ && :$//')
link=$(echo "$link" | sed 's/ "*-Wl,-T,[^ ]*hot-sections\.ld"*//')
link=${link/-o $plugin/-o $work/plugin -Wl,-Map=$work/plugin.map}
(cd "$build" && eval "$link")

# Which 8-byte words below 64 MiB (where valgrind loads the program) lackey saw read or written.
cat >"$work/words.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
enum { kLimit = 64 << 20 };
int main(int argc, char** argv) {
  static unsigned char seen[kLimit / 8];
  char line[512];
  while (fgets(line, sizeof line, stdin)) {
    if (line[0] != ' ' || (line[1] != 'L' && line[1] != 'M' && line[1] != 'S')) continue;
    char* end;
    unsigned long a = strtoul(line + 3, &end, 16), n = *end == ',' ? strtoul(end + 1, 0, 10) : 1;
    for (unsigned long x = a; x < a + n && x < kLimit; x += 8 - x % 8) seen[x / 8] = 1;
  }
  FILE* out = fopen(argv[1], "w");
  for (unsigned long i = 0; i < kLimit / 8; ++i)
    if (seen[i]) fprintf(out, "%lx\n", i * 8);
  return fclose(out) != 0;
}
EOF
cc -O2 -o "$work/words" "$work/words.c"

cat >"$work/callgrind.sh" <<EOF
#!/bin/sh
exec valgrind --tool=callgrind --callgrind-out-file=$work/callgrind.out.%p --dump-instr=yes \
  --demangle=no --compress-strings=no --compress-pos=no $work/plugin "\$@"
EOF
cat >"$work/lackey.sh" <<EOF
#!/bin/bash
exec 9> >($work/words $work/words.out)
exec valgrind --tool=lackey --trace-mem=yes --log-fd=9 $work/plugin "\$@"
EOF
chmod +x "$work/callgrind.sh" "$work/lackey.sh"
# A few starts: what runs differs a little between them (threads, timers).
for _ in 1 2 3; do "$build/bench/bench_resident_bench" "$work/callgrind.sh" >/dev/null; done
"$build/bench/bench_resident_bench" "$work/lackey.sh" >/dev/null
for _ in $(seq 50); do [ -s "$work/words.out" ] && break; sleep 0.2; done  # its reader's end

python3 - "$work/plugin.map" "$work/plugin" "$(echo "$work"/callgrind.out.*)" "$work/words.out" \
  cmake/hot-sections.ld <<'EOF'
import bisect, collections, re, subprocess, sys

map_file, binary, profiles, words_file, out = sys.argv[1:]

# Input sections placed in the program: (address, size, section, input file).
sections, pending = [], None
for line in open(map_file):
    m = re.match(r'^ (\.(?:text|rodata)\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$', line)
    if m:
        sections.append((int(m[2], 16), int(m[3], 16), m[1], m[4].strip()))
        pending = None
        continue
    m = re.match(r'^ (\.(?:text|rodata)\S*)\s*$', line)
    if m:
        pending = m[1]
        continue
    m = re.match(r'^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$', line)
    if m and pending:
        sections.append((int(m[1], 16), int(m[2], 16), pending, m[3].strip()))
    pending = None
sections = sorted(s for s in sections if s[0] and s[1])
starts = [s[0] for s in sections]

symbols = {}  # name -> addresses (local functions of different objects may share a name)
for line in subprocess.run(['nm', '--defined-only', binary], capture_output=True, text=True,
                           check=True).stdout.splitlines():
    f = line.split()
    if len(f) == 3 and f[1] in 'tTwWi':
        symbols.setdefault(f[2], []).append(int(f[0], 16))

# Instructions of the plug-in itself that ran (callgrind names the object before its functions,
# then gives a line per instruction), and the first one of each function, to find where the
# program was loaded from the functions whose names are unique.
ran, firsts, in_plugin, name = set(), {}, False, None
for line in (l for p in profiles.split() for l in open(p)):
    if line.startswith('ob='):
        in_plugin = line.strip().endswith('/plugin')
    elif line.startswith('fn='):
        name = re.sub(r"'\d+$", '', line[3:].strip())  # f'2: a recursive call's level
    elif in_plugin and line.startswith('0x'):
        addr = int(line.split()[0], 16)
        ran.add(addr)
        firsts.setdefault(name, addr)
bias = collections.Counter(a - symbols[n][0] for n, a in firsts.items()
                           if len(symbols.get(n, [])) == 1).most_common(1)[0][0]
# Lackey gives addresses as loaded: the lowest read is the program headers' (read by the dynamic
# loader), in the first page of the program.
words = [int(l, 16) for l in open(words_file)]
base = min(words) & ~0xfff
read = {w - base for w in words}

# A section every object has is named with its object (and archive); others by their own name.
generic = re.compile(r'^\.(text|rodata)(\.(unlikely|startup|hot|exit|str\d+\.\d+|cst\d+))?$')
merged = re.compile(r'^\.rodata(\..*)?\.(str\d+\.\d+|cst\d+)$')


def pattern_of(section, path):
    if not generic.match(section):
        return f'*({section})'
    m = re.match(r'^(?:.*/)?([^/(]+)\((.+)\)$', path)
    return f'*{m[1]}:{m[2]}({section})' if m else f'*{path.split("/")[-1]}({section})'


def touched():  # the sections holding an instruction run or overlapping an 8-byte word read
    for addr, length in sorted({(a - bias, 1) for a in ran} | {(w, 8) for w in read}):
        i = bisect.bisect_right(starts, addr + length - 1) - 1
        while i >= 0 and sections[i][0] + sections[i][1] > addr:
            yield sections[i]
            i -= 1


hot, hot_objects = {'text': {}, 'rodata': {}}, set()
for _, size, section, path in touched():
    pattern = pattern_of(section, path)
    hot['text' if section.startswith('.text') else 'rodata'][pattern] = size
    if section.startswith('.text'):
        hot_objects.add(path)
# The link merges equal strings and constants, keeping the copy of the first object that has
# one: the copy read may belong to another object than the code that reads it. So the merged
# sections of every object whose code runs go with the data read.
for _, size, section, path in sections:
    if path in hot_objects and merged.match(section):
        hot['rodata'][pattern_of(section, path)] = size

with open(out, 'w') as f:
    f.write('/* Generated by scripts/hot-sections.sh: the code the plug-in runs and the read-only\n'
            '   data it reads from exec to the handshake, one GetSchema and its shutdown, each\n'
            '   placed before the rest (when generated: ')
    f.write(', '.join(f'{k} {sum(v.values()) // 1024} KiB in {len(v)} sections'
                      for k, v in hot.items()) + '). */\n')
    for kind, before in (('text', '.text'), ('rodata', '.rodata')):
        f.write(f'SECTIONS\n{{\n  .{kind}.hot :\n  {{\n')
        for pattern in sorted(hot[kind]):
            f.write(f'    {pattern}\n')
        f.write(f'  }}\n}}\nINSERT BEFORE {before};\n')
print(out + ': ' + ', '.join(f'{k} {sum(v.values()) // 1024} KiB in {len(v)} sections'
                             for k, v in hot.items()))
EOF
