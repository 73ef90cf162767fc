#pragma once

// The sound output of the process, and how a process that used it ends. Qt 6.4's PulseAudio engine is a static of
// Qt Multimedia; destroyed after main returns, it may free its main loop before the loop has let go of the server
// connection's events, and the process then aborts or crashes on its way out. A process that used the sound output
// ends without running static destructors; built with the sanitizers, its leak check runs first.

#include <QAudioDevice>
#include <QMediaDevices>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace SoundOutput {

inline std::atomic<bool> used{false};

// The system's default sound output; null when there is none.
inline QAudioDevice defaultDevice()
{
    used = true;
    return QMediaDevices::defaultAudioOutput();
}

// For main's return: the exit code, or, once the sound output was used, the end of the process with that code.
inline int endProcess(int code)
{
    if (!used)
        return code;
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::quick_exit(code);
}

} // namespace SoundOutput
