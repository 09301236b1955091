#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

//==============================================================================
/**
    The system bus through sd-bus, which is loaded at run time: the recorder neither needs
    libsystemd to start nor depends on it in its package. Only the few sd-bus calls used
    are declared, by their stable ABI (sd-bus.h), so building needs no libsystemd headers.

    The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, or the system's own.
*/
namespace systembus
{
struct Bus;
struct Message;

/** sd_bus_error. */
struct Error
{
    const char* name = nullptr;
    const char* message = nullptr;
    int needFree = 0;
};

struct Library
{
    int (*openSystem) (Bus**) = nullptr;
    int (*callMethod) (Bus*, const char*, const char*, const char*, const char*, Error*, Message**,
                       const char*, ...) = nullptr;
    int (*getPropertyTrivial) (Bus*, const char*, const char*, const char*, const char*, Error*, char, void*) = nullptr;
    int (*readMessage) (Message*, const char*, ...) = nullptr;
    Message* (*unrefMessage) (Message*) = nullptr;
    Bus* (*flushCloseUnref) (Bus*) = nullptr;
    void (*freeError) (Error*) = nullptr;
    int (*setMethodCallTimeout) (Bus*, std::uint64_t) = nullptr;   // since systemd 240; optional

    juce::String unusable;   // why it cannot be used; empty when it can
};

/** The library, loaded at the first call and kept for the process's life. */
const Library& library();

/** A connection of its own to the system bus, closed with the object. */
class Connection
{
public:
    /** Opens it; each method call then waits at most callTimeoutMs for its answer. */
    explicit Connection (int callTimeoutMs);
    ~Connection();

    /** Null when it could not be opened; whyNot() then says why. */
    Bus* get() const noexcept { return bus; }
    const juce::String& whyNot() const noexcept { return failure; }

private:
    Bus* bus = nullptr;
    juce::String failure;

    JUCE_DECLARE_NON_COPYABLE (Connection)
};

/** An sd_bus_error cleared with the object. */
struct ScopedError
{
    Error error;
    ~ScopedError();

    /** The bus's message for a failed call, or the system's text for its result. */
    juce::String describe (int result) const;
};
} // namespace systembus
