/*
 * Reports the engine's fixed audio format through its C functions and keeps the supported chunk
 * sizes in one zero-terminated array, which the export hands out as it is and the two helpers
 * read.
 */
#include "api/engine_format.h"

#include "api/engine_exports.h"

namespace orbine_engine {

namespace {
// The trailing 0 marks the end for C callers that walk the returned pointer; it is not a chunk
// size.
constexpr orbine_ChunkFrames possible_chunks[] = {32, 64, 128, 256, 0};
}

bool is_supported_chunk(std::uint32_t frames) {
    for (const orbine_ChunkFrames chunk : possible_chunks) {
        // The 0 test keeps a request for 0 frames from matching the terminator.
        if (chunk != 0 && chunk == frames) return true;
    }
    return false;
}

std::string supported_chunks_text() {
    std::string text;
    for (const orbine_ChunkFrames chunk : possible_chunks) {
        if (chunk == 0) break;
        if (!text.empty()) text += ", ";
        text += std::to_string(chunk);
    }
    return text;
}

}  // namespace orbine_engine

using namespace orbine_engine;

extern "C" const char* orbine_GetVersion(void) { return ORBINE_ENGINE_VERSION; }
extern "C" int orbine_GetSampleRate(void) { return SAMPLE_RATE; }
extern "C" int orbine_GetChunkSizeInFrames(void) { return DEFAULT_CHUNK_FRAMES; }
extern "C" int orbine_GetChannelCount(void) { return CHANNEL_COUNT; }
extern "C" int orbine_GetAudioInputCount(void) { return 1; }
extern "C" int orbine_GetAudioOutputCount(void) { return 1; }
extern "C" const orbine_ChunkFrames* orbine_GetPossibleChunkSizeInFrames(void) {
    return possible_chunks;
}
