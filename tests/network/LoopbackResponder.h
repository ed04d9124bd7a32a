#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Ombrelix::Testing {

/// One request as the responder received it.
struct HttpExchange
{
    std::string method;
    /// Path and query as sent.
    std::string target;
    /// Header names in lower case.
    std::map<std::string, std::string> headers;
    std::string body;

    bool hasHeader(std::string const& name) const { return headers.count(name) > 0; }
    std::string header(std::string const& name) const;
};

/// What to answer.
struct HttpReply
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Waits this long before answering (ended early when the responder stops).
    std::chrono::milliseconds delay{0};
    /// Sends the body in pieces of this many bytes with `pause` between them (0: all at once).
    std::size_t chunkSize = 0;
    std::chrono::milliseconds pause{0};
    /// Without it no Content-Length is sent (but any given in `headers`): the body ends when the connection closes.
    bool announceLength = true;
    /// An answer without end: the body is sent again and again, without a Content-Length, until this many bytes went
    /// out or the client closed the connection (0: the body once). A bound, so that a client that takes it all still
    /// ends.
    std::uint64_t repeatUpTo = 0;
    /// The connection stays open for the client's next request (no "Connection: close").
    bool keepAlive = false;
    /// The connection is closed without an answer once the request has arrived, as when the answer is lost on its way.
    bool dropConnection = false;

    static HttpReply json(int status, std::string body);
    static HttpReply text(int status, std::string body);
};

/// A small HTTP/1.1 server on 127.0.0.1 for tests: every connection is served on its own thread, its request answered
/// by the handler, then the connection is closed (unless the reply keeps it open for the next request).
class LoopbackResponder
{
public:
    using Handler = std::function<HttpReply(HttpExchange const&)>;

    /// Listens on `port` (0: a free one).
    explicit LoopbackResponder(Handler handler, int port = 0);
    ~LoopbackResponder();
    LoopbackResponder(LoopbackResponder const&) = delete;
    LoopbackResponder& operator=(LoopbackResponder const&) = delete;

    /// "http://127.0.0.1:<port>".
    std::string url() const;
    int port() const { return m_port; }
    std::vector<HttpExchange> exchanges() const;

private:
    void acceptLoop();
    void serve(int connection);
    bool pauseUnlessStopped(std::chrono::milliseconds duration) const;

    Handler m_handler;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::vector<HttpExchange> m_exchanges;
};

}    // namespace Ombrelix::Testing
