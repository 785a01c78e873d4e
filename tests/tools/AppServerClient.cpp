/*
 * Helpers for tests of the reference application server. MakeTask builds a task element with its
 * TRUST_CODE. AppServerClient posts tasks through cpp-httplib and keeps the session id that Login
 * extracts; requests sent before a login carry sessionid 0. The raw helpers write exact bytes on
 * plain sockets and split the replies by Content-Length.
 */
#include "AppServerClient.h"

#include "common/Md5.h"
#include "tools/appserver/SessionStore.h"
#include "tools/appserver/WireRequest.h"

#include <QFile>

#include <pugixml.hpp>

#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

std::string MakeTask(const std::string& AObject, const std::string& AAction, const TAttrs& AAttrs,
    const std::string& AChildren, bool AZip)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child(AObject.c_str());
    if (!AAction.empty())
        root.append_attribute("action").set_value(AAction.c_str());
    // TRUST_CODE is computed from the element as it stands here, so neither TRUST_CODE nor
    // zip_result enters it.
    for (const auto& [name, value] : AAttrs)
        root.append_attribute(name.c_str()).set_value(value.c_str());
    if (!AChildren.empty()) {
        pugi::xml_document children;
        // The markup is wrapped in a dummy root so several sibling elements parse as one document;
        // each is then copied under the task element.
        children.load_string(("<x>" + AChildren + "</x>").c_str());
        for (pugi::xml_node child : children.first_child().children())
            root.append_copy(child);
    }
    const QString code = TrustCode(QString::fromStdString(AObject),
        [&](const QString& AName) { return QString::fromUtf8(root.attribute(AName.toUtf8().constData()).value()); });
    root.append_attribute("TRUST_CODE").set_value(code.toLatin1().constData());
    root.append_attribute("zip_result").set_value(AZip ? "1" : "0");
    std::ostringstream out;
    root.print(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

AppServerClient::AppServerClient(int APort)
    : Http("127.0.0.1", APort)
{
    Http.set_keep_alive(true);
    Http.set_read_timeout(60);
}

httplib::Result AppServerClient::FormRaw(const std::string& AMethod, const TAttrs& AFields)
{
    std::string body = "method=" + PercentEncode(AMethod) + "&sessionid=" + std::to_string(SessionId);
    for (const auto& [name, value] : AFields)
        body += "&" + name + "=" + PercentEncode(value);
    return Http.Post("/", body, "application/x-www-form-urlencoded;charset=utf-8");
}

std::string AppServerClient::Form(const std::string& AMethod, const TAttrs& AFields)
{
    const httplib::Result result = FormRaw(AMethod, AFields);
    if (!result)
        throw std::runtime_error("no reply: " + httplib::to_string(result.error()));
    if (result->status != 200)
        throw std::runtime_error("HTTP status " + std::to_string(result->status));
    return result->body;
}

httplib::Result AppServerClient::Binary(const std::string& ABody)
{
    // Binary requests carry method and session in headers, leaving the body to the task bytes
    // alone.
    httplib::Headers headers = {{"method", "job_process"}, {"sessionid", std::to_string(SessionId)}};
    return Http.Post("/", headers, ABody, "application/octet-stream");
}

std::string AppServerClient::Login(const std::string& ALogin, const std::string& APassword)
{
    const std::string form = PasswordForm(QString::fromStdString(APassword)).toStdString();
    // A SESSION_ID found in the reply replaces SessionId; a reply without one leaves it unchanged.
    const std::string reply = Process(MakeTask("SESSIONPROVIDER", "login",
        {{"LOGIN", ALogin}, {"PASSWORD", form}, {"BUDGET_ID", "0"}, {"CURDATE", "2026-12-15"}}));
    const std::string id = AttrOf(reply, "SESSION_ID");
    if (!id.empty())
        SessionId = std::stoll(id);
    return reply;
}

void AppServerClient::LoginNobody()
{
    const std::string reply = Login("nobody", "");
    if (SessionId == 0)
        throw std::runtime_error("anonymous login failed: " + reply);
}

std::string AttrOf(const std::string& AXml, const std::string& AName)
{
    pugi::xml_document doc;
    if (!doc.load_string(AXml.c_str()))
        return {};
    const pugi::xpath_node found = doc.select_node(("//*[@" + AName + "]").c_str());
    return found ? found.node().attribute(AName.c_str()).value() : std::string();
}

qint64 PeakMemoryKb(qint64 APid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(APid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmHWM:   12345 kB" yields 12345.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

std::string RawFormRequest(const std::string& AMethod, qint64 ASessionId, const TAttrs& AFields)
{
    std::string body = "method=" + PercentEncode(AMethod) + "&sessionid=" + std::to_string(ASessionId);
    for (const auto& [name, value] : AFields)
        body += "&" + name + "=" + PercentEncode(value);
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded;charset=utf-8\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string RawExchange(int APort, const std::string& ABytes, const std::function<bool(const std::string&)>& AEnough,
    std::chrono::milliseconds AGuard, bool* AStillOpen)
{
    if (AStillOpen != nullptr)
        *AStillOpen = false;
    TRawConnection connection(APort);
    // AStillOpen is set only when the connect, the send and the reading all succeeded; whatever
    // arrived is returned either way.
    if (connection.Connected && connection.Send(ABytes) && connection.ReadUntil(AEnough, AGuard) && AStillOpen != nullptr)
        *AStillOpen = connection.StillOpen();
    return std::move(connection.Got);
}

std::vector<std::string> HttpBodies(const std::string& AStream, std::vector<std::string>* AHeads)
{
    std::vector<std::string> bodies;
    size_t at = 0;
    for (;;) {
        // Each turn takes one reply; e.g. a blank line found at offset 100 with Content-Length 5
        // puts the next reply at 109.
        const size_t headEnd = AStream.find("\r\n\r\n", at);
        if (headEnd == std::string::npos)
            break;
        const std::string head = AStream.substr(at, headEnd + 4 - at);
        const size_t length = head.find("Content-Length: ");
        // A head without Content-Length, or a body not yet complete, ends the parsing.
        if (length == std::string::npos)
            break;
        const size_t size = std::stoul(head.substr(length + 16));
        if (AStream.size() - (headEnd + 4) < size)
            break;
        bodies.push_back(AStream.substr(headEnd + 4, size));
        if (AHeads != nullptr)
            AHeads->push_back(head);
        at = headEnd + 4 + size;
    }
    return bodies;
}

TRawConnection::TRawConnection(int APort, int AReceiveBuffer, const std::string& AFrom)
{
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (AReceiveBuffer > 0)
        ::setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &AReceiveBuffer, sizeof AReceiveBuffer);
    if (!AFrom.empty()) {
        sockaddr_in from {};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, AFrom.c_str(), &from.sin_addr);
        // A failed bind leaves Connected false and skips the connect.
        if (::bind(FSocket, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            return;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(APort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Connected = ::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

TRawConnection::~TRawConnection()
{
    ::close(FSocket);
}

bool TRawConnection::Send(const std::string& ABytes) const
{
    // MSG_NOSIGNAL turns sending to a closed peer into an error return instead of SIGPIPE; a
    // partial send counts as failure.
    return ::send(FSocket, ABytes.data(), ABytes.size(), MSG_NOSIGNAL) == ssize_t(ABytes.size());
}

bool TRawConnection::ReadUntil(const std::function<bool(const std::string&)>& AEnough, std::chrono::milliseconds AGuard)
{
    const auto until = std::chrono::steady_clock::now() + AGuard;
    // AEnough is checked before any read, so bytes already in Got may be enough; the 100 ms poll
    // keeps the guard checked.
    while (!AEnough(Got) && std::chrono::steady_clock::now() < until) {
        pollfd wait {FSocket, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        char buffer[64 * 1024];
        const ssize_t n = ::recv(FSocket, buffer, sizeof buffer, 0);
        // 0 means the server closed, -1 an error; either stops reading.
        if (n <= 0)
            break;
        Got.append(buffer, size_t(n));
    }
    return AEnough(Got);
}

bool TRawConnection::StillOpen() const
{
    // Open: nothing to read, or more bytes rather than the end.
    pollfd wait {FSocket, POLLIN, 0};
    char byte = 0;
    // A readable socket whose peek gets 0 bytes has reached the end, so it counts as closed.
    return ::poll(&wait, 1, 0) == 0 || ::recv(FSocket, &byte, 1, MSG_PEEK) > 0;
}

bool TRawConnection::WaitForIncoming(std::chrono::milliseconds AGuard) const
{
    pollfd wait {FSocket, POLLIN, 0};
    return ::poll(&wait, 1, int(AGuard.count())) > 0;
}

bool HasWholeReply(const std::string& AGot)
{
    const size_t headEnd = AGot.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return false;
    const size_t length = AGot.find("Content-Length: ");
    // Content-Length must lie inside the head; e.g. a blank line found at offset 50 with length 10
    // needs 64 bytes in all.
    return length != std::string::npos && length < headEnd
        && AGot.size() - (headEnd + 4) >= std::stoull(AGot.substr(length + 16, 20));
}
