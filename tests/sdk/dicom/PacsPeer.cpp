/*
 * Runs a scripted PACS inside the test process. The constructor picks a port, starts listening on
 * it and hands the accept loop to a thread of its own; from then on DCMTK calls back into the
 * provider for each association and command. A C-FIND is answered from the behaviour and the
 * query's own keys, a C-GET by sending made-up objects back on the same association and then a
 * summary. The test's thread and the peer's thread share just a stop flag and two counters, all
 * atomic. Every wait polls the stop flag, so that the destructor can raise it and join the thread.
 */
#include "tests/sdk/dicom/PacsPeer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scp.h>

#include <fmt/core.h>

#include <cstdlib>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace Ombrelix::Testing {

namespace {

/// A port that was free a moment ago.
int freePort()
{
    // The port in the zeroed address stays 0, which makes bind let the system choose one;
    // getsockname then reads the choice back. The probe is closed before returning so that the
    // provider can bind the same port.
    int const probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("No free port for the PACS peer");
    ::close(probe);
    return ntohs(address.sin_port);
}

// Index 0 gives a UID ending in ".1" and index 299 one ending in ".300", so each study of a
// listing has its own.
std::string studyUid(std::size_t index)
{
    return fmt::format("1.2.826.0.1.3680043.10.1.{}", index + 1);
}

}    // namespace

// Its callbacks run on the peer's thread, while stop and the two counter getters are called from
// the thread that owns the peer.
class PacsPeer::Provider : public DcmSCP
{
public:
    // Everything set here has to be in place before openListenPort. The padding is built once and
    // reused by each answer, so a large one costs its allocation a single time.
    Provider(Behaviour behaviour, int port) : m_behaviour(behaviour), m_padding(behaviour.padding, 0x55)
    {
        setPort(Uint16(port));
        setAETitle("PEER");
        // Without blocking, the accept loop wakes after each second with no connection and asks
        // stopAfterConnectionTimeout. A blocking wait would never look at the stop flag, and
        // joining an idle peer would hang.
        setConnectionBlockingMode(DUL_NOBLOCK);
        setConnectionTimeout(1);
        setACSETimeout(30);
        setDIMSETimeout(30);
        OFList<OFString> syntaxes;
        syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
        syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
        addPresentationContext(UID_VerificationSOPClass, syntaxes);
        addPresentationContext(UID_FINDStudyRootQueryRetrieveInformationModel, syntaxes);
        addPresentationContext(UID_GETStudyRootQueryRetrieveInformationModel, syntaxes);
        // The objects of a C-GET go back on the retrieving association, where the client takes the storage role.
        addPresentationContext(UID_SecondaryCaptureImageStorage, syntaxes, ASC_SC_ROLE_SCP);
    }

    void stop() { m_stop = true; }
    int associations() const { return m_associations; }
    std::size_t answers() const { return m_answers; }

protected:
    // Reached once an association is accepted, so one refused for its called AE title does not
    // count.
    void notifyAssociationAcknowledge() override { ++m_associations; }
    OFBool checkCalledAETitleAccepted(OFString const& calledAETitle) override { return calledAETitle == "PEER"; }
    OFBool stopAfterConnectionTimeout() override { return m_stop; }
    OFBool stopAfterCurrentAssociation() override { return m_stop; }

    // C-GET and C-FIND are answered here and other commands, such as C-ECHO, go to DCMTK's own
    // handling. A bad condition returned from here ends the association.
    OFCondition handleIncomingCommand(T_DIMSE_Message* message, DcmPresentationContextInfo const& context) override
    {
        if (message->CommandField == DIMSE_C_GET_RQ)
            return answerRetrieval(message->msg.CGetRQ, context.presentationContextID);
        if (message->CommandField != DIMSE_C_FIND_RQ)
            return DcmSCP::handleIncomingCommand(message, context);
        T_DIMSE_C_FindRQ& request = message->msg.CFindRQ;
        DcmDataset* received = nullptr;
        OFCondition status = receiveFINDRequest(request, context.presentationContextID, received);
        // Takes ownership before the status is looked at, so the dataset is freed on the error
        // path too.
        std::unique_ptr<DcmDataset> const query(received);
        if (status.bad() || !query)
            return status;
        if (m_behaviour.silent)
            return holdUntilStopped();
        // A key missing from the query leaves its string empty. The tests for an empty study or
        // series below rely on that, and any level other than STUDY or IMAGE is answered as a
        // series.
        OFString level;
        query->findAndGetOFString(DCM_QueryRetrieveLevel, level);
        OFString study;
        query->findAndGetOFString(DCM_StudyInstanceUID, study);
        OFString series;
        query->findAndGetOFString(DCM_SeriesInstanceUID, series);
        // Listed objects replace the generated ones entirely. Otherwise a series "1.2" with 2
        // objects lists "1.2.1" and "1.2.2", the same UIDs answerRetrieval sends.
        std::vector<std::string> objects = m_behaviour.listedObjects;
        if (objects.empty() && level == "IMAGE")
            for (int index = 0; index < m_behaviour.objects; ++index)
                objects.push_back(fmt::format("{}.{}", series.c_str(), index + 1));
        // With 300 studies, a STUDY query naming none gets 300 answers and one naming a study gets
        // 1. An IMAGE query gets one per object, possibly none, and a series query gets 1.
        std::size_t const count = level == "STUDY" && study.empty() ? std::size_t(m_behaviour.studies) : level == "IMAGE" ? objects.size() : 1;
        // A query that names its study finds it once, endless or not.
        bool const endless = m_behaviour.endless && study.empty();
        for (std::size_t index = 0; endless || index < count; ++index)
        {
            // The peer is stopping, so the query is dropped without a final answer.
            if (!pause())
                return NET_EC_StopAfterAssociation;
            DcmDataset answer;
            answer.putAndInsertString(DCM_QueryRetrieveLevel, level.c_str());
            if (level == "STUDY")
            {
                // A named study is echoed back, so the client finds the UID it asked for. The
                // temporary string lives until the call ends, long enough for its text to be
                // copied.
                answer.putAndInsertString(DCM_StudyInstanceUID, study.empty() ? studyUid(index).c_str() : study.c_str());
                answer.putAndInsertString(DCM_PatientName, fmt::format("Patient^{}", index + 1).c_str());
                answer.putAndInsertString(DCM_PatientID, fmt::format("P{}", index + 1).c_str());
                answer.putAndInsertString(DCM_StudyDate, "20260101");
                answer.putAndInsertString(DCM_StudyDescription, "Chest");
            }
            else if (level == "IMAGE")
            {
                answer.putAndInsertString(DCM_StudyInstanceUID, study.c_str());
                answer.putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
                answer.putAndInsertString(DCM_SOPInstanceUID, objects[index].c_str());
            }
            else
            {
                answer.putAndInsertString(DCM_StudyInstanceUID, study.c_str());
                // A query without a series UID gets the study's UID with ".1" appended, the one
                // series of each study.
                answer.putAndInsertString(DCM_SeriesInstanceUID, series.empty() ? (std::string(study.c_str()) + ".1").c_str() : series.c_str());
                answer.putAndInsertString(DCM_Modality, "CT");
                answer.putAndInsertString(DCM_SeriesNumber, "1");
                answer.putAndInsertString(DCM_SeriesDescription, "Axial");
                // With 3 objects, 1 failure and 2 claimed beyond, the count is "6". A listed count
                // is sent as it stands, even when it is empty or no number.
                answer.putAndInsertString(
                    DCM_NumberOfSeriesRelatedInstances,
                    m_behaviour.listedCount.value_or(std::to_string(m_behaviour.objects + m_behaviour.failures + m_behaviour.claimedBeyond)).c_str());
            }
            // An element in a private group, which makes an answer large without touching the keys
            // the client reads.
            if (m_behaviour.padding > 0)
                answer.putAndInsertUint8Array(DcmTag(0x0009, 0x1001, EVR_OB), m_padding.data(), static_cast<unsigned long>(m_padding.size()));
            status = sendFINDResponse(context.presentationContextID, request.MessageID, request.AffectedSOPClassUID, &answer, STATUS_Pending);
            if (status.bad())
                return status;
            // Counts pending answers that were sent; the final one below is left out.
            ++m_answers;
        }
        // The final answer waits as well: 3 studies with a pause of 100 ms take at least 400 ms.
        if (!pause())
            return NET_EC_StopAfterAssociation;
        return sendFINDResponse(context.presentationContextID, request.MessageID, request.AffectedSOPClassUID, nullptr, STATUS_Success);
    }

private:
    /// Sends the objects of the series asked for as C-STORE requests on the association, each awaiting its answer,
    /// then the final answer of the C-GET with its counts.
    OFCondition answerRetrieval(T_DIMSE_C_GetRQ const& request, T_ASC_PresentationContextID context)
    {
        DcmDataset* received = nullptr;
        // A copy, because receiving the dataset writes the context it arrived on; the final answer
        // still needs the context of the request.
        T_ASC_PresentationContextID dataContext = context;
        OFCondition status = receiveDIMSEDataset(&dataContext, &received);
        std::unique_ptr<DcmDataset> const query(received);
        if (status.bad() || !query)
            return status;
        if (m_behaviour.silent)
            return holdUntilStopped();
        OFString study;
        OFString series;
        query->findAndGetOFString(DCM_StudyInstanceUID, study);
        query->findAndGetOFString(DCM_SeriesInstanceUID, series);
        // Objects travel on the storage context, while the final answer goes back on the context
        // of the C-GET.
        T_ASC_PresentationContextID const storage = contextOf(UID_SecondaryCaptureImageStorage);
        Uint16 sent = 0;
        // As a PACS counts them: the objects the client answered with a failure, and those it could not send at all.
        Uint16 failed = Uint16(m_behaviour.failures);
        // With 0 objects nothing is stored and only the final answer goes out.
        for (std::size_t index = 0; m_behaviour.endless || index < std::size_t(m_behaviour.objects); ++index)
        {
            if (!pause())
                return NET_EC_StopAfterAssociation;
            std::string const sentSeries = m_behaviour.otherSeries.empty() ? series.c_str() : m_behaviour.otherSeries;
            bool const finite = !m_behaviour.endless;
            // With 5 objects and 2 repeated, indexes 3 and 4 qualify and the numbers sent are 0,
            // 1, 2, 0, 0. Adding on the left rather than subtracting on the right keeps the
            // unsigned arithmetic from wrapping when more are repeated than sent. Index 0 is the
            // original, never a repeat.
            bool const again = finite && index > 0 && index + std::size_t(m_behaviour.repeated) >= std::size_t(m_behaviour.objects);
            // The number decides UID, position and pixels, so a repeat matches the first object in
            // all three.
            std::size_t const number = again ? 0 : index;
            std::string const instance = fmt::format("{}.{}", sentSeries, number + 1);
            // Goes by the index, not the number: with 5 objects and 1 of another patient, only
            // index 4 carries "P2", even if it is a repeat.
            bool const otherPatient = finite && index + std::size_t(m_behaviour.ofOtherPatient) >= std::size_t(m_behaviour.objects);
            DcmDataset object;
            object.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
            object.putAndInsertString(DCM_SOPInstanceUID, instance.c_str());
            object.putAndInsertString(DCM_PatientID, otherPatient ? "P2" : "P1");
            object.putAndInsertString(DCM_StudyInstanceUID, study.c_str());
            object.putAndInsertString(DCM_SeriesInstanceUID, sentSeries.c_str());
            object.putAndInsertString(DCM_Modality, "OT");
            putSlice(object, number);
            if (m_behaviour.padding > 0)
                object.putAndInsertUint8Array(DcmTag(0x0009, 0x1001, EVR_OB), m_padding.data(), static_cast<unsigned long>(m_padding.size()));
            T_DIMSE_Message store{};
            store.CommandField = DIMSE_C_STORE_RQ;
            T_DIMSE_C_StoreRQ& storeRequest = store.msg.CStoreRQ;
            // Message IDs run 2, 3, 4 and so on, one for each object.
            storeRequest.MessageID = Uint16(index + 2);
            OFStandard::strlcpy(storeRequest.AffectedSOPClassUID, UID_SecondaryCaptureImageStorage, sizeof(storeRequest.AffectedSOPClassUID));
            OFStandard::strlcpy(storeRequest.AffectedSOPInstanceUID, instance.c_str(), sizeof(storeRequest.AffectedSOPInstanceUID));
            storeRequest.Priority = DIMSE_PRIORITY_MEDIUM;
            storeRequest.DataSetType = DIMSE_DATASET_PRESENT;
            status = sendDIMSEMessage(storage, &store, &object);
            if (status.bad())
                return status;
            // Counted once sent, before the client's verdict, so objects the client rejects are
            // included.
            ++m_answers;
            T_DIMSE_Message answer{};
            T_ASC_PresentationContextID answerContext = 0;
            DcmDataset* detail = nullptr;
            status = receiveDIMSECommand(&answerContext, &answer, &detail);
            // The status detail is not used, but it belongs to the caller and is deleted before
            // the error return.
            delete detail;
            if (status.bad())
                return status;
            // The conditional picks the counter to increment. Any status but plain success, a
            // warning included, counts as failed.
            ++(answer.msg.CStoreRSP.DimseStatus == STATUS_Success ? sent : failed);
        }
        T_DIMSE_Message done{};
        done.CommandField = DIMSE_C_GET_RSP;
        T_DIMSE_C_GetRSP& response = done.msg.CGetRSP;
        response.MessageIDBeingRespondedTo = request.MessageID;
        OFStandard::strlcpy(response.AffectedSOPClassUID, request.AffectedSOPClassUID, sizeof(response.AffectedSOPClassUID));
        response.DataSetType = DIMSE_DATASET_NULL;
        // One failure is enough for the warning status, whether configured or reported by the
        // client, and even if no object succeeded.
        response.DimseStatus = failed > 0 ? STATUS_GET_Warning_SubOperationsCompleteOneOrMoreFailures : STATUS_Success;
        response.NumberOfCompletedSubOperations = Uint16(sent + m_behaviour.claimedBeyond);
        response.NumberOfFailedSubOperations = failed;
        // These bits tell DCMTK which optional fields to write. Without the count bits, the
        // numbers set above stay out of the message.
        response.opts = O_GET_AFFECTEDSOPCLASSUID;
        if (m_behaviour.counted)
            response.opts |= O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS | O_GET_NUMBEROFFAILEDSUBOPERATIONS | O_GET_NUMBEROFWARNINGSUBOPERATIONS;
        return sendDIMSEMessage(context, &done, nullptr);
    }

    /// A 4 x 4 slice of 16-bit grey values, 1 mm from the one before.
    static void putSlice(DcmDataset& object, std::size_t index)
    {
        object.putAndInsertString(DCM_InstanceNumber, std::to_string(index + 1).c_str());
        // Index 3 lies at 0, 0, 3. With the identity orientation below, the slices stack along z.
        object.putAndInsertString(DCM_ImagePositionPatient, fmt::format("0\\0\\{}", index).c_str());
        object.putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        object.putAndInsertString(DCM_PixelSpacing, "1\\1");
        object.putAndInsertUint16(DCM_SamplesPerPixel, 1);
        object.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        object.putAndInsertUint16(DCM_Rows, 4);
        object.putAndInsertUint16(DCM_Columns, 4);
        object.putAndInsertUint16(DCM_BitsAllocated, 16);
        object.putAndInsertUint16(DCM_BitsStored, 16);
        object.putAndInsertUint16(DCM_HighBit, 15);
        object.putAndInsertUint16(DCM_PixelRepresentation, 0);
        // All 16 pixels of a slice share one value, 100 for the first and 102 for the third, so a
        // slice can be told by its pixels.
        std::vector<Uint16> const values(16, Uint16(100 + index));
        object.putAndInsertUint16Array(DCM_PixelData, values.data(), static_cast<unsigned long>(values.size()));
    }

    /// The accepted presentation context of `abstractSyntax`.
    T_ASC_PresentationContextID contextOf(char const* abstractSyntax)
    {
        // Presentation context IDs are the odd numbers from 1 to 255, so 0 can stand for "none
        // accepted".
        for (int id = 1; id < 256; id += 2)
        {
            OFString found;
            OFString transfer;
            findPresentationContext(T_ASC_PresentationContextID(id), found, transfer);
            if (found == abstractSyntax)
                return T_ASC_PresentationContextID(id);
        }
        return 0;
    }

    // Keeps the peer's thread, so no other association is served until the peer is destroyed.
    OFCondition holdUntilStopped() const
    {
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return NET_EC_StopAfterAssociation;
    }

    /// Waits the pause before an answer; false when the peer stops meanwhile.
    bool pause() const
    {
        // Sleeps in steps of 10 ms, so a long pause does not hold up the destructor. A pause of
        // zero skips the loop and only checks the flag.
        auto const until = std::chrono::steady_clock::now() + m_behaviour.pause;
        while (std::chrono::steady_clock::now() < until)
        {
            if (m_stop)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !m_stop;
    }

    // The behaviour and padding are not changed once the thread runs, so they need no lock; the
    // members after them cross threads and are atomic.
    Behaviour m_behaviour;
    std::vector<Uint8> m_padding;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_associations{0};
    std::atomic<std::size_t> m_answers{0};
};

PacsPeer::PacsPeer(Behaviour behaviour) : m_port(freePort())
{
    // DCMTK leaves Nagle's algorithm on unless asked: each answer's second write would wait for the client's delayed
    // acknowledgement. A PACS tuned for speed turns it off.
    setenv("TCP_NODELAY", "1", 0);
    m_provider = std::make_unique<Provider>(behaviour, m_port);
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns, and a failure is thrown to the test rather than lost on the thread.
    if (m_provider->openListenPort().bad())
        throw std::runtime_error(fmt::format("The PACS peer cannot listen on port {}", m_port));
    m_thread = std::thread([this] { m_provider->acceptAssociations(); });
}

// Defined here because the header only declares Provider, which must be complete for its pointer
// to be destroyed.
PacsPeer::~PacsPeer()
{
    // The flag must be raised before the join, or a silent or endless peer would never return. The
    // provider is destroyed only after its thread has ended.
    m_provider->stop();
    m_thread.join();
}

std::string PacsPeer::address() const
{
    // The AE title has to match the one the provider accepts, or each association would be
    // refused.
    return fmt::format("pacs://PEER@127.0.0.1:{}", m_port);
}

// May be called while the peer is still serving; the value is a snapshot.
int PacsPeer::associations() const
{
    return m_provider->associations();
}

std::size_t PacsPeer::answers() const
{
    return m_provider->answers();
}

}    // namespace Ombrelix::Testing
