#pragma once

// Work in a process of its own: a crash, a runaway allocation or an endless loop then ends
// that process, not the test run, and the test can say which it was.

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// ASan and TSan map shadow memory for the whole address space at start-up, so an
// address-space limit bounds nothing there (scripts/sanitize.sh caps allocations instead).
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define VR_SANITIZER_SHADOW 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define VR_SANITIZER_SHADOW 1
 #endif
#endif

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

/** Limits the calling process's address space (when the build can bound it) and turns off
    core files: a child that runs away then fails at once, and quietly. */
inline void limitChild (rlim_t addressSpace)
{
    const rlimit noCore { 0, 0 };
    setrlimit (RLIMIT_CORE, &noCore);

   #ifndef VR_SANITIZER_SHADOW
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

    for (auto** v = environ; *v != nullptr; ++v)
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

} // namespace testing_support
