// The floor of the job: the least a converter must do per source, one table
// lookup per byte that may give an entity instead of the byte, between a
// fixed head and foot. Every speed figure of the engine is set beside it,
// measured in the same run (engine_bench's BM_Floor, and velltext-floor for
// whole trees).
//
// Pure functions; safe from any number of threads.
#pragma once

#include <cstddef>
#include <string_view>

namespace vtx::bench {

// The floor's page is FloorHead(), the body, FloorFoot().
std::string_view FloorHead();
std::string_view FloorFoot();

// The worst-case size of FloorBody's output for n source bytes.
constexpr std::size_t FloorBodyRoom(std::size_t n) { return n * 5 + 8; }

// Writes the body of source (every byte as it is or as its entity) to out,
// which has FloorBodyRoom(source.size()) bytes of room; returns the size.
std::size_t FloorBody(std::string_view source, char* out);

}  // namespace vtx::bench
