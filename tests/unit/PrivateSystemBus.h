#pragma once

// A message bus of a test's own that the recorder takes for the system bus, and on it a
// stand-in service (tests/systembus/).

#include "AppFixture.h"
#include "TestFolders.h"

#include <cstdlib>
#include <sys/stat.h>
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
    connect to the bus (its folder is open to all). */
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
        for (auto* process : { &standinProcess, &daemonProcess })
            if (process->isRunning())
            {
                process->kill();
                process->waitForProcessToFinish (5000);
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

    bool waitForEvent (const juce::String& event, int timeoutMs = 10000) const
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
            || ! pumpUntil ([&] { return socket.exists(); }, 10000))
            failure = "dbus-daemon did not start on " + socket.getFullPathName();
    }

    void startStandin (Service service, bool refuses)
    {
       #if defined (VR_LOGIND_STANDIN) && defined (VR_RTKIT_STANDIN)
        juce::StringArray command { service == Service::logind ? VR_LOGIND_STANDIN : VR_RTKIT_STANDIN,
                                    eventsFile.getFullPathName() };
        if (refuses)
            command.add ("--refuse");

        if (! startTied (standinProcess, command))
            failure = "the stand-in service could not be started";
        else if (! waitForEvent ("ready"))
            failure = "the stand-in service did not start: "
                    + (standinProcess.isRunning() ? juce::String ("it never said it was ready")
                                                  : "it exited with code " + juce::String (standinProcess.getExitCode()));
       #else
        juce::ignoreUnused (service, refuses);
        failure = "the stand-in services are not built (libsystemd-dev is missing)";
       #endif
    }

    juce::File folder, socket, eventsFile;
    juce::ChildProcess daemonProcess, standinProcess;
};
} // namespace testing_support
