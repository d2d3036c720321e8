#pragma once
// What the daemon needs of its host on Linux, without Asio and without libsystemd: the
// signals that stop it, telling systemd (Type=notify) that it is ready or stopping, and
// whether a stop is part of the system shutting down.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// SIGTERM (systemd stop, system shut-down) and SIGINT (Ctrl+C in a terminal): both take
// the one orderly stop path.
const std::vector<int>& StopSignals();

// A daemon writes to sockets whose peer may be gone; that must surface as an error
// code, not end the process.
void IgnoreBrokenPipes();

// The datagram socket systemd named in $NOTIFY_SOCKET ("@" for an abstract name); empty
// when the process was not started by systemd as a notify service.
std::string NotifySocketPath();
// Sends one notification ("READY=1", "STOPPING=1", ...) to that socket. False without a
// socket or when the datagram could not be sent; never throws.
bool NotifyServiceManager(std::string_view state);
bool NotifyReady();
bool NotifyStopping();

// True when the system itself is going down (systemd creates /run/nologin when it stops
// the user sessions at shut-down), so a stop signal means a shut-down rather than an
// operator's stop. Both take the same path; only the log tells them apart.
bool SystemIsShuttingDown();

}  // namespace platform
