#pragma once

#include "ProductInfo.h"

#include <memory>

//==============================================================================
/**
    Keeps the machine awake while a take runs: asks systemd-logind on the system bus for a
    "sleep" inhibitor lock, which logind hands back as a file descriptor and honours for as
    long as that descriptor stays open.

    libsystemd is loaded at run time, so the recorder neither needs it to start nor depends
    on it in its package. Where there is no logind (no library, no system bus, no service,
    or a refusal) the take records all the same; one line on standard error says so, once.

    The question is asked on a thread of its own: a system bus that does not answer must not
    hold up the Record button. acquire() and release() return at once; an answer that comes
    after release() (or after this object is gone) is let go as it arrives.

    Message thread only.
*/
class SleepInhibitor
{
public:
    /** What logind is asked: Inhibit (what, who, why, mode). */
    static constexpr const char* what = "sleep";
    static constexpr const char* who = product::name;
    static constexpr const char* why = "Recording";
    static constexpr const char* mode = "block";
    /** How long the bus may take to answer before the take goes on without the lock. */
    static constexpr int callTimeoutMs = 500;

    SleepInhibitor();
    ~SleepInhibitor();

    /** Asks for the lock in the background, unless it is held or on its way already. */
    void acquire();
    /** Lets the lock go (closes its descriptor), or gives up one still on its way. */
    void release();
    /** True while the lock is held: the question was answered and not released since. */
    bool isHeld() const;
    /** True while a question is on its way. */
    bool isAsking() const;

private:
    struct State;
    std::shared_ptr<State> state;   // shared with a question still on its way

    SleepInhibitor (const SleepInhibitor&) = delete;
    SleepInhibitor& operator= (const SleepInhibitor&) = delete;
};
