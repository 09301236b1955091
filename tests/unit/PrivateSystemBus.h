#pragma once

// A message bus of a test's own that the recorder takes for the system bus, and on it a
// stand-in service (tests/systembus/).

#include "AppFixture.h"
#include "ChildProcess.h"
#include "TestFolders.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support
{
inline juce::File findProgram (const juce::String& name)
{
    for (const auto& dir : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", ""), ":", ""))
        if (const auto candidate = juce::File (dir).getChildFile (name); dir.isNotEmpty() && candidate.existsAsFile())
            return candidate;

    return {};
}

/** Starts a helper that ends with this process, even when this one is killed: setpriv
    (util-linux) asks the kernel to kill it when its parent dies. */
inline bool startTied (juce::ChildProcess& process, const juce::StringArray& command)
{
    juce::StringArray tied;

    if (const auto setpriv = findProgram ("setpriv"); setpriv != juce::File())
        tied.addArray ({ setpriv.getFullPathName(), "--pdeathsig", "KILL", "--" });

    tied.addArray (command);
    return process.start (tied, 0);
}

/** The bus and, when asked for, the stand-in: both are ended with the object. Any user may
    connect to the bus (its folder is open to all). The bus and logind's stand-in run as this
    user; RealtimeKit's runs as root, through `sudo -n` when this user is not (it sets another
    process's threads to real-time, as only root may). */
class PrivateSystemBus
{
public:
    enum class Service { logind, realtimeKit };
    enum class Standin { none, grants, refuses };

    explicit PrivateSystemBus (Standin standin, Service service = Service::logind)
    {
        folder = testScratchFolder().getChildFile ("bus");
        folder.createDirectory();
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
        socket = folder.getChildFile ("socket");
        eventsFile = folder.getChildFile ("events");
        setenv ("DBUS_SYSTEM_BUS_ADDRESS", address().toRawUTF8(), 1);
        startDaemon();

        if (standin != Standin::none && failure.isEmpty())
            startStandin (service, standin == Standin::refuses);
    }

    ~PrivateSystemBus()
    {
        // A stand-in run through sudo cannot be signalled from here: it ends by itself when
        // its input closes or the bus goes away.
        if (standinInput >= 0)
            ::close (standinInput);

        if (daemonProcess.isRunning())
        {
            daemonProcess.kill();
            daemonProcess.waitForProcessToFinish (5000);
        }

        if (standinPid > 0 && ! standinEnded (startMs))
        {
            ::kill (standinPid, SIGKILL);   // only when it is this user's
            ADD_FAILURE() << "the stand-in service (pid " << standinPid << ") did not end within "
                          << startMs << " ms of its bus going away";

            if (! standinEnded (startMs))
                ADD_FAILURE() << "the stand-in service (pid " << standinPid << ") is left running";
        }

        // juce::File does not list sockets, so its recursive delete would leave this one,
        // which the next bus would be taken to be listening on.
        ::unlink (socket.getFullPathName().toRawUTF8());
        folder.deleteRecursively();
    }

    /** Why the bus or the stand-in could not be started; empty when they run. */
    juce::String failure;

    juce::String address() const   { return "unix:path=" + socket.getFullPathName(); }

    /** The stand-in's events so far, one a line. */
    juce::StringArray events() const
    {
        return juce::StringArray::fromLines (eventsFile.loadFileAsString().trimEnd());
    }

    /** How long the bus and the stand-in are given to come up; the stand-in is given as long
        to end, which is less work (it leaves a bus that is gone). */
    static constexpr int startMs = 10000;

    bool waitForEvent (const juce::String& event, int timeoutMs = startMs) const
    {
        return pumpUntil ([&] { return events().contains (event); }, timeoutMs);
    }

private:
    void startDaemon()
    {
        const auto daemon = findProgram ("dbus-daemon");

        if (daemon == juce::File())
        {
            failure = "dbus-daemon is not installed";
            return;
        }

        const auto config = folder.getChildFile ("bus.conf");
        config.replaceWithText (
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <listen>unix:path=" + socket.getFullPathName() + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <allow own=\"*\"/>\n"
            "    <allow send_destination=\"*\"/>\n"
            "    <allow receive_sender=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");

        if (! startTied (daemonProcess, { daemon.getFullPathName(), "--nofork", "--config-file=" + config.getFullPathName() })
            || ! pumpUntil ([&] { return socket.exists(); }, startMs))
            failure = "dbus-daemon did not start on " + socket.getFullPathName();
    }

    void startStandin (Service service, bool refuses)
    {
       #if defined (VR_LOGIND_STANDIN) && defined (VR_RTKIT_STANDIN)
        // Only RealtimeKit's needs root.
        const auto throughSudo = service == Service::realtimeKit && ::geteuid() != 0;
        juce::StringArray command;

        if (throughSudo)
            command.addArray ({ "sudo", "-n" });
        else if (const auto setpriv = findProgram ("setpriv"); setpriv != juce::File())
            command.addArray ({ setpriv.getFullPathName(), "--pdeathsig", "KILL", "--" });   // see startTied

        command.addArray ({ service == Service::logind ? VR_LOGIND_STANDIN : VR_RTKIT_STANDIN,
                            eventsFile.getFullPathName(), "--bus=" + address() });
        if (refuses)
            command.add ("--refuse");

        const auto errors = folder.getChildFile ("standin.err");

        if (! spawnStandin (command, errors))
        {
            failure = "cannot start the stand-in service";
            return;
        }

        if (pumpUntil ([&] { return events().contains ("ready") || standinEnded (0); }, startMs)
            && events().contains ("ready"))
            return;

        const auto said = errors.loadFileAsString().trim();
        failure = command.joinIntoString (" ") + ": "
                + (standinPid > 0 ? juce::String ("it never said it was ready")
                                  : "it exited with code " + juce::String (standinExit.exitCode)
                                        + (said.isEmpty() ? juce::String() : ": " + said));

        if (throughSudo)
            failure << " (the stand-in needs root: run as root, or with sudo rights without a password for it)";
       #else
        juce::ignoreUnused (service, refuses);
        failure = "the stand-in services are not built (libsystemd-dev is missing)";
       #endif
    }

    /** Runs the command with a pipe for its standard input, whose other end this keeps, and
        its standard error into the file. */
    bool spawnStandin (const juce::StringArray& command, const juce::File& errors)
    {
        int ends[2];

        if (::pipe2 (ends, O_CLOEXEC) != 0)
            return false;

        // Made before the fork: after it only async-signal-safe calls.
        std::vector<std::string> words;

        for (const auto& word : command)
            words.push_back (word.toStdString());

        std::vector<char*> argv;

        for (auto& word : words)
            argv.push_back (word.data());

        argv.push_back (nullptr);
        const auto errorsPath = errors.getFullPathName().toStdString();
        const auto cannot = "cannot run " + words.front() + "\n";

        const auto pid = ::fork();

        if (pid == 0)
        {
            const auto err = ::open (errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

            if (::dup2 (ends[0], STDIN_FILENO) < 0 || err < 0 || ::dup2 (err, STDERR_FILENO) < 0)
                _exit (126);

            ::execvp (argv[0], argv.data());
            [[maybe_unused]] const auto written = ::write (STDERR_FILENO, cannot.data(), cannot.size());
            _exit (127);
        }

        ::close (ends[0]);

        if (pid < 0)
        {
            ::close (ends[1]);
            return false;
        }

        standinPid = pid;
        standinInput = ends[1];
        return true;
    }

    /** Whether the stand-in has ended, waiting up to the time for it; its end is kept. */
    bool standinEnded (int timeoutMs)
    {
        const auto ended = [&]
        {
            int status = 0;

            if (standinPid <= 0 || ::waitpid (standinPid, &status, WNOHANG) != standinPid)
                return standinPid <= 0;

            standinExit = endOf (status, 0);
            standinPid = -1;
            return true;
        };

        if (timeoutMs == 0)
            return ended();

        const auto start = nowSeconds();

        while (! ended())
        {
            if ((nowSeconds() - start) * 1000 > timeoutMs)
                return false;

            juce::Thread::sleep (2);
        }

        return true;
    }

    juce::File folder, socket, eventsFile;
    juce::ChildProcess daemonProcess;
    pid_t standinPid = -1;
    int standinInput = -1;
    ChildEnd standinExit;
};
} // namespace testing_support
