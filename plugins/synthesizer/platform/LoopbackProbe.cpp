/*
 * Tries one blocking connect on an IPv4 socket whose time-outs are set beforehand; a refusal, a
 * time-out and a socket that cannot be made all come back as false.
 */
#include "platform/LoopbackProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace lumivarex::platform
{
bool canConnectToLoopback (int port, int timeoutMs)
{
    if (port <= 0 || port > 65535)
        return false;

    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    // A blocking connect honours the send time-out, so a silent peer cannot hold the caller.
    timeval timeout {};
    // Split into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us. With 0 ms both
    // fields are zero, which the socket takes as no limit.
    timeout.tv_sec = timeoutMs / 1000;
    timeout.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
    ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    const bool connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    ::close (fd);
    return connected;
}
} // namespace lumivarex::platform
