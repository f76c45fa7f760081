// Compiled into every fuzz program: the log service writes no lines to files or the console.
// A fuzz run handles millions of inputs, and the lines of the failures it provokes would
// fill the disk and slow the run; nothing reads them.
#include "TBX_LOG_Server.h"

namespace {

struct LogOff {
    LogOff() {
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        TBX_F_LOG_SR_SetIfShowLog(0);
    }
};

LogOff g_logOff;

} // namespace
