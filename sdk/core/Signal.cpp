#include "sdk/core/Signal.h"

namespace Ombrelix {

SignalConnection::SignalConnection(private_cookie, SignalBase const& signal, SignalReceiver const* receiver)
    : m_signal(&signal)
    , m_receiver(receiver)
{
}

void SignalConnection::disconnect()
{
    if (!m_connected)
        return;
    if (SignalBase const* signal = m_signal)
        signal->disconnect(this);
}

SignalReceiver::~SignalReceiver()
{
    disconnectAll();
}

void SignalReceiver::addConnection(std::shared_ptr<SignalConnection> connection) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SignalConnection const* key = connection.get();
    m_connections.emplace(key, std::move(connection));
}

void SignalReceiver::removeConnection(SignalConnection* connection) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.erase(connection);
}

void SignalReceiver::disconnectAll()
{
    // Take the set out first: ending a connection makes its signal call removeConnection on this receiver,
    // which must neither invalidate this walk nor wait for a lock held here.
    std::unordered_map<SignalConnection const*, std::shared_ptr<SignalConnection>> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connections.swap(m_connections);
    }
    for (auto const& entry : connections)
        entry.second->disconnect();
}

SignalBlocker::SignalBlocker(SignalBase& signal)
    : m_signal(signal)
    , m_wasBlocked(signal.setBlocked(true))
{
}

SignalBlocker::~SignalBlocker()
{
    m_signal.setBlocked(m_wasBlocked);
}

}    // namespace Ombrelix
