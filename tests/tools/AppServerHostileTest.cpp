// Hostile clients against the real server on loopback: clients that send slowly, that flood
// it with header lines or bodies, that open sessions without end or guess session ids over
// CORBA. While each does its worst, a normal client must still be served (its requests carry
// a hang guard of a few seconds, nothing tighter) and the server's peak memory must stay
// bounded; and each hostile client must get the refusal meant for it.

#include "AppServerClient.h"
#include "TestOrb.h"

#include "support/AppServerProcess.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "tools/appserver/SessionStore.h"
#include "transport/servintf/servintf.hh"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A bare TCP client: the hostile ones write exactly the bytes they want, when they want.
class TRawClient {
public:
    // AFrom: the loopback address it comes from, another host as the server sees it.
    explicit TRawClient(int APort, const char* AFrom = nullptr)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (AFrom != nullptr) {
            sockaddr_in from {};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, AFrom, &from.sin_addr);
            (void)::bind(FSocket, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(APort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(FSocket);
            FSocket = -1;
        }
    }
    ~TRawClient()
    {
        if (FSocket >= 0)
            ::close(FSocket);
    }
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    bool Send(const std::string& ABytes)
    {
        size_t sent = 0;
        while (FSocket >= 0 && sent < ABytes.size()) {
            const ssize_t n = ::send(FSocket, ABytes.data() + sent, ABytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return FSocket >= 0;
    }

    // Whether the server has answered or closed (without waiting).
    bool Answered() const
    {
        pollfd wait {FSocket, POLLIN, 0};
        return FSocket < 0 || ::poll(&wait, 1, 0) > 0;
    }

    // The first line of what the server sent before it closed, within the hang guard.
    std::string StatusLine(std::chrono::milliseconds AGuard = 10s) const
    {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + AGuard;
        while (FSocket >= 0 && got.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd wait {FSocket, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(FSocket, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, size_t(n));
        }
        return got.substr(0, got.find("\r\n"));
    }

private:
    int FSocket = -1;
};

struct TTarget {
    int Port = 0;
    int CorbaPort = 0;
    qint64 LiveSession = 0; // an anonymous session opened before the attack
    const std::atomic<bool>* NormalDone = nullptr; // the normal client has had its answer, or none
};

// What the hostile clients saw; each case checks its own part.
struct TOutcome {
    std::vector<std::string> Answers; // status lines, one per hostile connection
    int Accepted = 0;
    int Refused = 0;
    bool LiveBefore = false;   // CORBA: the live session was found before guessing
    bool CutOff = false;       // CORBA: the guesser was refused at some point
    bool LiveAfter = false;    // CORBA: the live session was found after the cut-off
    bool VictimKept = false;   // jobs: another client's job was still there for it afterwards
};

int CountStatus(const TOutcome& AOutcome, const std::string& AStatus)
{
    int count = 0;
    for (const std::string& answer : AOutcome.Answers)
        count += answer.rfind("HTTP/1.1 " + AStatus, 0) == 0 ? 1 : 0;
    return count;
}

// Hostile clients run beside the normal one; AHolding is set once they hold the server.
using TAttack = std::function<void(const TTarget& ATarget, std::atomic<bool>& AHolding, TOutcome& AOutcome)>;

// A hundred connections that send their request a byte at a time, never finishing.
void SlowClients(const TTarget& ATarget, std::atomic<bool>& AHolding, TOutcome& AOutcome, const std::string& AStart)
{
    std::vector<std::unique_ptr<TRawClient>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<TRawClient>(ATarget.Port));
        clients.back()->Send(AStart);
    }
    AHolding = true;
    const auto until = std::chrono::steady_clock::now() + 12s;
    for (bool waiting = true; waiting && std::chrono::steady_clock::now() < until;) {
        waiting = false;
        for (auto& client : clients) {
            if (!client->Answered()) {
                client->Send("a");
                waiting = true;
            }
        }
        std::this_thread::sleep_for(500ms);
    }
    for (auto& client : clients)
        AOutcome.Answers.push_back(client->StatusLine(1s));
}

void SlowHeaders(const TTarget& ATarget, std::atomic<bool>& AHolding, TOutcome& AOutcome)
{
    SlowClients(ATarget, AHolding, AOutcome, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
}

void SlowBody(const TTarget& ATarget, std::atomic<bool>& AHolding, TOutcome& AOutcome)
{
    SlowClients(ATarget, AHolding, AOutcome,
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 1000\r\n\r\nmethod=");
}

// Six connections sending header lines of 8 KB without end (192 MB in all unless cut off),
// and one sending 150 short ones at once.
void HeaderFlood(const TTarget& ATarget, std::atomic<bool>& AHolding, TOutcome& AOutcome)
{
    std::vector<std::thread> floods;
    std::vector<std::string> answers(7);
    for (int c = 0; c < 6; ++c) {
        floods.emplace_back([&, c] {
            TRawClient client(ATarget.Port);
            client.Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            const std::string fill(8000, 'f');
            for (int line = 0; line < 4000; ++line) {
                if (!client.Send("X-Fill-" + std::to_string(line) + ": " + fill + "\r\n"))
                    break;
                AHolding = true;
            }
            answers[size_t(c)] = client.StatusLine();
        });
    }
    std::string many = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int line = 0; line < 150; ++line)
        many += "X-Line-" + std::to_string(line) + ": x\r\n";
    TRawClient probe(ATarget.Port);
    probe.Send(many + "Content-Length: 0\r\n\r\n");
    answers[6] = probe.StatusLine();
    for (std::thread& flood : floods)
        flood.join();
    AOutcome.Answers = answers;
}

// Twelve unauthenticated bodies of 16 MB at once, from another host.
void BodyFlood(const TTarget& ATarget, std::atomic<bool>& AHolding, TOutcome& AOutcome)
{
    constexpr size_t Length = 16 * 1024 * 1024;
    const std::string body = "filler=" + std::string(Length - 7, 'b');
    std::vector<std::thread> floods;
    std::vector<std::string> answers(12);
    for (int c = 0; c < 12; ++c) {
        floods.emplace_back([&, c] {
            TRawClient client(ATarget.Port, "127.0.0.2");
            client.Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                        "Content-Length: " + std::to_string(Length) + "\r\n\r\n");
            AHolding = true;
            client.Send(body);
            answers[size_t(c)] = client.StatusLine(40s);
        });
    }
    for (std::thread& flood : floods)
        flood.join();
    AOutcome.Answers = answers;
}

// 250 anonymous logins from one address.
void ManySessions(const TTarget& ATarget, std::atomic<bool>& AHolding, TOutcome& AOutcome)
{
    AppServerClient client(ATarget.Port);
    for (int i = 0; i < 250; ++i) {
        client.SessionId = 0;
        const std::string reply = client.Login("nobody", "");
        if (client.SessionId != 0)
            ++AOutcome.Accepted;
        else if (reply.find("<ERROR code=\"2\"") != std::string::npos)
            ++AOutcome.Refused;
        AHolding = true;
    }
}

// One request after another on one kept-alive connection from a loopback address of its own
// (another host, as the server sees it), without a session; the body of each reply.
class TPeerClient {
public:
    TPeerClient(int APort, const std::string& AFrom) : FConnection(APort, 0, AFrom) {}

    std::string Form(const std::string& AMethod, const TAttrs& AFields)
    {
        FConnection.Got.clear();
        if (!FConnection.Send(RawFormRequest(AMethod, Session, AFields)) || !FConnection.ReadUntil(HasWholeReply, 60s))
            return {};
        const std::vector<std::string> bodies = HttpBodies(FConnection.Got);
        return bodies.empty() ? std::string() : bodies.front();
    }

    qint64 Session = 0;

private:
    TRawConnection FConnection;
};

// Another host's job, started before and looked after once the attack is over.
bool VictimJobKept(const TTarget& ATarget, const std::function<void()>& AAttack)
{
    TPeerClient victim(ATarget.Port, "127.0.0.3");
    const std::string id = AttrOf(victim.Form("job_start", {{"task", MakeTask("CLIENTUPDATE", "get_resource_description")}}), "job_id");
    AAttack();
    TPeerClient later(ATarget.Port, "127.0.0.3");
    return !id.empty() && later.Form("job_get_status", {{"job_id", id}}).rfind("<JOB>", 0) == 0
        && later.Form("job_fetch", {{"job_id", id}}).find("Сессия не открыта") != std::string::npos;
}

// A thousand jobs started without a session from one address and never fetched.
void JobFlood(const TTarget& ATarget, std::atomic<bool>& AHolding, TOutcome& AOutcome)
{
    AOutcome.VictimKept = VictimJobKept(ATarget, [&] {
        TPeerClient flood(ATarget.Port, "127.0.0.2");
        for (int i = 0; i < 1000; ++i) {
            const std::string reply = flood.Form("job_start", {{"task", MakeTask("CLIENTUPDATE", "get_resource_description")}});
            ++(reply.rfind("<JOB job_id=", 0) == 0 ? AOutcome.Accepted : AOutcome.Refused);
            AHolding = true;
        }
    });
}

// A session of an anonymous client of another host.
qint64 PeerLogin(int APort, const std::string& AFrom)
{
    TPeerClient login(APort, AFrom);
    const std::string reply = login.Form("job_process", {{"task", MakeTask("SESSIONPROVIDER", "login",
        {{"LOGIN", "nobody"}, {"PASSWORD", PasswordForm(QString()).toStdString()}, {"BUDGET_ID", "0"}, {"CURDATE", "2026-12-15"}})}});
    return std::stoll("0" + AttrOf(reply, "SESSION_ID"));
}

// The same task sent at once on AConnections connections of another host with an anonymous
// session of its own; the answers.
std::vector<std::string> AtOnce(const TTarget& ATarget, std::atomic<bool>& AHolding, int AConnections,
    const std::string& AMethod, const std::string& ATask)
{
    const qint64 session = PeerLogin(ATarget.Port, "127.0.0.2");
    std::vector<std::thread> senders;
    std::vector<std::string> answers(static_cast<size_t>(AConnections));
    for (int c = 0; c < AConnections; ++c) {
        senders.emplace_back([&, c] {
            TPeerClient client(ATarget.Port, "127.0.0.2");
            client.Session = session;
            AHolding = true;
            answers[size_t(c)] = client.Form(AMethod, {{"task", ATask}});
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    return answers;
}

// Six jobs of a few kilobytes each, started at once: a multi-request of sixty chunks of a
// megabyte.
void TaskAmplification(const TTarget& ATarget, std::atomic<bool>& AHolding, TOutcome& AOutcome)
{
    std::string chunks;
    for (int i = 0; i < 60; ++i)
        chunks += "<CLIENTUPDATE action=\"get_file\" file_name=\"big.ocx\" offset=\"0\" max_size=\"1048576\"/>";
    for (const std::string& answer : AtOnce(ATarget, AHolding, 6, "job_start", MakeTask("TASK", "", {}, chunks)))
        ++(answer.rfind("<JOB job_id=", 0) == 0 ? AOutcome.Accepted : AOutcome.Refused);
}

// Two comparisons at once, of some 400 KB each: one resource named thousands of times, and
// thousands of files the server does not have, none of them covered by a mask.
void CompareFilesCpu(const TTarget& ATarget, std::atomic<bool>& AHolding, TOutcome& AOutcome)
{
    std::string resources;
    while (resources.size() < 200 * 1024)
        resources += "<RESOURCE NAME=\"CLIENT\"/><RESOURCE NAME=\"INI\"/>";
    std::string files;
    for (int i = 0; files.size() < 200 * 1024; ++i)
        files += "<FILE NAME=\"stray" + std::to_string(i) + ".txt\" SIZE=\"1\" CRC=\"1\"/>";
    AOutcome.Answers = AtOnce(ATarget, AHolding, 2, "job_process",
        MakeTask("CLIENTUPDATE", "compare_files", {}, "<RESOURCE>" + resources + "</RESOURCE><FILE>" + files + "</FILE>"));
}

// Connections from another host that each ask for five chunks of a megabyte (7 MB, more than
// the system buffers on both ends) and read nothing of them, held until the normal client has
// had its answer.
void UnreadReplies(const TTarget& ATarget, std::atomic<bool>& AHolding, int AConnections)
{
    const qint64 session = PeerLogin(ATarget.Port, "127.0.0.2");
    std::string chunks;
    for (int i = 0; i < 5; ++i)
        chunks += "<CLIENTUPDATE action=\"get_file\" file_name=\"big.ocx\" offset=\"0\" max_size=\"1048576\"/>";
    const std::string request = RawFormRequest("job_process", session, {{"task", MakeTask("TASK", "", {}, chunks)}});
    std::vector<std::unique_ptr<TRawConnection>> readers;
    for (int i = 0; i < AConnections; ++i) {
        readers.push_back(std::make_unique<TRawConnection>(ATarget.Port, 4096, "127.0.0.2"));
        readers.back()->Send(request);
    }
    // A reply has begun: the workers are sending.
    readers.front()->WaitForIncoming(10s);
    AHolding = true;
    WaitUntil([&] { return bool(*ATarget.NormalDone); }, 30s);
}

// Four connections from another host announcing bodies of 5 MB, a quarter of the body memory
// each, that send a few bytes of them and wait, until the normal client has had its answer.
void BodiesOfOneAddress(const TTarget& ATarget, std::atomic<bool>& AHolding, TOutcome& AOutcome)
{
    std::vector<std::unique_ptr<TRawConnection>> senders;
    for (int i = 0; i < 4; ++i) {
        senders.push_back(std::make_unique<TRawConnection>(ATarget.Port, 0, "127.0.0.2"));
        senders.back()->Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: 5242880\r\n\r\nfiller=");
    }
    AHolding = true;
    WaitUntil([&] { return bool(*ATarget.NormalDone); }, 30s);
    for (auto& sender : senders) {
        sender->ReadUntil([](const std::string& AGot) { return AGot.find("\r\n") != std::string::npos; }, 100ms);
        AOutcome.Answers.push_back(sender->Got.substr(0, sender->Got.find("\r\n")));
    }
}

// Session ids tried one after another over CORBA; then the one that is live.
void GuessSessions(const TTarget& ATarget, std::atomic<bool>& AHolding, TOutcome& AOutcome)
{
    const std::string location = "corbaloc:iiop:1.2@127.0.0.1:" + std::to_string(ATarget.CorbaPort) + "/SessionProvider";
    CORBA::Object_var object = TestOrb()->string_to_object(location.c_str());
    ServIntf::SessionProvider_var sessions = ServIntf::SessionProvider::_narrow(object.in());
    const CORBA::ULong live = CORBA::ULong(quint64(ATarget.LiveSession) & 0xFFFFFFFFu);
    AOutcome.LiveBefore = sessions->session_alive(live);
    AHolding = true;
    QRandomGenerator random(22);
    for (int guess = 0; guess < 500 && !AOutcome.CutOff; ++guess) {
        CORBA::ULong low = random.generate();
        if (low == live || low == 0)
            continue;
        try {
            sessions->session_alive(low);
        } catch (const CORBA::NO_PERMISSION&) {
            AOutcome.CutOff = true;
        }
    }
    try {
        AOutcome.LiveAfter = sessions->session_alive(live);
    } catch (const CORBA::NO_PERMISSION&) {
        AOutcome.LiveAfter = false;
    }
}

struct THostileCase {
    const char* Name;
    QStringList Arguments;
    TAttack Attack;
    std::function<void(const TOutcome&)> Check;
};

void PrintTo(const THostileCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class HostileClients : public ::testing::TestWithParam<THostileCase> {};

TEST_P(HostileClients, NormalClientIsServedAndMemoryStaysBounded)
{
    const THostileCase& hostile = GetParam();
    TempFolder folder;
    folder.Write(QStringLiteral("MainController.exe"), QByteArray("the client"));
    folder.Write(QStringLiteral("big.ocx"), QByteArray(1024 * 1024, 'b'));
    const QString alice = PasswordForm(QStringLiteral("secret"));
    AppServerProcess server(folder.Path(), QStringList {QStringLiteral("--user"), QStringLiteral("alice:") + alice} + hostile.Arguments);
    std::atomic<bool> normalDone {false};
    TTarget target {server.Port(), server.CorbaPort(), 0, &normalDone};
    {
        AppServerClient warmup(server.Port());
        warmup.LoginNobody();
        target.LiveSession = warmup.SessionId;
    }
    const qint64 before = PeakMemoryKb(server.Pid());
    ASSERT_GT(before, 0);

    std::atomic<bool> holding {false};
    TOutcome outcome;
    std::thread attack([&] { hostile.Attack(target, holding, outcome); });
    for (int i = 0; i < 200 && !holding; ++i)
        std::this_thread::sleep_for(50ms);
    std::string served;
    std::string failure;
    try {
        AppServerClient normal(server.Port());
        // Hang guards only: a server held by the hostile clients never answers at all.
        normal.Http.set_connection_timeout(5);
        normal.Http.set_read_timeout(5);
        normal.Login("alice", "secret");
        served = AttrOf(normal.Process(MakeTask("CLIENTUPDATE", "get_resource_description")), "client_resource_description");
    } catch (const std::exception& e) {
        failure = e.what();
    }
    normalDone = true;
    attack.join();
    EXPECT_FALSE(served.empty()) << "the normal client was not served: " << failure;

    const qint64 growth = PeakMemoryKb(server.Pid()) - before;
    EXPECT_LT(growth, 160 * 1024) << "peak memory grew by " << growth << " KB";
    std::cerr << hostile.Name << ": server peak memory grew by " << growth / 1024 << " MB\n";
    hostile.Check(outcome);

    AppServerClient after(server.Port());
    EXPECT_NO_THROW(after.Login("alice", "secret")) << "the server did not survive";
}

INSTANTIATE_TEST_SUITE_P(Table, HostileClients,
    ::testing::Values(
        THostileCase {"SlowHeaders", {"--threads", "4", "--head-timeout", "3"}, SlowHeaders,
            [](const TOutcome& AOutcome) { EXPECT_EQ(CountStatus(AOutcome, "408"), 100); }},
        THostileCase {"SlowBody", {"--threads", "4", "--head-timeout", "2", "--min-body-rate", "1000"}, SlowBody,
            [](const TOutcome& AOutcome) { EXPECT_EQ(CountStatus(AOutcome, "408"), 100); }},
        THostileCase {"HeaderFlood", {}, HeaderFlood,
            [](const TOutcome& AOutcome) {
                EXPECT_EQ(AOutcome.Answers.back().rfind("HTTP/1.1 431", 0), 0u) << AOutcome.Answers.back();
                EXPECT_GE(CountStatus(AOutcome, "431"), 4) << "the floods were not answered 431";
            }},
        THostileCase {"BodyFlood", {"--body-memory", "20"}, BodyFlood,
            [](const TOutcome& AOutcome) {
                std::string answers;
                for (const std::string& answer : AOutcome.Answers)
                    answers += "\n" + answer;
                EXPECT_GE(CountStatus(AOutcome, "503"), 1) << answers;
                EXPECT_GE(CountStatus(AOutcome, "200"), 1) << "no body was taken at all:" << answers;
            }},
        THostileCase {"ManySessions", {"--max-anonymous-per-peer", "200"}, ManySessions,
            [](const TOutcome& AOutcome) {
                EXPECT_EQ(AOutcome.Accepted, 199) << "one place is the warm-up's";
                EXPECT_EQ(AOutcome.Refused, 51);
            }},
        THostileCase {"JobFlood", {}, JobFlood,
            [](const TOutcome& AOutcome) {
                EXPECT_TRUE(AOutcome.VictimKept) << "another client's job was pushed out";
                EXPECT_EQ(AOutcome.Accepted, 256);
                EXPECT_EQ(AOutcome.Refused, 1000 - 256);
            }},
        THostileCase {"TaskAmplification", {}, TaskAmplification,
            [](const TOutcome& AOutcome) { EXPECT_EQ(AOutcome.Accepted + AOutcome.Refused, 6); }},
        THostileCase {"CompareFilesCpu", {"--threads", "2"}, CompareFilesCpu,
            [](const TOutcome& AOutcome) {
                for (const std::string& answer : AOutcome.Answers)
                    EXPECT_EQ(answer.rfind("<CLIENTUPDATE", 0), 0u) << answer.substr(0, 200);
            }},
        THostileCase {"UnreadRepliesOnEveryWorker", {"--threads", "4"},
            [](const TTarget& ATarget, std::atomic<bool>& AHolding, TOutcome&) { UnreadReplies(ATarget, AHolding, 8); },
            [](const TOutcome&) {}},
        THostileCase {"UnreadReplyOnTheOnlyWorker", {"--threads", "1", "--head-timeout", "1", "--min-body-rate", "100000"},
            [](const TTarget& ATarget, std::atomic<bool>& AHolding, TOutcome&) { UnreadReplies(ATarget, AHolding, 1); },
            [](const TOutcome&) {}},
        THostileCase {"BodiesOfOneAddress", {"--body-memory", "20"}, BodiesOfOneAddress,
            [](const TOutcome& AOutcome) { EXPECT_EQ(CountStatus(AOutcome, "503"), 3); }},
        THostileCase {"SessionGuessingOverCorba", {"--corba", "127.0.0.1:0", "--corba-failed-lookups", "10"},
            GuessSessions,
            [](const TOutcome& AOutcome) {
                EXPECT_TRUE(AOutcome.LiveBefore);
                EXPECT_TRUE(AOutcome.CutOff) << "500 wrong guesses went unanswered by any refusal";
                EXPECT_FALSE(AOutcome.LiveAfter) << "a guesser past its limit still learns which session is live";
            }}),
    [](const ::testing::TestParamInfo<THostileCase>& AInfo) { return std::string(AInfo.param.Name); });

// A session freed by its logout makes room for the next anonymous login of the same address.
TEST(HostileClientsSessions, ALogoutFreesAPlaceUnderTheCap)
{
    TempFolder folder;
    AppServerProcess server(folder.Path(), {QStringLiteral("--max-anonymous-per-peer"), QStringLiteral("2")});
    AppServerClient first(server.Port()), second(server.Port()), third(server.Port());
    first.LoginNobody();
    second.LoginNobody();
    EXPECT_NE(third.Login("nobody", "").find("<ERROR code=\"2\""), std::string::npos);
    first.Process(MakeTask("SESSIONPROVIDER", "logout"));
    EXPECT_NO_THROW(third.LoginNobody());
}

// A client that announces a large body and sends none of it holds that much of the body memory
// for the grace of a head time-out, plus the time what it did send is worth at the minimum rate;
// not for as long as the whole body could take at that rate (here 25 minutes). Answered 408,
// it leaves the memory to a body that needs it.
TEST(HostileClientsBodies, AnAnnouncedBodyThatNeverComesGivesBackItsMemoryAfterTheGrace)
{
    TempFolder folder;
    AppServerProcess server(folder.Path(),
        {QStringLiteral("--body-memory"), QStringLiteral("2"), QStringLiteral("--head-timeout"), QStringLiteral("1"),
            QStringLiteral("--min-body-rate"), QStringLiteral("1000")});
    TRawClient silent(server.Port());
    ASSERT_TRUE(silent.Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: 1500000\r\n\r\nmethod="));
    EXPECT_EQ(silent.StatusLine(10s), "HTTP/1.1 408 Request Timeout");

    AppServerClient other(server.Port());
    const httplib::Result result = other.FormRaw("job_process", {{"filler", std::string(1000000, 'f')}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << "the silent client's share of the body memory was not given back";
}

} // namespace
