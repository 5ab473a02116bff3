// The audio format the engine works in.
#pragma once

#include <cstdint>
#include <string>

namespace orbine_engine {

constexpr int SAMPLE_RATE = 48000;
constexpr int DEFAULT_CHUNK_FRAMES = 64;
constexpr int CHANNEL_COUNT = 2;

// True for the chunk sizes orbine_GetPossibleChunkSizeInFrames lists.
bool is_supported_chunk(std::uint32_t frames);
// Those chunk sizes as a list for messages: "32, 64, 128, 256".
std::string supported_chunks_text();

}  // namespace orbine_engine
