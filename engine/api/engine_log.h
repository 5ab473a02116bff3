// The engine's own log lines, handed to the callback the program installed.
#pragma once

#include <string>

// Levels as the programs know them: 1 fatal ... 10 debug.
constexpr int ENGINE_LOG_FATAL = 1;
constexpr int ENGINE_LOG_ERROR = 2;
constexpr int ENGINE_LOG_WARN = 3;
constexpr int ENGINE_LOG_INFO = 4;
constexpr int ENGINE_LOG_VERB = 5;
constexpr int ENGINE_LOG_DEBUG = 10;

// Delivers one line to the installed callback when `level` is at most the severity set by
// orbine_SetLogSeverity (4 until set); dropped when no callback is installed. Safe from any thread.
// Not for the audio thread: it formats and calls out.
void engine_log(int level, const std::string& text);
