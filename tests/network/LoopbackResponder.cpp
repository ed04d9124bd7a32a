#include "tests/network/LoopbackResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>

namespace Ombrelix::Testing {

namespace {

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool sendAll(int socket, std::string const& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        ssize_t const count = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

/// Reads until `buffer` holds at least `size` bytes; false when the peer closed first.
bool receiveAtLeast(int socket, std::string& buffer, std::size_t size)
{
    char chunk[65536];
    while (buffer.size() < size)
    {
        ssize_t const count = ::recv(socket, chunk, sizeof chunk, 0);
        if (count <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(count));
    }
    return true;
}

bool receiveUntil(int socket, std::string& buffer, std::string const& marker)
{
    while (buffer.find(marker) == std::string::npos)
        if (!receiveAtLeast(socket, buffer, buffer.size() + 1))
            return false;
    return true;
}

std::string reasonOf(int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 404: return "Not Found";
        default: return "Status";
    }
}

}    // namespace

std::string HttpExchange::header(std::string const& name) const
{
    auto const found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

HttpReply HttpReply::json(int status, std::string body)
{
    HttpReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

HttpReply HttpReply::text(int status, std::string body)
{
    HttpReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "text/plain"}};
    reply.body = std::move(body);
    return reply;
}

LoopbackResponder::LoopbackResponder(Handler handler, int port) : m_handler(std::move(handler))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int const reuse = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("LoopbackResponder: cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread(&LoopbackResponder::acceptLoop, this);
}

LoopbackResponder::~LoopbackResponder()
{
    m_stop.store(true);
    m_acceptor.join();
    ::close(m_listener);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    for (std::thread& connection : connections)
        connection.join();
}

std::string LoopbackResponder::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<HttpExchange> LoopbackResponder::exchanges() const
{
    std::lock_guard lock(m_mutex);
    return m_exchanges;
}

void LoopbackResponder::acceptLoop()
{
    while (!m_stop.load())
    {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        int const connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0)
            continue;
        std::lock_guard lock(m_mutex);
        m_connections.emplace_back(&LoopbackResponder::serve, this, connection);
    }
}

bool LoopbackResponder::pauseUnlessStopped(std::chrono::milliseconds duration) const
{
    auto const end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end)
    {
        if (m_stop.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !m_stop.load();
}

void LoopbackResponder::serve(int connection)
{
    std::string buffer;
    for (bool keepAlive = true; keepAlive && receiveUntil(connection, buffer, "\r\n\r\n");)
    {
        keepAlive = false;
        HttpExchange exchange;
        std::size_t const headerEnd = buffer.find("\r\n\r\n");
        std::string const head = buffer.substr(0, headerEnd);
        buffer.erase(0, headerEnd + 4);
        std::size_t lineEnd = head.find("\r\n");
        std::string const requestLine = head.substr(0, lineEnd);
        std::size_t const firstBlank = requestLine.find(' ');
        std::size_t const secondBlank = requestLine.find(' ', firstBlank + 1);
        exchange.method = requestLine.substr(0, firstBlank);
        exchange.target = requestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1);
        while (lineEnd != std::string::npos)
        {
            std::size_t const start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            std::string const line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            std::size_t const colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::size_t const valueStart = line.find_first_not_of(' ', colon + 1);
            exchange.headers[lowerCase(line.substr(0, colon))] = valueStart == std::string::npos ? "" : line.substr(valueStart);
        }
        if (lowerCase(exchange.header("expect")) == "100-continue")
            sendAll(connection, "HTTP/1.1 100 Continue\r\n\r\n");
        if (exchange.hasHeader("content-length"))
        {
            std::size_t const length = std::stoul(exchange.header("content-length"));
            receiveAtLeast(connection, buffer, length);
            exchange.body = buffer.substr(0, length);
            buffer.erase(0, std::min(length, buffer.size()));
        }
        else if (lowerCase(exchange.header("transfer-encoding")) == "chunked")
        {
            // Decoded only so that the test can see what was sent; our client should never send this.
            while (receiveUntil(connection, buffer, "\r\n"))
            {
                std::size_t const sizeEnd = buffer.find("\r\n");
                std::size_t const size = std::stoul(buffer.substr(0, sizeEnd), nullptr, 16);
                if (!receiveAtLeast(connection, buffer, sizeEnd + 2 + size + 2))
                    break;
                exchange.body += buffer.substr(sizeEnd + 2, size);
                buffer.erase(0, sizeEnd + 2 + size + 2);
                if (size == 0)
                    break;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_exchanges.push_back(exchange);
        }

        HttpReply const reply = m_handler(exchange);
        keepAlive = reply.keepAlive && !reply.dropConnection;
        if (!reply.dropConnection && pauseUnlessStopped(reply.delay))
        {
            std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
            for (auto const& [name, value] : reply.headers)
                response += name + ": " + value + "\r\n";
            if (reply.announceLength && reply.repeatUpTo == 0)
                response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            response += reply.keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
            bool sending = sendAll(connection, response);
            std::size_t const piece = reply.chunkSize == 0 ? std::max<std::size_t>(reply.body.size(), 1) : reply.chunkSize;
            for (std::size_t offset = 0; sending && offset < reply.body.size(); offset += piece)
            {
                sending = sendAll(connection, reply.body.substr(offset, piece));
                if (reply.chunkSize != 0)
                    sending = sending && pauseUnlessStopped(reply.pause);
            }
            for (std::uint64_t sent = reply.body.size(); sending && !reply.body.empty() && sent < reply.repeatUpTo && !m_stop.load(); sent += reply.body.size())
                sending = sendAll(connection, reply.body);
        }
    }
    ::shutdown(connection, SHUT_RDWR);
    ::close(connection);
}

}    // namespace Ombrelix::Testing
