#pragma once

#include "sdk/core/ScopeGuard.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Ombrelix {

class SignalConnection;
class SignalReceiver;

/// The interface through which connections and blockers reach a signal of any argument list.
class SignalBase
{
public:
    virtual ~SignalBase() = default;

    /// Ends one connection of this signal; true when this call ended a live connection.
    virtual bool disconnect(SignalConnection* connection) const = 0;

    /// Blocks or unblocks emission; returns the previous state.
    virtual bool setBlocked(bool blocked) = 0;
};

template <bool ThreadSafe, class... Args>
class SignalImpl;

/// One slot's link to a signal. Shared by the signal, the receiver and whoever keeps the handle from `connect`.
class SignalConnection
{
    // Only a signal can create a connection: the cookie is constructible by signals alone.
    struct private_cookie
    {
        explicit private_cookie() = default;
    };
    template <bool ThreadSafe, class... Args>
    friend class SignalImpl;

public:
    SignalConnection(private_cookie, SignalBase const& signal, SignalReceiver const* receiver);
    SignalConnection(SignalConnection const&) = delete;
    SignalConnection& operator=(SignalConnection const&) = delete;

    /// Ends the connection; the slot is never called again. Does nothing on an ended connection,
    /// also when its signal has been destroyed.
    void disconnect();

    bool isConnected() const { return m_connected; }

    /// A blocked connection stays connected but its slot is skipped.
    bool isBlocked() const { return m_blocked; }
    void setBlocked(bool blocked) { m_blocked = blocked; }

    /// The signal this connection belongs to; null once that signal has been destroyed.
    SignalBase const* signal() const { return m_signal; }
    SignalReceiver const* receiver() const { return m_receiver; }

private:
    std::atomic<SignalBase const*> m_signal;
    SignalReceiver const* const m_receiver;
    std::atomic<bool> m_connected{true};
    std::atomic<bool> m_blocked{false};
};

/// Base of every object that connects its own slots to signals: it keeps those connections and ends them all
/// when it is destroyed, so that no slot runs for a dead receiver.
class SignalReceiver
{
public:
    SignalReceiver() = default;
    SignalReceiver(SignalReceiver const&) = delete;
    SignalReceiver& operator=(SignalReceiver const&) = delete;
    virtual ~SignalReceiver();

    virtual void addConnection(std::shared_ptr<SignalConnection> connection) const;
    virtual void removeConnection(SignalConnection* connection) const;

    /// Ends every connection this receiver still keeps.
    void disconnectAll();

private:
    mutable std::mutex m_mutex;
    mutable std::unordered_map<SignalConnection const*, std::shared_ptr<SignalConnection>> m_connections;
};

/// Blocks a signal for its own lifetime, then puts back the state the signal had before.
class SignalBlocker
{
public:
    explicit SignalBlocker(SignalBase& signal);
    SignalBlocker(SignalBlocker const&) = delete;
    SignalBlocker& operator=(SignalBlocker const&) = delete;
    ~SignalBlocker();

private:
    SignalBase& m_signal;
    bool m_wasBlocked;
};

/// Reserved base for debounced emission; holds nothing.
template <class Signal, class... Args>
class SignalDebouncer
{
};

/// The lock of a signal: nothing for single-threaded signals, a recursive mutex for thread-safe ones.
template <bool ThreadSafe>
class SignalMutexProxy;

template <>
class SignalMutexProxy<false>
{
protected:
    struct NoLock
    {
    };
    NoLock lock() const { return {}; }
};

template <>
class SignalMutexProxy<true>
{
protected:
    SignalMutexProxy() = default;
    // A copy gets a mutex of its own.
    SignalMutexProxy(SignalMutexProxy const&) {}
    SignalMutexProxy& operator=(SignalMutexProxy const&) { return *this; }

    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock<std::recursive_mutex>(m_mutex); }

private:
    mutable std::recursive_mutex m_mutex;
};

namespace Detail {
template <class T>
struct Identity
{
    using type = T;
};
}    // namespace Detail

/// A signal: slots connected to it are called synchronously, in connection order, on every emission.
/// Connections made during a delivery join after it; ended connections are purged only when no delivery runs,
/// so a slot's callable lives until the delivery that runs it is over.
template <bool ThreadSafe, class... Args>
class SignalImpl : public SignalBase, public SignalDebouncer<SignalImpl<ThreadSafe, Args...>, Args...>, SignalMutexProxy<ThreadSafe>
{
public:
    using Slot = std::function<void(Args...)>;

    SignalImpl() = default;
    /// A copy starts without connections: the connections belong to the object that made them, not to its value.
    SignalImpl(SignalImpl const&) : SignalBase(), SignalDebouncer<SignalImpl, Args...>(), SignalMutexProxy<ThreadSafe>() {}
    /// Assignment keeps the connections of the assigned-to signal.
    SignalImpl& operator=(SignalImpl const&) { return *this; }

    ~SignalImpl() override
    {
        [[maybe_unused]] auto const guard = this->lock();
        endConnections(m_connections);
        endConnections(m_pending);
        // The slots die after the body, out of the members: a capture torn down with them may still call into this
        // signal, which then finds empty lists and only ended connections.
        std::vector<Entry> connections = std::move(m_connections);
        std::vector<Entry> pending = std::move(m_pending);
        for (auto const* list : {&connections, &pending})
            for (auto const& entry : *list)
                entry.first->m_signal = nullptr;
    }

    /// Connects a slot on behalf of `receiver` (may be null); returns null for an empty slot.
    std::shared_ptr<SignalConnection> connect(SignalReceiver const* receiver, Slot slot) const
    {
        if (!slot)
            return nullptr;
        [[maybe_unused]] auto const guard = this->lock();
        auto connection = std::make_shared<SignalConnection>(SignalConnection::private_cookie(), *this, receiver);
        (m_delivering ? m_pending : m_connections).emplace_back(connection, std::move(slot));
        if (receiver)
            receiver->addConnection(connection);
        return connection;
    }

    /// Connects a slot that ends only through the returned handle, `disconnect(nullptr)` or `disconnectAll`.
    std::shared_ptr<SignalConnection> connect(Slot slot) const { return connect(nullptr, std::move(slot)); }

    /// Connects a method of `object`, which is also the receiver.
    template <class T>
    std::shared_ptr<SignalConnection> connect(T const* object, void (Detail::Identity<T>::type::*method)(Args...)) const
    {
        static_assert(std::is_base_of_v<SignalReceiver, T>, "the object of a method slot must be a SignalReceiver");
        if (!object || !method)
            return nullptr;
        // The receiver is handed over as const so that a const owner can connect; the method itself may change it.
        auto* target = const_cast<T*>(object);
        return connect(object, Slot([target, method](Args... args) { (target->*method)(std::forward<Args>(args)...); }));
    }

    /// Calls every live slot, unless the signal is blocked or this emission comes from inside one of its own slots.
    void emitSignal(Args... args) const
    {
        [[maybe_unused]] auto const guard = this->lock();
        if (m_blocked)
            return;
        if (m_delivering && m_delivering->isConnected() && !m_delivering->isBlocked())
            return;
        emitSignalImpl(args...);
    }

    bool disconnect(SignalConnection* connection) const override
    {
        [[maybe_unused]] auto const guard = this->lock();
        if (!connection || connection->m_signal != this)
            return false;
        return endConnection(*connection);
    }

    /// Ends every connection of `receiver` (with null: every connection made without a receiver).
    std::size_t disconnect(SignalReceiver const* receiver) const
    {
        [[maybe_unused]] auto const guard = this->lock();
        std::size_t ended = 0;
        for (auto const* list : {&m_connections, &m_pending})
            for (auto const& entry : *list)
                if (entry.first->m_receiver == receiver && endConnection(*entry.first))
                    ++ended;
        if (!m_delivering)
            cleanConnections();
        return ended;
    }

    void disconnectAll() const
    {
        [[maybe_unused]] auto const guard = this->lock();
        endConnections(m_connections);
        endConnections(m_pending);
        if (!m_delivering)
            cleanConnections();
    }

    bool setBlocked(bool blocked) override
    {
        [[maybe_unused]] auto const guard = this->lock();
        return std::exchange(m_blocked, blocked);
    }

private:
    using Entry = std::pair<std::shared_ptr<SignalConnection>, Slot>;

    void emitSignalImpl(Args const&... args) const
    {
        SignalConnection* const outer = m_delivering;
        Utils::ScopeGuard restore([this, outer] {
            m_delivering = outer;
            if (!outer)
                cleanConnections();
        });
        // The list neither grows nor shrinks while delivering: new connections wait in m_pending and purging waits
        // for the outermost delivery to end, so the references stay valid.
        for (Entry const& entry : m_connections)
        {
            if (!entry.first->isConnected() || entry.first->isBlocked())
                continue;
            m_delivering = entry.first.get();
            entry.second(args...);    // value arguments are copied afresh for each slot
        }
    }

    /// Merges the connections made during delivery and drops the ended ones, keeping the order.
    void cleanConnections() const
    {
        if (!m_pending.empty())
        {
            m_connections.insert(m_connections.end(), std::make_move_iterator(m_pending.begin()), std::make_move_iterator(m_pending.end()));
            m_pending.clear();
        }
        // Ended slots are destroyed only after the list is consistent again: their captures may call back into
        // this signal from their destructors.
        std::vector<Entry> ended;
        auto kept = m_connections.begin();
        for (auto& entry : m_connections)
        {
            if (!entry.first->isConnected())
                ended.push_back(std::move(entry));
            else if (&*kept != &entry)
                *kept++ = std::move(entry);
            else
                ++kept;
        }
        m_connections.erase(kept, m_connections.end());
    }

    /// Marks the connection ended and tells its receiver; true when it was live.
    static bool endConnection(SignalConnection& connection)
    {
        if (!connection.m_connected.exchange(false))
            return false;
        if (connection.m_receiver)
            connection.m_receiver->removeConnection(&connection);
        return true;
    }

    static void endConnections(std::vector<Entry> const& list)
    {
        for (auto const& entry : list)
            endConnection(*entry.first);
    }

    mutable std::vector<Entry> m_connections;
    mutable std::vector<Entry> m_pending;
    mutable SignalConnection* m_delivering = nullptr;
    bool m_blocked = false;
};

/// The usual single-threaded signal.
template <class... Args>
using Signal = SignalImpl<false, Args...>;

}    // namespace Ombrelix
