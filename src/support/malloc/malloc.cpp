/*
 * Serialises glibc's malloc_trim behind one mutex shared by the whole process.
 */
#include "support/malloc/malloc.hpp"

#include <malloc.h>

#include <mutex>

namespace kmp::malloc {

void give_back_free_memory() noexcept {
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  malloc_trim(0);
}

}  // namespace kmp::malloc
