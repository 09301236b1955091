#pragma once

#include <functional>

/** Turns SIGTERM, SIGINT and SIGHUP into a call of onQuit on the message thread, so a
    system shutdown or a kill ends the application through its normal teardown (which
    completes the files of a running recording). The handler itself only writes a byte
    to a pipe. */
void forwardQuitSignals (std::function<void()> onQuit);
