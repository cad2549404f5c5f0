#include "engine/os/memory.h"

namespace vtx::os {

// The Windows heap hands large blocks to VirtualAlloc and back by itself.
void ReturnLargeBlocksToTheSystem() {}

}  // namespace vtx::os
