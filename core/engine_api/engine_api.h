/* The processing engine's C interface, as the programs call it.
 *
 * The engine is the shared library libtavelo.orbine.vx.so. Every program links it by this soname;
 * the closed library, our stand-in (engine/) and the test fake (tests/fake_engine/) all implement
 * exactly these 24 functions. */
#ifndef ORBINE_ENGINE_API_H
#define ORBINE_ENGINE_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The bits of orbine_Webserver_Status. */
enum { ORBINE_WEB_HTTP_LISTENING = 1, ORBINE_WEB_HTTPS_LISTENING = 2 };

/* Opaque handles; null means failure. */
typedef struct orbine_parameter_set* ParameterSetHandle;
typedef struct orbine_process* ProcessHandle;

/* Signed 64-bit on every platform; -1 means none or failure. */
typedef int64_t WebServerHandle;

/* Called on the engine's own threads; text may be null. */
typedef void (*orbine_LogCallback)(int level, const char* text);

/* Frames per chunk, ascending, the list ended by 0. */
typedef uint32_t orbine_ChunkFrames;

const char* orbine_GetVersion(void);
void orbine_SetLogSeverity(int level);
void orbine_SetLoggerCallback(orbine_LogCallback callback);

int orbine_GetSampleRate(void);
int orbine_GetChunkSizeInFrames(void);
int orbine_GetChannelCount(void);
int orbine_GetAudioInputCount(void);
int orbine_GetAudioOutputCount(void);
const orbine_ChunkFrames* orbine_GetPossibleChunkSizeInFrames(void);

ParameterSetHandle orbine_NewParameters(void);
void orbine_FreeParameters(ParameterSetHandle set);
/* Key and value are copied. */
int orbine_SetParameter(ParameterSetHandle set, const char* key, const char* value);

ProcessHandle orbine_InitProcess3(const char* storage_dir, ParameterSetHandle set,
                                  uint32_t frames_per_chunk);
int orbine_SetMetadata(ProcessHandle process, const char* key, const char* value);
void orbine_ExitProcess(ProcessHandle process);

/* Serves the TCP JSON port on the calling thread; returns once orbine_StopUpdateThread is called
 * for the same process. Port 0 means no listener. */
int orbine_StartUpdateThread(ProcessHandle process, int json_port);
int orbine_StopUpdateThread(ProcessHandle process);
/* Negative when the update thread is not ready within timeout_ms milliseconds. */
int orbine_WaitUpdateThreadReady(ProcessHandle process, int timeout_ms);

/* A port of 0 asks for no such listener. */
WebServerHandle orbine_Webserver(uint32_t http_port, uint32_t https_port, ProcessHandle process);
/* Serves a processing instance reached over TCP at address:port. */
WebServerHandle orbine_Webserver_tcp2(uint32_t http_port, uint32_t https_port, const char* address,
                                      uint32_t port, ParameterSetHandle set);
/* ORBINE_WEB_HTTP_LISTENING and ORBINE_WEB_HTTPS_LISTENING, or'ed. */
int orbine_Webserver_Status(WebServerHandle server);
int orbine_Webserver_Stop(WebServerHandle server, int timeout_ms);

/* Frames one processing call consumes and produces: positive, fixed for the process. Called on
 * the audio thread, every period, by both hosts. */
uint32_t orbine_GetProcessChunkFrames(ProcessHandle process);
/* Exactly one chunk: in[0], in[1] are read and out[0], out[1] written. Called on the audio
 * thread. */
int orbine_ProcessAudio_Planar(ProcessHandle process, const float* const* in, float* const* out);

#ifdef __cplusplus
}
#endif

#endif
