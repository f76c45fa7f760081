// Log lines of the SRSP module's protocol files: failures at level 2 ("Function step
// fail."), progress through ShowInfo. Never pass a password, token or digest.
#pragma once

#include "TBX_LOG_Server.h"
#include "t_sprintf.h"

#include <cstdarg>

namespace tbxsrsp {

inline void LogFail(const char* in_sFormat, ...) __attribute__((format(printf, 1, 2)));
inline void LogFail(const char* in_sFormat, ...) {
    char line[512];
    va_list args;
    va_start(args, in_sFormat);
    t_vsnprintf(line, sizeof line, in_sFormat, args);
    va_end(args);
    TBX_F_LOG_SR_WriteLog(line, 2);
}

inline void LogInfo(const char* in_sFormat, ...) __attribute__((format(printf, 1, 2)));
inline void LogInfo(const char* in_sFormat, ...) {
    char line[512];
    va_list args;
    va_start(args, in_sFormat);
    t_vsnprintf(line, sizeof line, in_sFormat, args);
    va_end(args);
    TBX_F_LOG_SR_ShowInfo(line);
}

} // namespace tbxsrsp
