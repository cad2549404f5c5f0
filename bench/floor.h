// The floor of the job: the least a converter must do per source, one table
// lookup per byte that may give an entity instead of the byte, between a
// fixed head and foot. Every speed figure of the engine is set beside it,
// measured in the same run (engine_bench's BM_Floor, and velltext-floor for
// whole trees).
//
// Pure functions; safe from any number of threads.
#pragma once

#include <string>
#include <string_view>

namespace vtx::bench {

// Appends the floor's page of source to out: the head, every byte of source
// as it is or as its entity ("<", ">", "&"), and the foot.
void FloorPage(std::string_view source, std::string& out);

}  // namespace vtx::bench
