/*
 * Keeps one ORB per process, held in state that is never destroyed. Orb() starts it lazily under a
 * mutex from timeouts and SSL settings stored beforehand. Later timeout changes reach the running
 * ORB, but SSL changes do not. Starting may write a temporary combined key file and installs a
 * hook that turns on TCP keep-alive for each new client connection. Fail and
 * FailFromCurrentException turn failures into HRESULT codes with a per-thread message, which
 * LastErrorText reads back.
 */
#include "transport/servintf/ProcessOrb.h"

#include "transport/servintf/servintf.hh"

#include "platform/SocketOptions.h"
#include "server/TransportLimits.h"

#include <omniORB4/omniInterceptors.h>
#include <omniORB4/sslContext.h>

#include <QByteArray>
#include <QFile>

#include <mutex>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdexcept>
#include <cstdlib>
#include <string>
#include <vector>

namespace ProcessOrb {

namespace {

// Bodies up to the server's own limit (64 MB of request text) plus room for the envelope.
constexpr int MaxMessageBytes = 80 * 1024 * 1024;

// Lock guards every field. SSLActive records whether SSL was enabled when the ORB started, because
// SSL may be changed later without effect on the running ORB.
struct TState {
    std::mutex Lock;
    CORBA::ORB_var Orb;
    bool Started = false;
    bool SSLActive = false;
    // Both timeouts are in milliseconds: by default 10 s to connect and 600 s per call.
    int ConnectTimeout = 10000;
    int CallTimeout = 600000;
    TSSLSettings SSL;
    // sslContext keeps plain pointers to its texts: they must outlive the ORB.
    QByteArray CAFile, KeyFile, KeyPassword;
};

TState& State()
{
    static TState* state = new TState; // never destroyed: the ORB's threads may outlive main
    return *state;
}

// The message is kept per thread, so concurrent callers each read their own last failure. Fail
// sets it and ClearError empties it.
thread_local QString LastError;

void CheckReadable(const QString& AKind, const QString& AFile)
{
    // Opening the file is only a check; it is closed again when the temporary QFile goes.
    if (!QFile(AFile).open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("SSL: %1 \"%2\" cannot be read").arg(AKind, AFile).toStdString());
}

// omniORB wants the key and the certificate in one PEM file; the settings may name two. The
// joined copy lives in a private folder (0700) only while the ORB starts.
QByteArray CombinedKeyFile(const TSSLSettings& ASSL, QByteArray& ATemporaryFolder)
{
    // When there is no separate key, or the key is the certificate file, that file is used as it
    // is and no temporary folder is made.
    if (ASSL.KeyFile.isEmpty() || ASSL.KeyFile == ASSL.CertificateFile)
        return QFile::encodeName(ASSL.CertificateFile);
    CheckReadable(QStringLiteral("key file"), ASSL.KeyFile);
    QFile key(ASSL.KeyFile), cert(ASSL.CertificateFile);
    // Orb() has already checked the certificate, and the key was checked just above.
    key.open(QIODevice::ReadOnly);
    cert.open(QIODevice::ReadOnly);
    const QByteArray combined = key.readAll() + "\n" + cert.readAll();
    QByteArray base = qgetenv("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        base = "/tmp";
    // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700. ATemporaryFolder
    // names it as soon as it exists, so that RemoveTemporaryKey can find it.
    QByteArray folder = base + "/servintf-XXXXXX";
    if (!::mkdtemp(folder.data()))
        throw std::runtime_error("SSL: cannot make a private folder for the key");
    ATemporaryFolder = folder;
    const QByteArray path = folder + "/key.pem";
    QFile out(QFile::decodeName(path));
    // The joined file is readable and writable by its owner only.
    if (!out.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || out.write(combined) != combined.size())
        throw std::runtime_error("SSL: cannot prepare the key file");
    return path;
}

void RemoveTemporaryKey(const QByteArray& AFolder)
{
    // An empty name means no folder was made.
    if (AFolder.isEmpty())
        return;
    ::unlink((AFolder + "/key.pem").constData());
    ::rmdir(AFolder.constData());
}

// The port at the end of an ORB address ("giop:tcp:127.0.0.1:2809"); -1 when there is none.
int PortOf(const char* AAddress)
{
    if (!AAddress)
        return -1;
    const QByteArray address(AAddress);
    bool ok = false;
    const int port = address.mid(address.lastIndexOf(':') + 1).toInt(&ok);
    return ok ? port : -1;
}

int SocketPort(int ASocket, bool APeer)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    // Reads either the local or the remote address. Descriptors that are not connected sockets
    // make the call fail and give -1.
    const int rc = APeer ? getpeername(ASocket, reinterpret_cast<sockaddr*>(&address), &length)
                         : getsockname(ASocket, reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0)
        return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// The ORB shows no socket of its own, and has no keep-alive setting: the socket of a connection
// it has just opened is found among the process's descriptors by its two ports and gets
// keep-alive, so a dead server is found within about two minutes. Never refuses a connection.
CORBA::Boolean KeepAliveOnOpen(omni::omniInterceptors::clientOpenConnection_T::info_T& AInfo)
{
    const int local = PortOf(AInfo.myaddress());
    const int peer = PortOf(AInfo.peeraddress());
    if (local <= 0 || peer <= 0)
        return true;
    // Only the first descriptor whose local and peer ports both match gets keep-alive.
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return true;
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", names with trailing text, and the descriptor of the directory
        // listing itself.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(folder))
            continue;
        if (SocketPort(int(fd), false) == local && SocketPort(int(fd), true) == peer) {
            EnableTcpKeepAlive(int(fd), TransportLimits::KeepAliveIdleSeconds, TransportLimits::KeepAliveIntervalSeconds,
                               TransportLimits::KeepAliveProbes, TransportLimits::UnacknowledgedSeconds);
            break;
        }
    }
    closedir(folder);
    return true;
}

} // namespace

CORBA::ORB_ptr Orb()
{
    TState& state = State();
    std::lock_guard<std::mutex> lock(state.Lock);
    // Once started, every later call returns the same ORB and ignores any changed SSL settings.
    if (state.Started)
        return state.Orb.in();
    // The first entry stands in the place of the program name. The timeouts are sent in
    // milliseconds, for example "600000" per call.
    std::vector<std::string> options {"servintf",
        "-ORBclientCallTimeOutPeriod", std::to_string(state.CallTimeout),
        "-ORBclientConnectTimeOutPeriod", std::to_string(state.ConnectTimeout),
        "-ORBgiopMaxMsgSize", std::to_string(MaxMessageBytes),
        // Only what must not go unseen: the library reports its failures through result codes.
        "-ORBtraceLevel", "0"};
    QByteArray temporaryFolder;
    if (state.SSL.Enabled) {
        // SSL needs a CA file. Each file is checked here so that the error names it, instead of
        // surfacing later as CORBA::INITIALIZE.
        if (state.SSL.TrustedAuthorities.isEmpty())
            throw std::runtime_error("SSL: no trusted certificate authorities are configured");
        CheckReadable(QStringLiteral("trusted authorities"), state.SSL.TrustedAuthorities);
        state.CAFile = QFile::encodeName(state.SSL.TrustedAuthorities);
        // sslContext stores only the pointer, so the bytes must stay in the state, which lives as
        // long as the process.
        sslContext::certificate_authority_file = state.CAFile.constData();
        if (!state.SSL.CertificateFile.isEmpty()) {
            CheckReadable(QStringLiteral("certificate"), state.SSL.CertificateFile);
            state.KeyFile = CombinedKeyFile(state.SSL, temporaryFolder);
            sslContext::key_file = state.KeyFile.constData();
            state.KeyPassword = state.SSL.KeyPassword.toUtf8();
            sslContext::key_file_password = state.KeyPassword.constData();
        }
        // The server must prove itself; the client shows a certificate only when it has one.
        sslContext::verify_mode = SSL_VERIFY_PEER;
        // Never fall back to a plain connection.
        options.insert(options.end(), {"-ORBclientTransportRule", "* ssl"});
    }
    // ORB_init takes C-style arguments. The pointers point into options, which outlives the call.
    // The list ends with a null pointer that argc does not count.
    std::vector<char*> argv;
    for (std::string& option : options)
        argv.push_back(option.data());
    int argc = int(argv.size());
    argv.push_back(nullptr);
    try {
        state.Orb = CORBA::ORB_init(argc, argv.data());
    } catch (...) {
        // The temporary key is removed before the failure goes on to the caller. Started stays
        // false, so a later call tries again.
        RemoveTemporaryKey(temporaryFolder);
        throw;
    }
    // The SSL context has read its files.
    RemoveTemporaryKey(temporaryFolder);
    // The hook is added only once, because Started is set right after and every later call returns
    // early.
    omniORB::getInterceptors()->clientOpenConnection.add(KeepAliveOnOpen);
    state.Started = true;
    state.SSLActive = state.SSL.Enabled;
    return state.Orb.in();
}

bool IsStarted()
{
    std::lock_guard<std::mutex> lock(State().Lock);
    return State().Started;
}

bool SSLActive()
{
    std::lock_guard<std::mutex> lock(State().Lock);
    return State().SSLActive;
}

void SetConnectTimeout(int AMilliseconds)
{
    TState& state = State();
    std::lock_guard<std::mutex> lock(state.Lock);
    state.ConnectTimeout = AMilliseconds;
    // Before the start, the value only feeds the ORB_init options; after it, the running ORB is
    // changed as well.
    if (state.Started)
        omniORB::setClientConnectTimeout(CORBA::ULong(AMilliseconds));
}

void SetCallTimeout(int AMilliseconds)
{
    TState& state = State();
    std::lock_guard<std::mutex> lock(state.Lock);
    state.CallTimeout = AMilliseconds;
    if (state.Started)
        omniORB::setClientCallTimeout(CORBA::ULong(AMilliseconds));
}

TSSLSettings SSLSettings()
{
    std::lock_guard<std::mutex> lock(State().Lock);
    return State().SSL;
}

void SetSSLSettings(const TSSLSettings& ASettings)
{
    std::lock_guard<std::mutex> lock(State().Lock);
    // Takes effect only at the next start. After the ORB has started, it changes what SSLSettings
    // returns but not how connections are made.
    State().SSL = ASettings;
}

// Stores the message for this thread and returns the code, so callers can write "return
// Fail(...)".
HRESULT Fail(HRESULT ACode, const QString& AText)
{
    LastError = AText;
    return ACode;
}

void ClearError()
{
    LastError.clear();
}

QString LastErrorText()
{
    return LastError;
}

HRESULT FailFromCurrentException(const QString& AWhere)
{
    // For example, an AWhere of "Login" appends " (Login)" to the message, and an empty AWhere
    // appends nothing.
    const QString where = AWhere.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(AWhere);
    try {
        // Rethrows the exception currently being handled, so this must be called from inside a
        // catch block. With no active exception, std::terminate is called.
        throw;
    } catch (const ServIntf::Refused& e) {
        return Fail(E_FAIL, QString::fromUtf8(reinterpret_cast<const char*>(e.message.get_buffer()),
                                qsizetype(e.message.length())));
    } catch (const CORBA::TRANSIENT& e) {
        // A refused or unreachable connection, a communication failure and a timeout give E_ABORT.
        // The other failures give E_FAIL, E_INVALIDARG, E_OUTOFMEMORY or E_UNEXPECTED.
        return Fail(E_ABORT, QStringLiteral("Нет соединения с сервером приложений.\r\rCORBA::TRANSIENT%1").arg(where));
    } catch (const CORBA::COMM_FAILURE& e) {
        return Fail(E_ABORT, QStringLiteral("Нет соединения с сервером приложений.\r\rCORBA::COMM_FAILURE%1").arg(where));
    } catch (const CORBA::TIMEOUT& e) {
        return Fail(E_ABORT,
                    QStringLiteral("Нет соединения с сервером приложений.\r\rCORBA::TIMEOUT: the server did not answer in time%1").arg(where));
    } catch (const CORBA::INITIALIZE& e) {
        return Fail(E_FAIL, QStringLiteral("CORBA::INITIALIZE: the ORB could not start; with SSL, check the "
                                           "certificate, its key and the key's password%1").arg(where));
    } catch (const CORBA::OBJECT_NOT_EXIST& e) {
        return Fail(E_FAIL, QStringLiteral("CORBA::OBJECT_NOT_EXIST: the server has no such object%1").arg(where));
    } catch (const CORBA::MARSHAL& e) {
        return Fail(E_FAIL, QStringLiteral("CORBA::MARSHAL: the message is malformed or too large%1").arg(where));
    } catch (const CORBA::BAD_PARAM& e) {
        return Fail(E_INVALIDARG, QStringLiteral("CORBA::BAD_PARAM: not a usable object location%1").arg(where));
    } catch (const CORBA::SystemException& e) {
        return Fail(E_FAIL, QStringLiteral("CORBA::%1%2").arg(QString::fromLatin1(e._name()), where));
    } catch (const CORBA::Exception& e) {
        return Fail(E_FAIL, QStringLiteral("CORBA::%1%2").arg(QString::fromLatin1(e._name()), where));
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is caught before std::exception, from which it derives, so it keeps its
        // own code.
        return Fail(E_OUTOFMEMORY, QStringLiteral("Out of memory"));
    } catch (const std::exception& e) {
        return Fail(E_FAIL, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return Fail(E_UNEXPECTED, QStringLiteral("Unexpected failure%1").arg(where));
    }
}

} // namespace ProcessOrb
