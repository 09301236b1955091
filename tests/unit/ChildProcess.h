#pragma once

// Work in a process of its own: a crash, a runaway allocation or an endless loop then ends
// that process, not the test run, and the test can say which it was.

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "SanitizerBuild.h"

namespace testing_support
{
/** How a child process ended: its exit code, or the signal that ended it (SIGKILL when it
    kept going past its time). */
struct ChildEnd
{
    int exitCode = -1, signal = 0;
    double seconds = 0;

    bool finished() const   { return signal == 0 && exitCode == 0; }

    juce::String describe() const
    {
        if (signal == SIGKILL)                         return "did not finish (killed after " + juce::String (seconds, 1) + " s)";
        if (signal == SIGSEGV)                         return "crashed with SIGSEGV (stack overflow?)";
        if (signal == SIGABRT)                         return "aborted (out of memory?)";
        if (signal != 0)                               return "ended by signal " + juce::String (signal);
        return "exited with code " + juce::String (exitCode);
    }
};

inline ChildEnd endOf (int status, double seconds)
{
    ChildEnd end;
    end.seconds = seconds;

    if (WIFSIGNALED (status))
        end.signal = WTERMSIG (status);
    else if (WIFEXITED (status))
        end.exitCode = WEXITSTATUS (status);

    return end;
}

inline double nowSeconds()   { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

/** Waits for a child process, and ends it once it has run for the given time. */
inline ChildEnd waitFor (pid_t pid, double seconds)
{
    const auto start = nowSeconds();
    int status = 0;

    while (waitpid (pid, &status, WNOHANG) == 0)
    {
        if (nowSeconds() - start > seconds)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            break;
        }

        juce::Thread::sleep (2);
    }

    return endOf (status, nowSeconds() - start);
}

/** Whether a limit on the address space bounds what this process can map: qemu's user-mode
    emulation accepts the limit and ignores it. Asked in a child of its own. */
inline bool addressSpaceLimitsAreEnforced()
{
    const auto pid = ::fork();

    if (pid == 0)
    {
        const rlimit small { (rlim_t) 512 << 20, RLIM_INFINITY };
        setrlimit (RLIMIT_AS, &small);
        auto* mapped = ::mmap (nullptr, (size_t) 1 << 30, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        _exit (mapped == MAP_FAILED ? 0 : 1);
    }

    int status = 0;
    return pid > 0 && ::waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

/** Limits the calling process's address space (when the build can bound it) and turns off
    core files: a child that runs away then fails at once, and quietly. */
inline void limitChild (rlim_t addressSpace)
{
    const rlimit noCore { 0, 0 };
    setrlimit (RLIMIT_CORE, &noCore);

    // A sanitizer's shadow memory leaves an address-space limit nothing to bound
    // (scripts/sanitize.sh caps allocations instead).
   #ifndef VR_SANITIZER_BUILD
    if (addressSpace > 0)
    {
        const rlimit memory { addressSpace, RLIM_INFINITY };
        setrlimit (RLIMIT_AS, &memory);
    }
   #else
    juce::ignoreUnused (addressSpace);
   #endif
}

/** One test of this program, run again in a process of its own (and so with a HOME of its
    own, see TestMain.cpp). */
struct TestRun
{
    std::string test;                                               // "Suite.DISABLED_Name"
    std::vector<std::pair<std::string, std::string>> environment;   // set for it
    double seconds = 60;                                            // ended after this
    rlim_t addressSpace = 0;                                        // bytes; 0: no limit
    std::function<void()> beforeStart;                              // runs in the new process before the program starts
};

/** How it ended and what it printed, without ALSA's own complaints. */
inline std::pair<ChildEnd, std::string> runInNewProcess (const TestRun& run)
{
    const auto log = juce::File::createTempFile (".log");

    // Everything the new process needs is made here: after a fork only the calling thread
    // exists, and another thread may have held the allocator's lock.
    std::vector<std::string> variables;

    // A variable the run sets replaces this process's of that name (getenv finds the first).
    for (auto** v = environ; *v != nullptr; ++v)
        if (std::none_of (run.environment.begin(), run.environment.end(), [&] (const auto& set)
                          { return std::string (*v).rfind (set.first + "=", 0) == 0; }))
            variables.emplace_back (*v);

    for (const auto& [name, value] : run.environment)
        variables.push_back (name + "=" + value);

    std::vector<char*> envp;

    for (auto& v : variables)
        envp.push_back (v.data());

    envp.push_back (nullptr);

    const auto logPath = log.getFullPathName().toStdString();
    auto filter = "--gtest_filter=" + run.test;
    std::string name = "vr_unit_tests", disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = { name.data(), filter.data(), disabled.data(), nullptr };

    const auto pid = fork();

    if (pid == 0)
    {
        const auto out = open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2 (out, 1);
        dup2 (out, 2);
        limitChild (run.addressSpace);

        if (run.beforeStart)
            run.beforeStart();

        execve ("/proc/self/exe", argv, envp.data());
        _exit (127);
    }

    const auto end = waitFor (pid, run.seconds);
    juce::StringArray lines;

    for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
        if (! line.startsWith ("ALSA lib"))
            lines.add (line);

    log.deleteFile();
    return { end, lines.joinIntoString ("\n").toStdString() };
}

//==============================================================================
/** Forks a copy of this process that runs work under a memory limit (its present size plus
    extraMemory) and without core files, then exits; the copy needs no program start, so it
    suits thousands of short pieces of work. */
inline pid_t forkWorker (const std::function<void()>& work, rlim_t extraMemory)
{
    long pages = 0;   // the size of this process now, which the copy starts with
    std::ifstream ("/proc/self/statm") >> pages;
    const auto pid = fork();

    if (pid == 0)
    {
        limitChild ((rlim_t) pages * (rlim_t) sysconf (_SC_PAGESIZE) + extraMemory);
        work();
        _exit (0);
    }

    return pid;
}

/** Runs work in a forked copy, ended after the given time; work reports back through its
    exit code (_exit). */
inline ChildEnd inChildProcess (const std::function<void()>& work, double seconds, rlim_t extraMemory)
{
    return waitFor (forkWorker (work, extraMemory), seconds);
}

/** The cases of a guarded run that gave a wrong result, and those that broke the copy. */
struct GuardedRun
{
    std::vector<int> wrong;
    std::vector<std::pair<int, ChildEnd>> broken;
};

/** Runs check (i) for the cases 0 ... count - 1 in a forked copy, which reports its progress
    through shared memory: a case that crashes the copy or stalls it for secondsPerCase is
    recorded and the run goes on after it in a new copy, until maxBroken cases broke. Only
    the first 64 wrong cases are named. */
inline GuardedRun runGuarded (int count, const std::function<bool (int)>& check, size_t maxBroken, double secondsPerCase = 3.0)
{
    struct Shared
    {
        std::atomic<int> current, numWrong;
        int wrong[64];
    };

    auto* shared = static_cast<Shared*> (mmap (nullptr, sizeof (Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (shared) Shared {};
    GuardedRun run;

    for (int first = 0; first < count && run.broken.size() < maxBroken;)
    {
        shared->current = first;
        const auto pid = forkWorker ([&]
        {
            for (int i = first; i < count; ++i)
            {
                shared->current = i;

                if (! check (i))
                    if (const auto n = shared->numWrong++; n < (int) std::size (shared->wrong))
                        shared->wrong[n] = i;
            }
        }, 1024u * 1024u * 1024u);

        auto seen = shared->current.load();
        auto since = nowSeconds();
        int status = 0;

        while (waitpid (pid, &status, WNOHANG) == 0)
        {
            if (shared->current != seen)
            {
                seen = shared->current;
                since = nowSeconds();
            }
            else if (nowSeconds() - since > secondsPerCase)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                break;
            }

            juce::Thread::sleep (1);
        }

        const auto end = endOf (status, nowSeconds() - since);

        if (end.finished())
            break;

        run.broken.emplace_back (shared->current.load(), end);
        first = shared->current + 1;
    }

    for (int i = 0; i < std::min (shared->numWrong.load(), (int) std::size (shared->wrong)); ++i)
        run.wrong.push_back (shared->wrong[i]);

    munmap (shared, sizeof (Shared));
    return run;
}

} // namespace testing_support
