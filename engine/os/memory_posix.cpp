#include "engine/os/memory.h"

#include <cstdlib>  // which C library this is (__GLIBC__)

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vtx::os {

void ReturnLargeBlocksToTheSystem() {
#if defined(__GLIBC__)
  // Setting the threshold also turns off its dynamic growth, which is what
  // let freed tables stay in the heap.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace vtx::os
