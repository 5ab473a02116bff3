// The names of the 24 engine functions, for tests that check what an engine library exports.
#pragma once

#include <array>

namespace test_support {

// The size 24 is fixed in the type: a brace list with more names fails to compile, and one with
// fewer leaves the trailing entries null, so the count and the list must change together. Each
// entry points to a string literal, valid for the whole program.
inline constexpr std::array<const char*, 24> engine_function_names = {
    "orbine_GetVersion",
    "orbine_SetLogSeverity",
    "orbine_SetLoggerCallback",
    "orbine_GetSampleRate",
    "orbine_GetChunkSizeInFrames",
    "orbine_GetChannelCount",
    "orbine_GetAudioInputCount",
    "orbine_GetAudioOutputCount",
    "orbine_GetPossibleChunkSizeInFrames",
    "orbine_NewParameters",
    "orbine_FreeParameters",
    "orbine_SetParameter",
    "orbine_InitProcess3",
    "orbine_SetMetadata",
    "orbine_ExitProcess",
    "orbine_StartUpdateThread",
    "orbine_StopUpdateThread",
    "orbine_WaitUpdateThreadReady",
    "orbine_Webserver",
    "orbine_Webserver_tcp2",
    "orbine_Webserver_Status",
    "orbine_Webserver_Stop",
    "orbine_GetProcessChunkFrames",
    "orbine_ProcessAudio_Planar",
};

}  // namespace test_support
