// How a program that builds large tables once asks the allocator to give
// their memory back to the system as soon as they are freed, rather than
// keep it for blocks of other sizes: a site builds and frees tables of
// hundreds of megabytes, and without this keeps the peak of all of them.
#pragma once

namespace vtx::os {

// From now on, blocks of 1 MiB and more come straight from the system and
// go straight back to it (glibc's mmap threshold, fixed so that it no longer
// grows with the blocks freed); nothing to do where the allocator already
// does so.
void ReturnLargeBlocksToTheSystem();

}  // namespace vtx::os
