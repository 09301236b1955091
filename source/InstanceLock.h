#pragma once

#include <juce_core/juce_core.h>

#include <functional>

//==============================================================================
/**
    Keeps the application to one instance per user.

    The lock is a file in a folder only this user can write: $XDG_RUNTIME_DIR, or where
    that is not set a folder of the application's own in the user's cache folder. A
    folder that another user could have prepared (owned by someone else, open to others,
    a symbolic link, a file in its place) is refused, never trusted: a lock anyone can
    take would let one user stop another's recorder.

    The holder also listens on a socket beside the lock, so that a second start can ask
    the running instance to come to the front before it exits.
*/
class InstanceLock final
{
public:
    enum class State
    {
        acquired,   ///< this instance holds the lock
        held,       ///< another instance of this user holds it
        failed      ///< the lock cannot be taken; getError() says why
    };

    /** Where the lock lives and whether that folder is the application's own to make. */
    struct Place
    {
        juce::File folder;
        bool mayCreateFolder = false;
    };

    /** The lock's place for these values of XDG_RUNTIME_DIR, XDG_CACHE_HOME and the home
        folder. Relative XDG paths count as not set, as the XDG base directory rules say. */
    static Place placeFor (const juce::String& runtimeDir, const juce::String& cacheHome, const juce::File& home);

    /** The lock's place for the user running this process, from its environment. */
    static Place placeForThisUser();

    /** Tries to take the lock at once; never waits. */
    explicit InstanceLock (const Place& place);
    ~InstanceLock();

    State getState() const noexcept             { return state; }

    /** Why the lock cannot be taken: the path concerned and the system's reason. */
    const juce::String& getError() const noexcept { return error; }

    juce::File getLockFile() const              { return folder.getChildFile (lockFileName); }
    juce::File getSocketFile() const            { return folder.getChildFile (socketFileName); }

    /** From a start that found the lock held: asks the holder to come to the front.
        False when the holder cannot be reached (it may be on its way out). */
    bool askHolderToComeToFront() const;

    /** Holder only: takes the requests that have arrived, without waiting; returns how many. */
    int takeFrontRequests();

    /** Holder only: calls onRequest on the message thread whenever another start asks. */
    void onFrontRequest (std::function<void()> onRequest);

    static constexpr const char* lockFileName = "vorlan-recorder.lock";
    static constexpr const char* socketFileName = "vorlan-recorder.socket";

private:
    State take (bool mayCreateFolder);
    void listenForFrontRequests();
    State fail (const juce::File& path, const juce::String& reason);

    juce::File folder;
    State state = State::failed;
    juce::String error;
    int folderFd = -1;      // the checked folder, kept open so later steps use that very folder
    int lockFd = -1;
    int listenFd = -1;
    bool callbackRegistered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstanceLock)
};
