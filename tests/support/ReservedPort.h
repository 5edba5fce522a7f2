#pragma once

#include <QtGlobal>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vornakel::test {

// A loopback port held for one test while it lives: bound, never listening. A connection to it is refused, and
// no other socket on the machine takes it meanwhile (the kernel passes over a bound port when it picks one for a
// listen on port 0 or an outgoing connection), so test programs running side by side cannot take each other's
// ports between "this one is free" and its use. A server of the test may still listen on it: Qt's servers ask to
// reuse the address, as this socket does, and Linux lets one of several such sockets listen.
class ReservedPort {
public:
    ReservedPort()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const bool bound = m_socket >= 0
            && ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0
            && ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
            && ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        EXPECT_TRUE(bound) << "no loopback port could be reserved";
        m_port = bound ? ntohs(address.sin_port) : 0;
    }
    ~ReservedPort()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    quint16 port() const { return m_port; }

private:
    int m_socket = -1;
    quint16 m_port = 0;
};

} // namespace vornakel::test
