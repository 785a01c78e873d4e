/*
 * Serves the application server's requests over CORBA with omniORB: three servants turn each
 * operation into the wire request an HTTP client would send and run it through the same
 * dispatcher, fault rules and session store. Each operation builds one TCorbaCall, whose
 * constructor resolves the session, whose Run prepares and executes, and whose destructor writes
 * the log line. ORB interceptors, plain functions, reach this code through a thread-local peer
 * address and an atomic pointer to the connection counter. Start sets both up before the POA
 * manager is activated, and Stop clears the pointer after the ORB is destroyed.
 */
#include "tools/appserver/CorbaListener.h"

#include "common/Compression.h"
#include "platform/Exceptions.h"
#include "tools/appserver/CorbaConnections.h"
#include "tools/appserver/Dispatcher.h"
#include "tools/appserver/FaultRules.h"
#include "tools/appserver/LogText.h"
#include "tools/appserver/LogTime.h"
#include "tools/appserver/LookupGuard.h"
#include "tools/appserver/ServerFault.h"
#include "tools/appserver/SessionStore.h"
#include "transport/servintf/servintf.hh"

#include <omniORB4/omniInterceptors.h>
#include <omniORB4/sslContext.h>
#include <omniORB4/sslConnection.h>
#include <omniORB4/tcpConnection.h>

#include <giopStrand.h>
#include <giopStream.h>
#include <GIOP_S.h>

#include <pugixml.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QFile>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The largest GIOP message either side accepts: the request text limit plus the envelope.
constexpr int MaxMessageBytes = int(MaxRequestText) + 16 * 1024 * 1024;

// Serializes whole log lines, since the ORB serves calls on many threads at once.
std::mutex LogLock;

// The address of the client whose call this ORB thread serves ("giop:tcp:127.0.0.1:40212"
// gives "127.0.0.1"): the ORB tells it to an interceptor, not to the servant.
thread_local std::string CallPeer;

// "giop:tcp:127.0.0.1:40212" gives "127.0.0.1".
std::string PeerHost(const char* APeerAddress)
{
    // A null address gives an empty host; at most one scheme prefix matches, and only what follows
    // the last colon, the port, is cut, so an address without a colon is kept whole.
    std::string address = APeerAddress != nullptr ? APeerAddress : "";
    for (const char* scheme : {"giop:tcp:", "giop:ssl:"}) {
        if (address.rfind(scheme, 0) == 0)
            address.erase(0, std::strlen(scheme));
    }
    const size_t colon = address.rfind(':');
    if (colon != std::string::npos)
        address.erase(colon);
    return address;
}

// The connections of the one running endpoint; set while it runs (the ORB's interceptors are
// plain functions).
std::atomic<TCorbaConnections*> Connections {nullptr};

// The descriptor under a TCP or SSL connection, or -1 for any other transport; -1 makes
// AdmitConnection refuse, and the call hooks find no entry for it.
int SocketOf(omni::giopConnection* AConnection)
{
    if (const auto* tcp = dynamic_cast<omni::tcpConnection*>(AConnection))
        return tcp->handle();
    if (const auto* ssl = dynamic_cast<omni::sslConnection*>(AConnection))
        return ssl->handle();
    return -1;
}

// Runs on the ORB thread that then calls the servant, so CallPeer holds the peer of the call whose
// TCorbaCall constructor reads it next.
CORBA::Boolean NotePeer(omni::omniInterceptors::serverReceiveRequest_T::info_T& AInfo)
{
    CallPeer = PeerHost(AInfo.peeraddress());
    if (TCorbaConnections* connections = Connections.load())
        connections->CallBegun(SocketOf(AInfo.giop_s.strand().connection));
    return true;
}

// A reply and an exception both end the call, so both settle the connection's received byte count.
CORBA::Boolean NoteReply(omni::omniInterceptors::serverSendReply_T::info_T& AInfo)
{
    if (TCorbaConnections* connections = Connections.load())
        connections->CallAnswered(SocketOf(AInfo.giop_s.strand().connection));
    return true;
}

CORBA::Boolean NoteException(omni::omniInterceptors::serverSendException_T::info_T& AInfo)
{
    if (TCorbaConnections* connections = Connections.load())
        connections->CallAnswered(SocketOf(AInfo.giop_s.strand().connection));
    return true;
}

// With no counter running, every connection is accepted; otherwise a refused one is marked
// rejected with the reason Admit gave, or with the transport reason when it has no socket.
CORBA::Boolean AdmitConnection(omni::omniInterceptors::serverAcceptConnection_T::info_T& AInfo)
{
    TCorbaConnections* connections = Connections.load();
    if (connections == nullptr)
        return true;
    const int socket = SocketOf(AInfo.strand.connection);
    const char* why = "unknown transport";
    if (socket >= 0 && connections->Admit(socket, PeerHost(AInfo.peeraddress()), why))
        return true;
    AInfo.reject = 1;
    AInfo.why = why;
    return false;
}

// Copies the octets byte for byte, embedded zero bytes included.
std::string Text(const ServIntf::Octets& AOctets)
{
    return std::string(reinterpret_cast<const char*>(AOctets.get_buffer()), AOctets.length());
}

// Allocated as the operation's return value, which the ORB releases after sending, as the CORBA
// C++ mapping has it; the copy is skipped for an empty text.
ServIntf::Octets* NewOctets(const std::string& AText)
{
    auto* octets = new ServIntf::Octets(CORBA::ULong(AText.size()));
    octets->length(CORBA::ULong(AText.size()));
    if (!AText.empty())
        std::memcpy(octets->get_buffer(), AText.data(), AText.size());
    return octets;
}

// Like NewOctets but returned by value, for members of a struct or an exception.
ServIntf::Octets Utf8Octets(const QString& AText)
{
    const QByteArray bytes = AText.toUtf8();
    ServIntf::Octets octets(CORBA::ULong(bytes.size()));
    octets.length(CORBA::ULong(bytes.size()));
    if (!bytes.isEmpty())
        std::memcpy(octets.get_buffer(), bytes.constData(), size_t(bytes.size()));
    return octets;
}

// Any other reply, an empty one included, counts as a success.
bool IsErrorReply(const std::string& AReply)
{
    return AReply.rfind("error:", 0) == 0 || AReply.rfind("QEB-", 0) == 0;
}

// An error reply as the exception of an operation that has no reply text: the error's code and
// message (the whole reply when it is no error XML).
ServIntf::Refused RefusedFrom(const std::string& AReply)
{
    // Example: "error:" followed by an ERROR element with code 7 and a MESSAGE child "x" gives
    // code 7 and message "x"; a "QEB-" reply, or error XML that does not parse, keeps code -1 and
    // the whole reply as the message.
    int code = -1;
    std::string message = AReply;
    pugi::xml_document doc;
    if (AReply.rfind("error:", 0) == 0 && doc.load_buffer(AReply.data() + 6, AReply.size() - 6)) {
        const pugi::xml_node error = doc.child("ERROR");
        code = error.attribute("code").as_int(-1);
        if (const pugi::xml_node text = error.child("MESSAGE"))
            message = text.text().get();
    }
    ServIntf::Refused refused;
    refused.code = code;
    refused.message = Utf8Octets(QString::fromUtf8(message.data(), qsizetype(message.size())));
    return refused;
}

// Binds a socket to port 0 so the kernel picks a free port, reads that port back and closes the
// socket. A host that is not an IPv4 literal binds to every address, and -1 comes back when the
// socket cannot be made or bound.
int FreePort(const QString& AHost)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    if (::inet_pton(AF_INET, AHost.toLatin1().constData(), &address.sin_addr) != 1)
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace

// One call as the dispatcher sees it: the wire request the HTTP client would have sent.
class TCorbaCall {
public:
    TCorbaCall(TDispatcher& ADispatcher, TFaultRules& AFaults, TSessionStore& ASessions, TLookupGuard& ALookups,
        const char* AMethod, CORBA::ULong ASession)
        : FDispatcher(ADispatcher)
        , FFaults(AFaults)
        , FSessions(ASessions)
        , FLookups(ALookups)
        , FStart(std::chrono::steady_clock::now())
    {
        FWire.Method = AMethod;
        // The peer is stored before the session, because FullSession checks and records lookups
        // against FWire.Peer.
        FWire.Peer = CallPeer;
        FWire.SessionId = FullSession(ASession);
    }

    // Every call that got past the constructor writes its log line here, also when the operation
    // leaves by an exception.
    ~TCorbaCall() { Log(); }

    TWireRequest& Wire() { return FWire; }

    // Prepares and executes; the reply text (an error reply for a refused request), compressed
    // when the task asked for it and it compresses. A transport fault rule acts as over HTTP:
    // dropped connections become COMM_FAILURE, an HTTP error a refusal.
    std::string Run(bool ADecodeBinary)
    {
        std::string out;
        TPreparedRequest prepared;
        const TFaultRule* rule = nullptr;
        TReplyInfo info;
        try {
            TWireRequest wire = std::move(FWire);
            // For the binary operations the task field holds the raw request body, decoded as an
            // octet-stream request with the session id in decimal.
            if (ADecodeBinary) {
                const std::string body = std::move(wire.Fields["task"]);
                wire = DecodeWireRequest("application/octet-stream", wire.Method, std::to_string(wire.SessionId), body);
            }
            FDispatcher.Prepare(std::move(wire), prepared);
            FWhat = QString::fromStdString(prepared.Wire.Method);
            if (!prepared.Object.isEmpty())
                FWhat += QLatin1Char(' ') + RequestLabel(prepared);
            FHadSession = prepared.Wire.SessionId != 0;
            // A fault rule is looked up only for a request that prepared, by its method, object
            // and action.
            rule = FFaults.Take(false, QString::fromStdString(prepared.Wire.Method), prepared.Object, prepared.Action);
        } catch (const EServerFault& fault) {
            FNote = QStringLiteral("bad request");
            out = ErrorReplyText(fault);
            FBytes = out.size();
            return out;
        }
        if (rule != nullptr) {
            FNote = QStringLiteral("fault: ") + rule->Source;
            // CloseBefore and CloseMid end the call with COMM_FAILURE, Http500 and Redirect with
            // Refused carrying 500 or the rule's status, and Delay and StallMid sleep for the
            // rule's milliseconds before executing; other kinds go on unchanged.
            switch (rule->Kind) {
            case TFaultKind::CloseBefore:
            case TFaultKind::CloseMid:
                FOutcome = QStringLiteral("COMM_FAILURE");
                throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE);
            case TFaultKind::Http500:
            case TFaultKind::Redirect: {
                FOutcome = QStringLiteral("refused");
                ServIntf::Refused refused;
                refused.code = rule->Kind == TFaultKind::Http500 ? 500 : rule->Status;
                refused.message = Utf8Octets(QStringLiteral("Internal Server Error"));
                throw refused;
            }
            case TFaultKind::Delay:
            case TFaultKind::StallMid:
                std::this_thread::sleep_for(std::chrono::milliseconds(rule->Millis));
                break;
            default:
                break;
            }
        }
        // Only a LongJob rule is passed to Execute; every other kind has had its effect above.
        FDispatcher.Execute(prepared, rule && rule->Kind == TFaultKind::LongJob ? rule : nullptr, out, info);
        // A fault note set above is kept; the error-reply note is added only when no note exists.
        if (FNote.isEmpty() && IsErrorReply(out))
            FNote = QStringLiteral("error reply");
        // Compressed only when the task asked, the dispatcher allows it and the text is longer
        // than the threshold; FBytes then counts the bytes actually sent.
        if (info.ZipAsked && info.MayCompress && out.size() > size_t(Compression::Threshold)) {
            QByteArray bytes = QByteArray::fromStdString(out);
            CompressIfLarge(bytes);
            out.assign(bytes.constData(), size_t(bytes.size()));
        }
        FBytes = out.size();
        return out;
    }

    // For the operations whose reply is no text of its own: an error reply is raised.
    std::string RunOrRefuse()
    {
        // Run(false) here, so these operations never decode a binary body.
        std::string out = Run(false);
        if (IsErrorReply(out)) {
            FOutcome = QStringLiteral("refused");
            throw RefusedFrom(out);
        }
        return out;
    }

    void SetOutcome(const QString& AOutcome) { FOutcome = AOutcome; }

    // The live session whose id ends in ASession (touched), or 0. A peer that failed too many
    // lookups lately learns nothing: its call is refused before any lookup.
    qint64 LiveSession(CORBA::ULong ASession)
    {
        // The guard is asked before any lookup, so a blocked peer gets NO_PERMISSION even for a
        // session that exists.
        if (!FLookups.Allowed(FWire.Peer)) {
            FOutcome = QStringLiteral("NO_PERMISSION");
            FNote = QStringLiteral("too many unknown sessions from ") + QString::fromStdString(FWire.Peer);
            throw CORBA::NO_PERMISSION(0, CORBA::COMPLETED_NO);
        }
        // The CORBA session is 32 bits wide, so the store is searched by the low half of its full
        // ids; a match whose Touch returns an empty result counts as not live, and each miss is
        // recorded against the peer.
        const qint64 full = FSessions.FindByLow32(ASession);
        if (full == 0 || FSessions.Touch(full).isEmpty()) {
            FLookups.Failed(FWire.Peer);
            return 0;
        }
        return full;
    }

private:
    qint64 FullSession(CORBA::ULong ASession)
    {
        // Session 0 means none and is passed on without a lookup or a guard check.
        if (ASession == 0)
            return 0;
        const qint64 full = LiveSession(ASession);
        // An id the server does not know stays unknown, so the request meets the same refusal
        // as over HTTP.
        return full != 0 ? full : qint64(ASession);
    }

    // One line per call, its parts put in place as on the HTTP side: what the client sent (the
    // request's object and action, a note that names its address) is written visibly.
    void Log()
    {
        // Example line: the log time, " CORBA job_fetch" with any object label, " session=yes ->
        // ok 512 bytes 3.20 ms", then the bracketed note when there is one; the client-sent parts
        // go through AppendLogText.
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - FStart).count();
        std::string line;
        AppendLogTimeNow(line);
        line += " CORBA ";
        AppendLogText(FWhat.isEmpty() ? QString::fromStdString(FWire.Method) : FWhat, line);
        line += FHadSession ? " session=yes -> " : " session=no -> ";
        AppendLogText(FOutcome, line);
        line += ' ' + std::to_string(FBytes) + " bytes " + QByteArray::number(ms, 'f', 2).toStdString() + " ms";
        if (!FNote.isEmpty()) {
            line += " [";
            AppendLogText(FNote, line);
            line += ']';
        }
        line += '\n';
        // Only the write is under LogLock; the line is built outside it.
        std::lock_guard<std::mutex> lock(LogLock);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }

    TDispatcher& FDispatcher;
    TFaultRules& FFaults;
    TSessionStore& FSessions;
    TLookupGuard& FLookups;
    TWireRequest FWire;
    std::chrono::steady_clock::time_point FStart;
    QString FWhat;
    QString FOutcome = QStringLiteral("ok");
    QString FNote;
    size_t FBytes = 0;
    bool FHadSession = false;
};

namespace {

// The four shared parts, held by reference and copied into every servant, so the objects they
// refer to must outlive the servants.
struct TParts {
    TDispatcher& Dispatcher;
    TFaultRules& Faults;
    TSessionStore& Sessions;
    TLookupGuard& Lookups;

    // Returned as a prvalue and built in place in the servant's variable, so each operation makes
    // one TCorbaCall and logs once.
    TCorbaCall Call(const char* AMethod, CORBA::ULong ASession) const
    {
        return TCorbaCall(Dispatcher, Faults, Sessions, Lookups, AMethod, ASession);
    }
};

// Parses a reply and reads an integer attribute of its root element: a missing attribute gives 0,
// and a reply that does not parse raises Refused with code -1.
int JobNumber(const std::string& AReply, const char* AAttribute)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(AReply.data(), AReply.size()))
        throw ServIntf::Refused(-1, Utf8Octets(QStringLiteral("Неверный ответ сервера")));
    return doc.first_child().attribute(AAttribute).as_int();
}

class TTransactEngineServant : public POA_ServIntf::TransactEngine {
public:
    explicit TTransactEngineServant(const TParts& AParts) : FParts(AParts) {}

    // The reply goes back as text whatever it is, an error reply included, compressed when Run
    // compressed it.
    ServIntf::Octets* process(CORBA::ULong ASession, const ServIntf::Octets& ARequest) override
    {
        TCorbaCall call = FParts.Call("job_process", ASession);
        call.Wire().Fields["task"] = Text(ARequest);
        return NewOctets(call.Run(true));
    }

    CORBA::Long start_job(CORBA::ULong ASession, const ServIntf::Octets& ARequest) override
    {
        // Run(true) is needed for the decoding, so the error check that RunOrRefuse would make is
        // done here; the job number is the root element's job_id.
        TCorbaCall call = FParts.Call("job_start", ASession);
        call.Wire().Fields["task"] = Text(ARequest);
        const std::string reply = call.Run(true);
        if (IsErrorReply(reply)) {
            call.SetOutcome(QStringLiteral("refused"));
            throw RefusedFrom(reply);
        }
        return JobNumber(reply, "job_id");
    }

    ServIntf::JobStatus* get_status(CORBA::ULong ASession, CORBA::Long AJob) override
    {
        TCorbaCall call = FParts.Call("job_get_status", ASession);
        call.Wire().Fields["job_id"] = std::to_string(AJob);
        // The status XML is read without checking the parse: a missing status element leaves every
        // number 0 and both names empty.
        const std::string reply = call.RunOrRefuse();
        pugi::xml_document doc;
        doc.load_buffer(reply.data(), reply.size());
        const pugi::xml_node node = doc.first_child().child("status");
        auto* status = new ServIntf::JobStatus;
        status->global_work_amount = node.attribute("global_work_amount").as_int();
        status->global_completion_status = node.attribute("global_completion_status").as_int();
        status->global_task_name = Utf8Octets(QString::fromUtf8(node.attribute("global_task_name").value()));
        status->local_work_amount = node.attribute("local_work_amount").as_int();
        status->local_completion_status = node.attribute("local_completion_status").as_int();
        status->local_task_name = Utf8Octets(QString::fromUtf8(node.attribute("local_task_name").value()));
        return status;
    }

    ServIntf::Octets* fetch(CORBA::ULong ASession, CORBA::Long AJob) override
    {
        TCorbaCall call = FParts.Call("job_fetch", ASession);
        call.Wire().Fields["job_id"] = std::to_string(AJob);
        // The reply text is returned without an error check, as in process.
        return NewOctets(call.Run(false));
    }

    CORBA::Boolean cancel(CORBA::ULong ASession, CORBA::Long AJob) override
    {
        TCorbaCall call = FParts.Call("job_cancel", ASession);
        call.Wire().Fields["job_id"] = std::to_string(AJob);
        // The cancel counts only when the reply's root element carries an ok attribute greater
        // than 0.
        return JobNumber(call.RunOrRefuse(), "ok") > 0;
    }

private:
    TParts FParts;
};

class TDataSetProviderServant : public POA_ServIntf::DataSetProvider {
public:
    explicit TDataSetProviderServant(const TParts& AParts) : FParts(AParts) {}

    ServIntf::Octets* get_metadata(CORBA::ULong ASession, const ServIntf::Octets& AProvider) override
    {
        TCorbaCall call = FParts.Call("get_metadata", ASession);
        call.Wire().Fields["provider_name"] = Text(AProvider);
        return NewOctets(call.RunOrRefuse());
    }

private:
    TParts FParts;
};

class TSessionProviderServant : public POA_ServIntf::SessionProvider {
public:
    explicit TSessionProviderServant(const TParts& AParts) : FParts(AParts) {}

    CORBA::Boolean session_alive(CORBA::ULong ASession) override
    {
        // Built with session 0, so the constructor makes no lookup; the lookup below runs the
        // guard and records a miss, and session 0 answers false without one.
        TCorbaCall call = FParts.Call("session_alive", 0);
        const bool alive = ASession != 0 && call.LiveSession(ASession) != 0;
        call.SetOutcome(alive ? QStringLiteral("alive") : QStringLiteral("unknown"));
        return alive;
    }

private:
    TParts FParts;
};

} // namespace

// Open and Lookups are owned here and Parts refers to Lookups; the three byte arrays keep the SSL
// file names and password alive, since sslContext holds only pointers into them.
struct TCorbaListener::TImpl {
    std::unique_ptr<TCorbaConnections> Open;
    std::unique_ptr<TLookupGuard> Lookups;
    TParts Parts;
    CORBA::ORB_var Orb;
    std::unique_ptr<TTransactEngineServant> Engine;
    std::unique_ptr<TDataSetProviderServant> DataSets;
    std::unique_ptr<TSessionProviderServant> Sessions;
    QByteArray CAFile, KeyFile, KeyPassword;
    bool Running = false;
};

TCorbaListener::TCorbaListener(TDispatcher& ADispatcher, TFaultRules& AFaults, TSessionStore& ASessions)
{
    // The guard is made first so Parts can take a reference to it; moving the unique_ptr into
    // TImpl keeps the object where it is.
    auto lookups = std::make_unique<TLookupGuard>();
    TLookupGuard& guard = *lookups;
    FImpl = std::make_unique<TImpl>(
        TImpl {{}, std::move(lookups), TParts {ADispatcher, AFaults, ASessions, guard}, {}, {}, {}, {}, {}, {}, {}, false});
}

TCorbaListener::~TCorbaListener()
{
    Stop();
}

int TCorbaListener::Start(const TCorbaOptions& AOptions)
{
    // Port 0 asks for a free port; a search that failed gives -1 and stops the start.
    const int port = AOptions.Port == 0 ? FreePort(AOptions.Host) : AOptions.Port;
    if (port <= 0)
        throw EConvertError(QStringLiteral("Cannot find a free port on %1 for CORBA").arg(AOptions.Host));
    const std::string endpoint = std::string(AOptions.SSL ? "giop:ssl:" : "giop:tcp:")
        + AOptions.Host.toStdString() + ":" + std::to_string(port);
    // A connection that stops in the middle of a request is closed after the request time-out.
    std::vector<std::string> options {"appserver", "-ORBendPoint", endpoint, "-ORBgiopMaxMsgSize",
        std::to_string(MaxMessageBytes), "-ORBtraceLevel", "0", "-ORBserverCallTimeOutPeriod",
        std::to_string(AOptions.RequestTimeout.count() * 1000)};
    // SSL needs a certificate file; it and the trusted-authority file are opened once here, so an
    // unreadable one fails the start with its name.
    if (AOptions.SSL) {
        if (AOptions.CertificateFile.isEmpty())
            throw EConvertError(QStringLiteral("--corba-ssl needs --corba-cert"));
        for (const QString& file : {AOptions.CertificateFile, AOptions.TrustedAuthorities}) {
            if (!file.isEmpty() && !QFile(file).open(QIODevice::ReadOnly))
                throw EConvertError(QStringLiteral("Cannot read \"%1\"").arg(file));
        }
        // omniORB reads the key and the certificate from one file.
        FImpl->KeyFile = QFile::encodeName(AOptions.CertificateFile);
        FImpl->KeyPassword = AOptions.KeyPassword.toUtf8();
        // Client certificates are checked when a client shows one; none is required.
        FImpl->CAFile = QFile::encodeName(AOptions.TrustedAuthorities.isEmpty() ? AOptions.CertificateFile
                                                                                : AOptions.TrustedAuthorities);
        // The CA file falls back to the certificate file, and the transport rule makes the ORB
        // accept SSL connections only.
        sslContext::certificate_authority_file = FImpl->CAFile.constData();
        sslContext::key_file = FImpl->KeyFile.constData();
        sslContext::key_file_password = FImpl->KeyPassword.constData();
        sslContext::verify_mode = SSL_VERIFY_PEER;
        options.insert(options.end(), {"-ORBserverTransportRule", "* ssl"});
    }
    // argv points into the option strings, which must outlive ORB_init; argc leaves out the
    // closing null pointer.
    std::vector<char*> argv;
    for (std::string& option : options)
        argv.push_back(option.data());
    int argc = int(argv.size());
    argv.push_back(nullptr);
    try {
        FImpl->Orb = CORBA::ORB_init(argc, argv.data());
        // The order matters: the lookup policy, the call hook, then the counter and its pointer
        // before the accept hook, then the three servants under fixed keys, and last the POA
        // manager, which lets calls in.
        FImpl->Lookups->SetPolicy(TLookupGuard::PerMinute(AOptions.FailedLookupsPerMinute));
        omniORB::getInterceptors()->serverReceiveRequest.add(NotePeer);
        FImpl->Open = std::make_unique<TCorbaConnections>(AOptions.MaxConnectionsPerAddress, AOptions.MaxConnections, AOptions.RequestTimeout);
        Connections = FImpl->Open.get();
        omniORB::getInterceptors()->serverAcceptConnection.add(AdmitConnection);
        omniORB::getInterceptors()->serverSendReply.add(NoteReply);
        omniORB::getInterceptors()->serverSendException.add(NoteException);
        // omniINSPOA serves objects under the keys given, so clients reach them by those names
        // without a published reference.
        CORBA::Object_var object = FImpl->Orb->resolve_initial_references("omniINSPOA");
        PortableServer::POA_var poa = PortableServer::POA::_narrow(object.in());
        FImpl->Engine = std::make_unique<TTransactEngineServant>(FImpl->Parts);
        FImpl->DataSets = std::make_unique<TDataSetProviderServant>(FImpl->Parts);
        FImpl->Sessions = std::make_unique<TSessionProviderServant>(FImpl->Parts);
        auto activate = [&poa](const char* AKey, PortableServer::Servant AServant) {
            PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(AKey);
            poa->activate_object_with_id(id.in(), AServant);
        };
        activate("TransactEngine", FImpl->Engine.get());
        activate("DataSetProvider", FImpl->DataSets.get());
        activate("SessionProvider", FImpl->Sessions.get());
        PortableServer::POAManager_var manager = poa->the_POAManager();
        manager->activate();
        FImpl->Running = true;
    } catch (const CORBA::Exception& e) {
        throw EConvertError(QStringLiteral("Cannot serve CORBA on %1:%2: %3")
                                .arg(AOptions.Host)
                                .arg(port)
                                .arg(QString::fromLatin1(e._name())));
    }
    return port;
}

void TCorbaListener::Stop()
{
    // Running is cleared first, so a Stop from the destructor after an explicit Stop does nothing.
    if (!FImpl->Running)
        return;
    FImpl->Running = false;
    try {
        // shutdown(true) waits for calls under way to finish before destroy.
        FImpl->Orb->shutdown(true);
        FImpl->Orb->destroy();
    } catch (const CORBA::Exception&) {
        // Stopping: nothing is left to tell.
    }
    // The counter pointer is cleared only after the ORB is gone; the counter itself lives on in
    // TImpl until the listener is destroyed.
    Connections = nullptr;
}
