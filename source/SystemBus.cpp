/*
 * Looks up a handful of sd-bus functions in libsystemd at run time and wraps a connection and an
 * error around them. library() fills one shared table of function pointers; Connection reads its
 * unusable text before opening a bus, and both destructors clean up through the same table.
 */
#include "SystemBus.h"

#include <cstring>
#include <dlfcn.h>
#include <type_traits>

namespace systembus
{
const Library& library()
{
    // Initialised once, even with several threads calling; a failed load is kept as well and not
    // retried.
    static const Library loaded = []
    {
        Library sd;

        // Left loaded for the process's life, as a linked library would be.
        auto* handle = dlopen ("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
        {
            sd.unusable = dlerror();
            return sd;
        }

        const auto find = [&] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (handle, name));

            // Keeps the first missing name only; later lookups still run, so some pointers can be
            // set in an unusable library.
            if (function == nullptr && sd.unusable.isEmpty())
                sd.unusable = juce::String ("libsystemd.so.0 has no ") + name;
        };

        find (sd.openSystem, "sd_bus_open_system");
        find (sd.callMethod, "sd_bus_call_method");
        find (sd.getPropertyTrivial, "sd_bus_get_property_trivial");
        find (sd.readMessage, "sd_bus_message_read");
        find (sd.unrefMessage, "sd_bus_message_unref");
        find (sd.flushCloseUnref, "sd_bus_flush_close_unref");
        find (sd.freeError, "sd_bus_error_free");
        // Bypasses find, so a missing symbol leaves this pointer null without marking the library
        // unusable.
        sd.setMethodCallTimeout = reinterpret_cast<decltype (sd.setMethodCallTimeout)> (
            dlsym (handle, "sd_bus_set_method_call_timeout"));
        return sd;
    }();

    return loaded;
}

//==============================================================================
Connection::Connection (int callTimeoutMs)
{
    const auto& sd = library();

    if (sd.unusable.isNotEmpty())
    {
        failure = sd.unusable;
        return;
    }

    if (const auto opened = sd.openSystem (&bus); opened < 0)
    {
        // Null makes the destructor skip the close.
        bus = nullptr;
        failure = "no system bus: " + juce::String (std::strerror (-opened));
        return;
    }

    // sd-bus counts in microseconds: 250 ms becomes 250000. The cast precedes the multiplication,
    // which could overflow an int.
    if (sd.setMethodCallTimeout != nullptr)
        sd.setMethodCallTimeout (bus, (std::uint64_t) callTimeoutMs * 1000);
}

Connection::~Connection()
{
    if (bus != nullptr)
        library().flushCloseUnref (bus);
}

//==============================================================================
ScopedError::~ScopedError()
{
    // The pointer is null when the library did not load.
    if (const auto& sd = library(); sd.freeError != nullptr)
        sd.freeError (&error);
}

juce::String ScopedError::describe (int result) const
{
    // Results are negative errno values, so -2 is looked up as 2.
    return error.message != nullptr ? juce::String (error.message) : juce::String (std::strerror (-result));
}
} // namespace systembus
