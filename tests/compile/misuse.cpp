// Misuses that must not compile. Each test in tests/CMakeLists.txt compiles this file with one
// MISUSE_* macro defined and passes only when the compiler rejects it with the expected message;
// compiled with none, the file must compile cleanly (the well-formed uses beside each misuse).
#include <string>
#include <vector>

#include "core/error.h"
#include "core/strprintf.h"

namespace {

vantora::Error step() {
  return vantora::Error("failed");
}
vantora::Result<int> count() {
  return 1;
}

}  // namespace

int main() {
  std::string text = "x";
  int n = 1;
  // Well formed: every verb prints its argument's kind, and both values are used.
  std::string ok = vantora::strprintf("%s %d %v %q %#v %t %.1f %x %v %%", text, n, n, "q", text,
                                      true, 1.5, 255, std::vector<std::string>{"a"});
  if (auto err = step()) return 1;
  (void)step();  // a discard that is spelled out compiles
  auto c = count();
  if (!c) return 1;
#if defined(MISUSE_DROPPED_ERROR)
  step();
#elif defined(MISUSE_DROPPED_RESULT)
  count();
#elif defined(MISUSE_INT_VERB_FOR_TEXT)
  ok = vantora::strprintf("%d", "text");
#elif defined(MISUSE_TEXT_VERB_FOR_INT)
  ok = vantora::strprintf("%s", n);
#elif defined(MISUSE_BOOL_VERB_FOR_FLOAT)
  ok = vantora::strprintf("%t", 1.5);
#elif defined(MISUSE_SURPLUS_ARGUMENT)
  ok = vantora::strprintf("%s", "a", "b");
#elif defined(MISUSE_MISSING_ARGUMENT)
  ok = vantora::strprintf("%s and %s", "a");
#elif defined(MISUSE_UNKNOWN_VERB)
  ok = vantora::strprintf("%w", "a");
#elif defined(MISUSE_FORMAT_ENDS_IN_VERB)
  ok = vantora::strprintf("100%");
#endif
  return ok.empty() ? 1 : 0;
}
