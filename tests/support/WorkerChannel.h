#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include <sys/socket.h>
#include <sys/types.h>

// A worker's end of its channel, for the stand-ins that speak it in place of a reader (the hostile reader of the
// tests, the replaying worker of the fuzz target).
namespace Ombrelix::TestSupport {

/// Sends `count` bytes at `bytes` with `descriptor` attached to them (-1: none) in one call; what the call sent, or -1.
inline ssize_t sendWithDescriptor(int channel, void const* bytes, std::size_t count, int descriptor)
{
    iovec part{const_cast<void*>(bytes), count};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (descriptor >= 0)
    {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* attached = CMSG_FIRSTHDR(&message);
        attached->cmsg_level = SOL_SOCKET;
        attached->cmsg_type = SCM_RIGHTS;
        attached->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(attached), &descriptor, sizeof(int));
    }
    return ::sendmsg(channel, &message, MSG_NOSIGNAL);
}

/// Sends every byte of `bytes`; false once the channel is closed.
inline bool sendAll(int channel, std::string_view bytes)
{
    while (!bytes.empty())
    {
        ssize_t const sent = ::send(channel, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(std::size_t(sent));
    }
    return true;
}

/// Receives exactly `count` bytes into `into`; false once the channel is closed.
inline bool receiveAll(int channel, char* into, std::size_t count)
{
    while (count > 0)
    {
        ssize_t const got = ::recv(channel, into, count, 0);
        if (got <= 0)
            return false;
        into += got;
        count -= std::size_t(got);
    }
    return true;
}

}    // namespace Ombrelix::TestSupport
