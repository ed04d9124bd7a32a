#include "sdk/dicom/RemoteSources.h"

#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/dicom/DatasetCache.h"
#include "sdk/dicom/DcmtkLogging.h"
#include "sdk/dicom/DicomReader.h"
#include "sdk/dicom/ListingBudget.h"
#include "sdk/dicom/RetrievedSeries.h"
#include "sdk/net/TransferPolicy.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/scp.h>
#include <dcmtk/dcmnet/scu.h>

#include <fmt/core.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Ombrelix::Dicom {

namespace {

constexpr char pacsCategory[] = "Dicom";
constexpr char defaultAeTitle[] = "OMBRELIX";
/// Seconds to wait for a PACS to take a connection.
constexpr int networkTimeout = 30;

/// DCMTK's time-out for an association's answer and each message, in whole seconds: no shorter than the silence our
/// connections allow the peer, so that they end a wait first and name the silence.
int messageTimeout()
{
    return std::max(1, int(std::ceil(std::chrono::duration<double>(ListingBudget::silenceLimit()).count())));
}

/// A PACS address: "pacs://CALLEDAE@host:port" with the query items "study", "series" (may repeat), "calling" (our
/// AE title, "OMBRELIX" by default), "retrieve" ("get", the default, or "move"), "destination" (the AE title the
/// PACS sends to with C-MOVE, ours by default) and "destinationPort" (where we receive them; needed for "move").
struct PacsAddress
{
    std::string calledAe;
    std::string host;
    Uint16 port = 104;
    std::string callingAe = defaultAeTitle;
    bool move = false;
    std::string destinationAe;
    Uint16 destinationPort = 0;
    std::string study;

    /// The address of one series, with this address's connection options.
    Filesystem::Url seriesUrl(std::string const& studyUid, std::string const& seriesUid) const
    {
        std::string query = fmt::format("calling={}&retrieve={}", callingAe, move ? "move" : "get");
        if (move)
            query += fmt::format("&destination={}&destinationPort={}", destinationAe, destinationPort);
        query += fmt::format("&study={}&series={}", studyUid, seriesUid);
        return Filesystem::Url("pacs", fmt::format("{}@{}:{}", calledAe, host, port), "", query, "");
    }
};

bool isAeTitle(std::string const& title)
{
    return !title.empty() && title.size() <= 16 && title.find_first_of("\\\r\n") == std::string::npos;
}

Ombrelix::Utils::Expected<PacsAddress> pacsAddressOf(Location const& location)
{
    Filesystem::Url const& url = location.url;
    PacsAddress address;
    address.calledAe = Filesystem::Url::percentDecoded(url.userInfo());
    address.host = url.host();
    if (url.port())
        address.port = Uint16(*url.port());
    for (auto const& item : url.subqueries())
    {
        std::string const value = Filesystem::Url::percentDecoded(item.value());
        if (item.key() == "study")
            address.study = value;
        else if (item.key() == "calling")
            address.callingAe = value;
        else if (item.key() == "retrieve")
            address.move = value == "move";
        else if (item.key() == "destination")
            address.destinationAe = value;
        else if (item.key() == "destinationPort")
            address.destinationPort = Uint16(std::clamp(std::atoi(value.c_str()), 0, 65535));
    }
    if (address.destinationAe.empty())
        address.destinationAe = address.callingAe;
    if (!isAeTitle(address.calledAe) || !isAeTitle(address.callingAe) || !isAeTitle(address.destinationAe))
        return Ombrelix::Utils::makeUnexpected(fmt::format("The PACS address '{}' needs AE titles of 1 to 16 characters", url.string()));
    if (address.move && address.destinationPort == 0)
        return Ombrelix::Utils::makeUnexpected(fmt::format("The PACS address '{}' asks for C-MOVE without a destinationPort", url.string()));
    return address;
}

OFList<OFString> transferSyntaxes()
{
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    return syntaxes;
}

/// Encodes a received object as a Part 10 file in memory, in the transfer syntax it came in.
Ombrelix::Utils::Expected<std::vector<char>> encodeObject(DcmDataset& dataset)
{
    E_TransferSyntax transfer = dataset.getOriginalXfer();
    if (transfer == EXS_Unknown)
        transfer = EXS_LittleEndianExplicit;
    DcmFileFormat file(&dataset);
    std::vector<char> bytes(std::size_t(file.calcElementLength(transfer, EET_ExplicitLength)) + 4096);
    DcmOutputBufferStream stream(bytes.data(), offile_off_t(bytes.size()));
    file.transferInit();
    OFCondition const status = file.write(stream, transfer, EET_ExplicitLength, nullptr);
    file.transferEnd();
    if (status.bad())
        return Ombrelix::Utils::makeUnexpected(fmt::format("a received object cannot be encoded ({})", status.text()));
    void* written = nullptr;
    offile_off_t length = 0;
    stream.flushBuffer(written, length);
    bytes.resize(std::size_t(length));
    return bytes;
}

/// The objects received during a retrieval, counted against its budget and read as they arrive. Any thread: a C-MOVE
/// brings them on connections of the PACS's own.
class Receiver
{
public:
    Receiver(std::string location, ListingBudget& budget) : m_location(std::move(location)), m_budget(budget), m_readers(ReaderPool::sizeFor(2)) {}

    Uint16 receive(DcmDataset& dataset)
    {
        if (!m_budget.takeEntries(1))
            return STATUS_STORE_Refused_OutOfResources;
        auto bytes = encodeObject(dataset);
        auto instance = bytes ? readObject(std::move(*bytes), m_location, ParseMode::Full, m_readers.next())
                              : Ombrelix::Utils::Expected<std::shared_ptr<Instance>>(Ombrelix::Utils::makeUnexpected(bytes.error()));
        std::lock_guard lock(m_mutex);
        if (!instance)
        {
            Log::warn(pacsCategory, "Refused an object of {}: {}", m_location, instance.error());
            m_unreadable.push_back(instance.error());
            return STATUS_STORE_Error_CannotUnderstand;
        }
        m_instances.push_back(std::move(*instance));
        return STATUS_Success;
    }

    std::vector<InstancePtr> take()
    {
        std::lock_guard lock(m_mutex);
        return std::move(m_instances);
    }

    /// The objects this side took (answered as stored); asked before `take`.
    std::size_t stored()
    {
        std::lock_guard lock(m_mutex);
        return m_instances.size();
    }

    /// Why the objects this side could not read, and answered as failed, were refused.
    std::vector<std::string> unreadable()
    {
        std::lock_guard lock(m_mutex);
        return m_unreadable;
    }

private:
    std::string m_location;
    ListingBudget& m_budget;
    ReaderPool m_readers;
    std::mutex m_mutex;
    std::vector<InstancePtr> m_instances;
    std::vector<std::string> m_unreadable;
};

/// Waits until the PACS takes a TCP connection, at most the message time-out and as long as the budget allows, so that
/// Cancel and the time limit also end an attempt that the peer leaves unanswered (a full backlog drops the attempt
/// without a word). DCMTK's own attempt, which cannot be cancelled, then reaches a peer that answers.
Ombrelix::Utils::Expected<void> awaitConnection(std::string const& host, Uint16 port, ListingBudget& budget)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int const error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); error != 0)
        return Ombrelix::Utils::makeUnexpected(fmt::format("the host is unknown ({})", ::gai_strerror(error)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> const addresses(found, &::freeaddrinfo);
    auto const until = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(std::chrono::seconds(networkTimeout), budget.timeLeft());
    std::string failure = "Connection timed out";
    for (addrinfo const* address = found; address; address = address->ai_next)
    {
        int const socket = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (socket < 0)
        {
            failure = std::strerror(errno);
            continue;
        }
        Ombrelix::Utils::ScopeGuard const closing([socket] { ::close(socket); });
        if (::connect(socket, address->ai_addr, address->ai_addrlen) == 0)
            return {};
        if (errno != EINPROGRESS)
        {
            failure = std::strerror(errno);
            continue;
        }
        for (;;)
        {
            if (std::string const stop = budget.stopReason(); !stop.empty())
                return Ombrelix::Utils::makeUnexpected(stop);
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return Ombrelix::Utils::makeUnexpected(std::string("Connection timed out"));
            pollfd connecting{socket, POLLOUT, 0};
            int const ready = ::poll(&connecting, 1, int(std::min<std::chrono::milliseconds::rep>(left, 50)));
            if (ready > 0)
            {
                int error = 0;
                socklen_t length = sizeof(error);
                ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error == 0)
                    return {};
                failure = std::strerror(error);
                break;
            }
            if (ready < 0 && errno != EINTR)
            {
                failure = std::strerror(errno);
                break;
            }
        }
    }
    return Ombrelix::Utils::makeUnexpected(failure);
}

/// A TCP connection with a PACS whose every wait ends with the budget's Cancel, time limit or refusal, or after a
/// message's time-out, and whose bytes received count against the budget. DCMTK waits in `networkDataAvailable` or in
/// `read`; both wait here, in slices short enough for a Cancel to end them at once.
class WatchedConnection : public DcmTCPConnection
{
public:
    WatchedConnection(DcmNativeSocketType socket, ListingBudget& budget) : DcmTCPConnection(socket), m_budget(budget)
    {
        // A query is two small writes (command, then keys) before an answer is awaited: with Nagle's algorithm the
        // second waits for the peer's delayed acknowledgement, 40 ms a query.
        int const noDelay = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    }

    OFBool networkDataAvailable(int timeout) override { return waitReadable(std::chrono::seconds(std::max(timeout, 0))); }

    ssize_t read(void* buffer, size_t bytes) override
    {
        if (!waitReadable(ListingBudget::silenceLimit()))
        {
            errno = ETIMEDOUT;
            return -1;
        }
        ssize_t const received = DcmTCPConnection::read(buffer, bytes);
        if (received > 0)
            m_budget.noteExchange();
        if (received > 0 && !m_budget.takeBytes(std::uint64_t(received)))
        {
            errno = EMSGSIZE;
            return -1;
        }
        return received;
    }

    /// A peer gone does not raise SIGPIPE in the whole process.
    ssize_t write(void* buffer, size_t bytes) override
    {
        ssize_t const sent = ::send(getSocket(), buffer, bytes, MSG_NOSIGNAL);
        if (sent > 0)
            m_budget.noteExchange();
        return sent;
    }

private:
    /// Waits for the peer at most `timeout`, and no longer than it may stay silent since the last exchange: DCMTK's own
    /// time-outs, counted per wait, held the query of a silent peer for twice the message time-out.
    bool waitReadable(std::chrono::milliseconds timeout)
    {
        auto const until = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            if (!m_budget.stopReason().empty())
                return false;
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            auto const silenceLeft = m_budget.silenceLeft();
            pollfd socket{getSocket(), POLLIN, 0};
            int const ready = ::poll(&socket, 1, int(std::clamp<std::chrono::milliseconds::rep>(std::min(left, silenceLeft).count(), 0, 50)));
            // An error or a closed connection is for the read to report.
            if (ready > 0 || (ready < 0 && errno != EINTR))
                return true;
            // DCMTK's own time-out is no shorter than the silence allowed: where both end in the same moment, the
            // silence is named, not DCMTK's time-out.
            if (silenceLeft.count() <= 0)
            {
                m_budget.giveUpOnSilence();
                return false;
            }
            if (left.count() <= 0)
                return false;
        }
    }

    ListingBudget& m_budget;
};

/// Makes the connections of an association, or of those a listener accepts, watched ones.
class WatchedTransport : public DcmTransportLayer
{
public:
    explicit WatchedTransport(ListingBudget& budget) : m_budget(budget) {}

    DcmTransportConnection* createConnection(DcmNativeSocketType socket, OFBool) override { return new WatchedConnection(socket, m_budget); }

private:
    ListingBudget& m_budget;
};

/// The values of one C-FIND answer, by the query's keys.
using FindEntry = std::map<DcmTagKey, std::string>;

std::string text(DcmItem& item, DcmTagKey const& tag)
{
    OFString value;
    item.findAndGetOFString(tag, value);
    return value.c_str();
}

/// An association with the PACS that also stores what the PACS sends back on it (C-GET). Its waits end with the
/// budget's Cancel, time limit or refusal, and its queries keep no more answers than the budget allows.
class PacsAssociation : public DcmSCU
{
public:
    PacsAssociation(PacsAddress const& address, Receiver* receiver, ListingBudget& budget)
        : m_receiver(receiver), m_budget(budget), m_transport(budget)
    {
        setAETitle(address.callingAe.c_str());
        setPeerAETitle(address.calledAe.c_str());
        setPeerHostName(address.host.c_str());
        setPeerPort(address.port);
        auto const left = std::chrono::duration_cast<std::chrono::seconds>(budget.timeLeft()).count();
        setConnectionTimeout(Sint32(std::clamp<std::chrono::seconds::rep>(left, 1, networkTimeout)));
        setACSETimeout(messageTimeout());
        setDIMSETimeout(messageTimeout());
        setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    }
    ~PacsAssociation() override
    {
        if (isConnected())
            releaseAssociation();
    }

    Ombrelix::Utils::Expected<T_ASC_PresentationContextID> open(std::string const& abstractSyntax, std::string const& what)
    {
        Network::checkRequestThread(fmt::format("association with the PACS {} at {}:{} for {}", getPeerAETitle().c_str(),
                                                getPeerHostName().c_str(), getPeerPort(), what));
        OFCondition status = addPresentationContext(abstractSyntax.c_str(), transferSyntaxes());
        if (m_receiver)
            // C-GET brings the objects on this association: we take the storage role for every kind of object.
            for (int index = 0; status.good() && index < numberOfDcmLongSCUStorageSOPClassUIDs; ++index)
                status = addPresentationContext(dcmLongSCUStorageSOPClassUIDs[index], transferSyntaxes(), ASC_SC_ROLE_SCP);
        if (status.good())
            status = initNetwork();
        // DCMTK hands a transport layer of our own only to connections it calls secure; ours creates plain ones.
        if (status.good())
            status = useSecureConnection(&m_transport);
        auto const cannotConnect = [&](std::string const& reason) {
            return Ombrelix::Utils::makeUnexpected(fmt::format("Cannot connect to the PACS {} at {}:{} for {}: {}", getPeerAETitle().c_str(),
                                                               getPeerHostName().c_str(), getPeerPort(), what, reason));
        };
        if (status.good())
            if (auto const reached = awaitConnection(getPeerHostName().c_str(), getPeerPort(), m_budget); !reached)
            {
                if (std::string const stop = stopped(); !stop.empty())
                    return Ombrelix::Utils::makeUnexpected(stop);
                return cannotConnect(reached.error());
            }
        if (status.good())
        {
            // The peer's silence is counted from the association's start, not from the connection's.
            m_budget.noteExchange();
            status = negotiateAssociation();
        }
        if (status.bad())
        {
            if (std::string const stop = stopped(); !stop.empty())
                return Ombrelix::Utils::makeUnexpected(stop);
            return cannotConnect(status.text());
        }
        T_ASC_PresentationContextID const context = findPresentationContextID(abstractSyntax.c_str(), "");
        if (context == 0)
            return Ombrelix::Utils::makeUnexpected(fmt::format("The PACS {} does not offer {}", getPeerAETitle().c_str(), what));
        return context;
    }

    /// The answers of a C-FIND at `level` with these keys, each with the values of the keys.
    Ombrelix::Utils::Expected<std::vector<FindEntry>> find(T_ASC_PresentationContextID context, char const* level,
                                                          std::map<DcmTagKey, std::string> const& keys)
    {
        DcmDataset query;
        query.putAndInsertString(DCM_QueryRetrieveLevel, level);
        for (auto const& [tag, value] : keys)
            query.putAndInsertString(tag, value.c_str());
        m_keys = &keys;
        m_entries.clear();
        m_answers = 0;
        OFCondition const status = sendFINDRequest(context, &query, nullptr);
        m_keys = nullptr;
        if (auto const ended = endedEarly(fmt::format("Refused the answers of the PACS {} to a query", getPeerAETitle().c_str())); !ended)
            return Ombrelix::Utils::makeUnexpected(ended.error());
        if (status.bad())
            return Ombrelix::Utils::makeUnexpected(fmt::format("The PACS query failed: {}", status.text()));
        if (m_answers == 0)
            return Ombrelix::Utils::makeUnexpected(std::string("The PACS did not answer the query"));
        if (m_finalStatus != STATUS_Success && !DICOM_WARNING_STATUS(m_finalStatus))
            return Ombrelix::Utils::makeUnexpected(fmt::format("The PACS query failed with status 0x{:04x}", m_finalStatus));
        return std::move(m_entries);
    }

    /// Fails with the reason when the budget ended the work (Cancel, the time limit, or what arrived refused, then
    /// after `refused`), and ends the association, on which the PACS may go on sending.
    Ombrelix::Utils::Expected<void> endedEarly(std::string const& refused)
    {
        std::string const refusal = m_budget.refusal();
        std::string const stop = refusal.empty() || m_budget.silent() ? stopped() : refused + ": " + refusal;
        if (stop.empty())
            return {};
        Log::warn(pacsCategory, "{}", stop);
        if (isConnected())
            abortAssociation();
        return Ombrelix::Utils::makeUnexpected(stop);
    }

protected:
    /// Why the budget ended the work, the peer's silence named as such; empty while it may go on.
    std::string stopped() const
    {
        if (m_budget.silent())
            return fmt::format("The PACS {} sent nothing for {:g} s and was given up", getPeerAETitle().c_str(),
                               std::chrono::duration<double>(ListingBudget::silenceLimit()).count());
        return m_budget.stopReason();
    }

    OFCondition handleSTORERequest(T_ASC_PresentationContextID, DcmDataset* incoming, OFBool& continueSession, Uint16& status) override
    {
        std::unique_ptr<DcmDataset> owned(incoming);
        status = owned && m_receiver ? m_receiver->receive(*owned) : Uint16(STATUS_STORE_Refused_OutOfResources);
        continueSession = m_budget.stopReason().empty();
        return EC_Normal;
    }

    /// Keeps the values of the keys of each answer as it arrives, and no more answers than the listing may hold.
    OFCondition handleFINDResponse(T_ASC_PresentationContextID context, QRResponse* response, OFBool& waitForNextResponse) override
    {
        OFCondition const handled = DcmSCU::handleFINDResponse(context, response, waitForNextResponse);
        if (!response || !m_keys)
            return handled;
        ++m_answers;
        m_finalStatus = response->m_status;
        if (!response->m_dataset)
            return handled;
        if (!m_budget.takeEntries(1))
        {
            waitForNextResponse = OFFalse;
            return handled;
        }
        FindEntry entry;
        for (auto const& key : *m_keys)
            entry[key.first] = text(*response->m_dataset, key.first);
        m_entries.push_back(std::move(entry));
        return handled;
    }

private:
    Receiver* m_receiver;
    ListingBudget& m_budget;
    WatchedTransport m_transport;
    std::map<DcmTagKey, std::string> const* m_keys = nullptr;
    std::vector<FindEntry> m_entries;
    std::size_t m_answers = 0;
    Uint16 m_finalStatus = STATUS_Success;
};

/// Receives the objects of a C-MOVE on our own port while the move runs.
class StorageListener : public DcmSCP
{
public:
    StorageListener(PacsAddress const& address, Receiver& receiver, ListingBudget& budget) : m_receiver(receiver), m_transport(budget)
    {
        setPort(address.destinationPort);
        setAETitle(address.destinationAe.c_str());
        setConnectionBlockingMode(DUL_NOBLOCK);
        setConnectionTimeout(1);
        setACSETimeout(messageTimeout());
        setDIMSETimeout(messageTimeout());
        addPresentationContext(UID_VerificationSOPClass, transferSyntaxes());
        for (int index = 0; index < numberOfDcmAllStorageSOPClassUIDs; ++index)
            addPresentationContext(dcmAllStorageSOPClassUIDs[index], transferSyntaxes());
        // What the PACS sends counts against the retrieval, whose end also ends the waits for it.
        getConfig().setTransportLayer(&m_transport);
    }
    ~StorageListener() override { stop(); }

    Ombrelix::Utils::Expected<void> start()
    {
        if (OFCondition const status = openListenPort(); status.bad())
            return Ombrelix::Utils::makeUnexpected(fmt::format("Cannot receive on port {}: {}", getPort(), status.text()));
        m_thread = std::thread([this] { acceptAssociations(); });
        return {};
    }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

protected:
    OFCondition handleIncomingCommand(T_DIMSE_Message* message, DcmPresentationContextInfo const& context) override
    {
        if (message->CommandField != DIMSE_C_STORE_RQ)
            return DcmSCP::handleIncomingCommand(message, context);
        T_DIMSE_C_StoreRQ& request = message->msg.CStoreRQ;
        DcmDataset* received = nullptr;
        OFCondition const status = receiveSTORERequest(request, context.presentationContextID, received);
        std::unique_ptr<DcmDataset> owned(received);
        Uint16 const answer = status.good() && owned ? m_receiver.receive(*owned) : Uint16(STATUS_STORE_Error_CannotUnderstand);
        return sendSTOREResponse(context.presentationContextID, request, answer);
    }
    OFBool stopAfterConnectionTimeout() override { return m_stop; }
    OFBool stopAfterCurrentAssociation() override { return m_stop; }

private:
    Receiver& m_receiver;
    WatchedTransport m_transport;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

/// The final status of a C-GET or C-MOVE; failure texts name it in hexadecimal. Objects the PACS failed to send are a
/// failure, not a series that looks whole, whether or not it counts them; so are objects it says it sent beyond those
/// that arrived (`stored`). Failures that are the objects this side could not read (`refused`) are left for the
/// caller to name.
Ombrelix::Utils::Expected<void> finalStatus(OFList<RetrieveResponse*> const& responses, OFCondition const& status, std::string const& what,
                                            std::size_t refused, std::size_t stored)
{
    if (status.bad())
        return Ombrelix::Utils::makeUnexpected(fmt::format("The PACS {} failed: {}", what, status.text()));
    if (responses.empty())
        return Ombrelix::Utils::makeUnexpected(fmt::format("The PACS did not answer the {}", what));
    RetrieveResponse const& last = *responses.back();
    if (last.m_status != STATUS_Success && !DICOM_WARNING_STATUS(last.m_status))
        return Ombrelix::Utils::makeUnexpected(fmt::format("The PACS {} failed with status 0x{:04x}", what, last.m_status));
    if (last.m_numberOfFailedSubops > refused)
        return Ombrelix::Utils::makeUnexpected(fmt::format("The PACS {} failed for {} of the {} objects of the series", what,
                                                           last.m_numberOfFailedSubops - refused,
                                                           last.m_numberOfFailedSubops + last.m_numberOfCompletedSubops + last.m_numberOfWarningSubops));
    // 0xB000: some sub-operations failed, however few the counts (if any) say.
    if (DICOM_WARNING_STATUS(last.m_status) && refused == 0)
        return Ombrelix::Utils::makeUnexpected(fmt::format("The PACS {} failed for objects of the series it does not count (status 0x{:04x})", what, last.m_status));
    std::size_t const sent = std::size_t(last.m_numberOfCompletedSubops) + last.m_numberOfWarningSubops;
    if (sent > stored)
        return Ombrelix::Utils::makeUnexpected(fmt::format("The PACS {} reports {} objects of the series sent, of which {} arrived", what, sent, stored));
    return {};
}

/// The answers of a C-FIND at `level` with these keys, on an association of its own.
Ombrelix::Utils::Expected<std::vector<FindEntry>> find(PacsAddress const& address, char const* level, std::map<DcmTagKey, std::string> const& keys,
                                                      ListingBudget& budget)
{
    PacsAssociation association(address, nullptr, budget);
    auto context = association.open(UID_FINDStudyRootQueryRetrieveInformationModel, "study root queries (C-FIND)");
    if (!context)
        return Ombrelix::Utils::makeUnexpected(context.error());
    return association.find(*context, level, keys);
}

/// Asks the PACS for one series with C-GET or C-MOVE and returns its objects, within the retrieval's budget. What does
/// not match the request (another series, study or patient, fewer objects than listed) is named, never taken as the
/// series.
Ombrelix::Utils::Expected<std::vector<InstancePtr>> retrieve(PacsAddress const& address, SeriesRequest const& request, ListingBudget& budget,
                                                             RetrievalNotes& notes)
{
    Receiver receiver(address.seriesUrl(request.studyInstanceUid, request.seriesInstanceUid).string(), budget);
    std::unique_ptr<StorageListener> listener;
    if (address.move)
    {
        listener = std::make_unique<StorageListener>(address, receiver, budget);
        if (auto started = listener->start(); !started)
            return Ombrelix::Utils::makeUnexpected(started.error());
    }

    PacsAssociation association(address, address.move ? nullptr : &receiver, budget);
    char const* model = address.move ? UID_MOVEStudyRootQueryRetrieveInformationModel : UID_GETStudyRootQueryRetrieveInformationModel;
    auto context = association.open(model, address.move ? "retrieval by C-MOVE" : "retrieval by C-GET");
    if (!context)
        return Ombrelix::Utils::makeUnexpected(context.error());
    DcmDataset query;
    query.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
    query.putAndInsertString(DCM_StudyInstanceUID, request.studyInstanceUid.c_str());
    query.putAndInsertString(DCM_SeriesInstanceUID, request.seriesInstanceUid.c_str());
    OFList<RetrieveResponse*> responses;
    OFCondition const status = address.move ? association.sendMOVERequest(*context, address.destinationAe.c_str(), &query, &responses)
                                            : association.sendCGETRequest(*context, &query, &responses);
    if (listener)
        listener->stop();
    auto outcome = association.endedEarly(fmt::format("Refused the objects the PACS {} sent for the series {}", address.calledAe, request.seriesInstanceUid));
    std::vector<std::string> const unreadable = receiver.unreadable();
    if (outcome)
        outcome = finalStatus(responses, status, address.move ? "C-MOVE" : "C-GET", unreadable.size(), receiver.stored());
    for (RetrieveResponse* response : responses)
        delete response;
    if (!outcome)
        return Ombrelix::Utils::makeUnexpected(outcome.error());
    // A C-MOVE also receives whatever else is sent to our port meanwhile: only the series asked for is taken.
    return requestedObjects(request, receiver.take(), unreadable, notes);
}

/// The value of `tag` in an answer ("" when absent).
std::string valueOf(FindEntry const& entry, DcmTagKey const& tag)
{
    auto const found = entry.find(tag);
    return found == entry.end() ? std::string() : found->second;
}

/// The series as the PACS lists it: its study (asked of the PACS when the address does not name it), the study's
/// patient and the number of its objects, where the PACS says them. `patients` keeps each study's patient once asked.
Ombrelix::Utils::Expected<SeriesRequest> requestOf(PacsAddress const& address, std::string const& series, ListingBudget& budget,
                                                   std::map<std::string, std::string>& patients)
{
    PacsAssociation association(address, nullptr, budget);
    auto context = association.open(UID_FINDStudyRootQueryRetrieveInformationModel, "study root queries (C-FIND)");
    if (!context)
        return Ombrelix::Utils::makeUnexpected(context.error());
    auto found = association.find(*context, "SERIES",
                                  {{DCM_StudyInstanceUID, address.study}, {DCM_SeriesInstanceUID, series}, {DCM_NumberOfSeriesRelatedInstances, ""}});
    if (!found)
        return Ombrelix::Utils::makeUnexpected(found.error());
    auto const listed = std::find_if(found->begin(), found->end(), [&](FindEntry const& entry) { return valueOf(entry, DCM_SeriesInstanceUID) == series; });
    if (listed == found->end())
        return Ombrelix::Utils::makeUnexpected(fmt::format("The PACS {} knows no series {}", address.calledAe, series));
    auto counted = withListedCount({fmt::format("The PACS {}", address.calledAe), address.study.empty() ? valueOf(*listed, DCM_StudyInstanceUID) : address.study,
                                    series, {}, {}},
                                   valueOf(*listed, DCM_NumberOfSeriesRelatedInstances));
    if (!counted)
        return Ombrelix::Utils::makeUnexpected(counted.error());
    SeriesRequest request = std::move(*counted);
    if (auto const known = patients.find(request.studyInstanceUid); known != patients.end())
    {
        request.patientId = known->second;
        return request;
    }
    auto study = association.find(*context, "STUDY", {{DCM_StudyInstanceUID, request.studyInstanceUid}, {DCM_PatientID, ""}});
    if (!study)
        return Ombrelix::Utils::makeUnexpected(study.error());
    if (!study->empty())
        request.patientId = valueOf(study->front(), DCM_PatientID);
    patients[request.studyInstanceUid] = request.patientId;
    return request;
}

/// The objects of a series that the cache already holds, when they are the whole series the PACS lists.
std::optional<std::vector<InstancePtr>> cachedSeries(PacsAddress const& address, SeriesRequest const& request, DatasetCache const& cache,
                                                     ListingBudget& budget, RetrievalNotes& notes)
{
    auto images = find(address, "IMAGE", {{DCM_StudyInstanceUID, request.studyInstanceUid}, {DCM_SeriesInstanceUID, request.seriesInstanceUid}, {DCM_SOPInstanceUID, ""}},
                       budget);
    if (!images)
        return std::nullopt;
    std::vector<std::string> listed;
    for (auto const& image : *images)
        listed.push_back(valueOf(image, DCM_SOPInstanceUID));
    return cachedObjects(request, listed, cache, notes);
}

}    // namespace

Ombrelix::Utils::Expected<std::vector<InstancePtr>> retrieveFromPacs(Location const& location, DatasetCache* cache, Progress* progress,
                                                                    RetrievalNotes& notes)
{
    silenceDcmtk();
    auto address = pacsAddressOf(location);
    if (!address)
        return Ombrelix::Utils::makeUnexpected(address.error());
    Progress::Task asking(progress, 0, "Listing PACS series...");
    ListingBudget budget(&asking);
    // All series together are one retrieval, with one time limit and one count of what arrives.
    Progress::Task retrieving(progress, 0, "Retrieving DICOM series...");
    ListingBudget retrieval(&retrieving, ListingBudget::Kind::Retrieval);
    std::vector<std::string> series = location.series;
    if (series.empty())
    {
        if (address->study.empty())
            return Ombrelix::Utils::makeUnexpected(fmt::format("The PACS address '{}' names no study or series", location.url.string()));
        auto found = find(*address, "SERIES", {{DCM_StudyInstanceUID, address->study}, {DCM_SeriesInstanceUID, ""}}, budget);
        if (!found)
            return Ombrelix::Utils::makeUnexpected(found.error());
        for (auto const& item : *found)
            series.push_back(valueOf(item, DCM_SeriesInstanceUID));
    }

    std::vector<InstancePtr> instances;
    std::map<std::string, std::string> patients;
    for (std::string const& uid : series)
    {
        // The queries of each series have limits of their own: the retrievals before them take their time.
        ListingBudget seriesBudget(&asking);
        auto request = requestOf(*address, uid, seriesBudget, patients);
        if (!request)
            return Ombrelix::Utils::makeUnexpected(request.error());
        std::optional<std::vector<InstancePtr>> received = cache ? cachedSeries(*address, *request, *cache, seriesBudget, notes) : std::nullopt;
        if (!received)
        {
            auto retrieved = retrieve(*address, *request, retrieval, notes);
            if (!retrieved)
                return retrieved;
            received = std::move(*retrieved);
            if (cache)
                for (InstancePtr const& instance : *received)
                    cache->insert(remoteKey(instance->sopInstanceUid), instance);
        }
        instances.insert(instances.end(), received->begin(), received->end());
    }
    return instances;
}

Ombrelix::Utils::Expected<std::vector<Series>> listPacsSeries(Location const& location, Progress* progress)
{
    silenceDcmtk();
    auto address = pacsAddressOf(location);
    if (!address)
        return Ombrelix::Utils::makeUnexpected(address.error());
    Progress::Task task(progress, 0, "Listing PACS series...");
    ListingBudget budget(&task);
    // One association carries all queries of the listing: one for each study cost a round of negotiation each.
    PacsAssociation association(*address, nullptr, budget);
    auto context = association.open(UID_FINDStudyRootQueryRetrieveInformationModel, "study root queries (C-FIND)");
    if (!context)
        return Ombrelix::Utils::makeUnexpected(context.error());
    auto studies = association.find(*context, "STUDY",
                                    {{DCM_StudyInstanceUID, address->study}, {DCM_PatientName, ""}, {DCM_PatientID, ""}, {DCM_StudyDate, ""}, {DCM_StudyDescription, ""}});
    if (!studies)
        return Ombrelix::Utils::makeUnexpected(studies.error());

    std::vector<Series> result;
    task.setSteps(0, int(studies->size()));
    for (FindEntry const& study : *studies)
    {
        std::string const studyUid = valueOf(study, DCM_StudyInstanceUID);
        auto seriesList = association.find(*context, "SERIES",
                                           {{DCM_StudyInstanceUID, studyUid},
                                            {DCM_SeriesInstanceUID, ""},
                                            {DCM_Modality, ""},
                                            {DCM_SeriesNumber, ""},
                                            {DCM_SeriesDescription, ""},
                                            {DCM_NumberOfSeriesRelatedInstances, ""}});
        if (!seriesList)
            return Ombrelix::Utils::makeUnexpected(seriesList.error());
        for (FindEntry const& item : *seriesList)
        {
            Series series;
            series.patientId = valueOf(study, DCM_PatientID);
            series.patientName = valueOf(study, DCM_PatientName);
            series.studyInstanceUid = studyUid;
            series.studyDescription = valueOf(study, DCM_StudyDescription);
            series.studyDate = valueOf(study, DCM_StudyDate);
            series.seriesInstanceUid = valueOf(item, DCM_SeriesInstanceUID);
            series.seriesDescription = valueOf(item, DCM_SeriesDescription);
            series.modality = valueOf(item, DCM_Modality);
            series.seriesNumber = std::atoi(valueOf(item, DCM_SeriesNumber).c_str());
            series.instanceCount = std::atoi(valueOf(item, DCM_NumberOfSeriesRelatedInstances).c_str());
            series.files.push_back({address->seriesUrl(studyUid, series.seriesInstanceUid)});
            if (location.accepts(series.seriesInstanceUid))
                result.push_back(std::move(series));
        }
        task.incrementStep();
    }
    return result;
}

}    // namespace Ombrelix::Dicom
