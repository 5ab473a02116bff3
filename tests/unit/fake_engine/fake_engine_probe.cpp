// Calls a few engine functions the way a host starts up and prints what the engine answered, for
// shared_fake_engine_test.
#include <cstdio>

#include "engine_api.h"

// Prints the version, the possible chunk sizes up to the terminating 0, and the four samples after
// one processing call. It exits with 1 when no parameter set could be made.
int main() {
    std::printf("version %s\n", orbine_GetVersion());
    std::printf("chunks");
    for (const orbine_ChunkFrames* frames = orbine_GetPossibleChunkSizeInFrames(); *frames;
         ++frames) {
        std::printf(" %u", static_cast<unsigned>(*frames));
    }
    std::printf("\n");

    const ParameterSetHandle set = orbine_NewParameters();
    if (!set) {
        std::printf("no parameter set\n");
        return 1;
    }
    orbine_SetParameter(set, "STATE_DIR", "/tmp/state dir");
    const ProcessHandle process = orbine_InitProcess3("/tmp/state dir", set, 2);
    float left[2] = {1, 2}, right[2] = {3, 4};
    const float* in[2] = {left, right};
    // The outputs are the input arrays, so processing happens in place and the printed values are
    // what the engine wrote over 1, 2, 3 and 4.
    float* out[2] = {left, right};
    orbine_ProcessAudio_Planar(process, in, out);
    std::printf("processed %g %g %g %g\n", left[0], left[1], right[0], right[1]);
    orbine_ExitProcess(process);
    orbine_FreeParameters(set);
    return 0;
}
