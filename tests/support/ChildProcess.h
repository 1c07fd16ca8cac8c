// Runs a piece of code in a child process under limits the test sets (address space, file size),
// so a test can show that a reader refuses a tiny hostile file before allocating what its header
// declares, or that a save on a full disk keeps the old file.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/rtl/Sanitizer.h"

namespace testchild {

// True when a sanitizer runs: the address sanitizer reserves far more address space than any cap
// allows, and the thread sanitizer fails to map its own state under one.
constexpr bool SanitizerReservesAddressSpace() { return rtl::AddressSanitizerOn || rtl::ThreadSanitizerOn; }

// The exit code of body() run in a child after limits(); -1 when the child did not exit normally.
// An exception escaping body gives 6. peakKiB, when given, receives the child's largest resident
// size (memory it touched).
inline int Run(const std::function<int()>& body, const std::function<void()>& limits, long* peakKiB = nullptr) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int code = 5;
        try {
            limits();
            code = body();
        } catch (...) {
            code = 6;
        }
        ::_exit(code);
    }
    int status = 0;
    rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
    if (peakKiB) *peakKiB = usage.ru_maxrss;
    return WEXITSTATUS(status);
}

// A size field of /proc/self/status ("VmRSS:", "VmHWM:", "VmSize:") in KiB; 0 when absent.
inline long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string name = field;
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    return 0;
}

// Run, with growthKiB receiving how far the child's resident memory rose above what it held when
// body started (-1 when body did not return): the parent's pages the child shares count in its
// resident size from the start, not in what the body made it touch.
inline int RunMeasuringGrowth(const std::function<int()>& body, const std::function<void()>& limits, long* growthKiB) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const int code = Run(
        [&] {
            const long before = StatusKiB("VmRSS:");
            const int result = body();
            const long grew = StatusKiB("VmHWM:") - before;
            if (::write(fds[1], &grew, sizeof grew) != static_cast<ssize_t>(sizeof grew)) return 7;
            return result;
        },
        limits);
    ::close(fds[1]);
    long grew = -1;
    if (::read(fds[0], &grew, sizeof grew) != static_cast<ssize_t>(sizeof grew)) grew = -1;
    ::close(fds[0]);
    *growthKiB = grew;
    return code;
}

// Lets this process's address space grow by at most extraBytes beyond what it holds now.
inline void CapAddressSpaceGrowth(uint64_t extraBytes) {
    uint64_t vmKiB = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) vmKiB = std::stoull(line.substr(7));
    const rlimit cap{vmKiB * 1024 + extraBytes, vmKiB * 1024 + extraBytes};
    ::setrlimit(RLIMIT_AS, &cap);
}

// body() in a child whose address space may grow by at most extraBytes beyond what it holds.
inline int RunWithMemoryCap(const std::function<int()>& body, uint64_t extraBytes) {
    return Run(body, [extraBytes] { CapAddressSpaceGrowth(extraBytes); });
}

// From now on no new thread of this process finds room for its stack (each asks for 32 TB, as
// when the address space is full): std::thread raises, Qt's threads fail to start. For a child.
inline void NoRoomForNewThreads() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t{1} << 45);
    pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
}

// NoRoomForNewThreads, checked: a process in which a thread still starts ends with status 4 (its
// test would show nothing). For a death test's fresh process.
inline void NoThreadToBeHad() {
    NoRoomForNewThreads();
    try {
        std::thread([] {}).join();
    } catch (const std::system_error&) {
        return;
    }
    std::_Exit(4);
}

// body() in a child that is stopped after `seconds` (-1 then), so that a call which would block
// for ever fails the test instead of hanging it.
inline int RunWithin(const std::function<int()>& body, unsigned seconds) {
    return Run(body, [seconds] { ::alarm(seconds); });
}

// body() in a child whose files may grow to at most `bytes` (as if the disk were full past that;
// the cap binds the superuser too): a write past it fails with EFBIG.
inline int RunWithFileSizeCap(const std::function<int()>& body, uint64_t bytes) {
    return Run(body, [bytes] {
        std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of the process dying
        const rlimit cap{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &cap);
    });
}

} // namespace testchild
