#pragma once
// glibc's allocator, where the program steers it.

namespace kmp::malloc {

// Hands the free pages of every allocator arena back to the system
// (malloc_trim). Any thread; calls never overlap, since two trims at once race
// inside glibc. Costs a walk of every arena: for the end of a large job.
void give_back_free_memory() noexcept;

}  // namespace kmp::malloc
