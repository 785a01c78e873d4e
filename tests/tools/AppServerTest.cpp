// The running server over real loopback sockets: sessions, checks, the update operations,
// jobs, multi-requests, both body forms and compressed replies.

#include "AppServerClient.h"

#include "common/Compression.h"
#include "support/AppServerProcess.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"
#include "tools/appserver/ClientUpdate.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <zlib.h>

#include <map>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The generator is seeded, so one size and seed always give the same bytes.
// ChunkRepliesAtAFilesEndAreExact relies on this to rebuild a file's expected content without
// reading the file back.
QByteArray RandomBytes(int ASize, quint32 ASeed)
{
    QRandomGenerator random(ASeed);
    QByteArray bytes(ASize, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// zlib's CRC-32 of the whole buffer, started from 0. The tests print it in decimal, as the
// replies' CRC attributes carry it.
quint32 Crc(const QByteArray& ABytes)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(ABytes.constData()), uInt(ABytes.size())));
}

bool IsError(const std::string& AReply)
{
    // rfind from position 0 only tests for a prefix; it never searches the rest of the reply.
    return AReply.rfind("error:", 0) == 0;
}

// The error XML of an "error:" reply.
struct ErrorReply {
    int Code = 0;
    std::string Message;
};

// Fails the test when the reply lacks the "error:" prefix, then parses the XML after those six
// characters. A missing code attribute reads as 0 and a missing MESSAGE as an empty string.
ErrorReply ParseError(const std::string& AReply)
{
    EXPECT_TRUE(IsError(AReply)) << AReply;
    pugi::xml_document doc;
    doc.load_string(AReply.substr(6).c_str());
    return {doc.document_element().attribute("code").as_int(), doc.document_element().child("MESSAGE").text().get()};
}

// One FILE instruction of a compare_files reply. The defaulted == lets EXPECT_EQ compare whole
// lists, and operator<< prints them when they differ.
struct Instruction {
    std::string Action, Name, Crc;
    bool operator==(const Instruction&) const = default;
};

std::ostream& operator<<(std::ostream& AOut, const Instruction& A)
{
    return AOut << A.Action << ' ' << A.Name << ' ' << A.Crc;
}

// Collects FILE elements at any depth, in document order. A missing attribute gives an empty
// string, which is how delete instructions show their absent CRC.
std::vector<Instruction> Instructions(const std::string& AReply)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(AReply.c_str())) << AReply;
    std::vector<Instruction> list;
    for (const pugi::xpath_node& node : doc.select_nodes("//FILE"))
        list.push_back({node.node().attribute("action").value(), node.node().attribute("NAME").value(),
            node.node().attribute("CRC").value()});
    return list;
}

// The "SIZE" of each instruction that carries one, by name.
std::map<std::string, std::string> SizesOf(const std::string& AReply)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(AReply.c_str())) << AReply;
    std::map<std::string, std::string> sizes;
    // The XPath predicate keeps only FILE elements that carry SIZE, so delete instructions never
    // appear in the map.
    for (const pugi::xpath_node& node : doc.select_nodes("//FILE[@SIZE]"))
        sizes[node.node().attribute("NAME").value()] = node.node().attribute("SIZE").value();
    return sizes;
}

class AppServerTest : public testing::Test {
protected:
    // Each test gets a fresh folder and server. MAINCONTROLLER.EXE is 15 bytes. big.bpl is 250001
    // random bytes, more than two chunks of 100000. notes.txt lies outside the published masks.
    // old.bpl is a folder, not a file.
    void SetUp() override
    {
        Folder.Write(QStringLiteral("MAINCONTROLLER.EXE"), "client program\n");
        Folder.Write(QStringLiteral("Qeb2Clnt.ini"), "[SERVER]\r\nServerMode=HTTP\r\n");
        Big = RandomBytes(250001, 1);
        Folder.Write(QStringLiteral("big.bpl"), Big);
        Folder.Write(QStringLiteral("same.bpl"), "same");
        Folder.Write(QStringLiteral("notes.txt"), "not published");
        Folder.Write(QStringLiteral("old.bpl/inner.bpl"), "a folder named like a mask is not entered");
        Folder.Write(QStringLiteral("updater.ini"), "[SERVER]\nURL=http://update.example/\n");
        // SetUp runs on a fully built fixture, so the virtual ExtraArguments reaches the override
        // of a derived fixture. A call from the constructor would not.
        Server = std::make_unique<AppServerProcess>(Folder.Path(), ExtraArguments());
        Client = std::make_unique<AppServerClient>(Server->Port());
    }

    virtual QStringList ExtraArguments() { return {}; }

    // The last argument of MakeTask asks for a compressed reply, as
    // LongRepliesCompressWhenAskedButFileChunksNever shows with its "gzipv2" reply.
    std::string CompareFiles(const std::string& AFiles, const std::string& AResources, bool AZip = false)
    {
        return Client->Process(MakeTask("CLIENTUPDATE", "compare_files", {},
            "<FILE>" + AFiles + "</FILE><RESOURCE>" + AResources + "</RESOURCE>", AZip));
    }

    // Offset and size travel as decimal text. The default of 100000 bytes makes big.bpl take three
    // chunks.
    std::string GetFile(const std::string& AName, qint64 AOffset, qint64 AMaxSize = 100000)
    {
        return Client->Process(MakeTask("CLIENTUPDATE", "get_file",
            {{"file_name", AName}, {"max_size", std::to_string(AMaxSize)}, {"offset", std::to_string(AOffset)}}));
    }

    TempFolder Folder;
    QByteArray Big;
    std::unique_ptr<AppServerProcess> Server;
    std::unique_ptr<AppServerClient> Client;
};

TEST_F(AppServerTest, AnonymousLoginCheckAndLogout)
{
    // Before any login, the check already answers and reports no session for "nobody".
    const std::string check = Client->Process(MakeTask("SESSIONPROVIDER", "check_sessions_count", {{"LOGIN", "nobody"}, {"CertSN", ""}}));
    EXPECT_EQ(AttrOf(check, "session_already_exists"), "0");
    Client->LoginNobody();
    EXPECT_GT(Client->SessionId, 0);
    // Many updaters log in anonymously at once: no session is announced for "nobody".
    EXPECT_EQ(AttrOf(Client->Process(MakeTask("SESSIONPROVIDER", "check_sessions_count", {{"LOGIN", "nobody"}})),
                  "session_already_exists"), "0");
    EXPECT_FALSE(IsError(Client->Process(MakeTask("CLIENTUPDATE", "get_resource_description"))));
    const std::string logout = Client->Process(MakeTask("SESSIONPROVIDER", "logout", {{"SESSION_ID", std::to_string(Client->SessionId)}}));
    EXPECT_FALSE(IsError(logout)) << logout;
    // After logout the session id is refused with code 2, the same code as a request from a
    // session that never existed.
    EXPECT_EQ(ParseError(Client->Process(MakeTask("CLIENTUPDATE", "get_resource_description"))).Code, 2);
}

// An administrator who starts a second server on the address of a running one must hear of
// it, not end up with two servers sharing the clients.
TEST_F(AppServerTest, ASecondServerOnATakenPortRefusesToStart)
{
    // The second server gets the first one's port and the same root. It must exit with code 2,
    // name the address on standard error and print nothing on standard output.
    QProcess second;
    second.setProgram(AppServerProcess::ExecutablePath());
    second.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(Server->Port()),
        QStringLiteral("--root"), Folder.Path()});
    second.start();
    ASSERT_TRUE(second.waitForFinished(10000)) << "the second server kept running";
    EXPECT_EQ(second.exitCode(), 2);
    EXPECT_TRUE(QString::fromLocal8Bit(second.readAllStandardError())
                    .contains(QStringLiteral("Cannot listen on 127.0.0.1:%1").arg(Server->Port())));
    EXPECT_TRUE(second.readAllStandardOutput().isEmpty());
    // The first server still serves.
    EXPECT_EQ(AttrOf(Client->Process(MakeTask("SESSIONPROVIDER", "check_sessions_count", {{"LOGIN", "nobody"}})),
                  "session_already_exists"), "0");
}

TEST_F(AppServerTest, RequestsWithoutSessionOrWithABadCheckValueAreRefused)
{
    EXPECT_EQ(ParseError(Client->Process(MakeTask("CLIENTUPDATE", "get_resource_description"))).Message,
        "Сессия не открыта или закрыта сервером");
    Client->LoginNobody();
    std::string task = MakeTask("CLIENTUPDATE", "get_resource_description");
    // 12 is the length of TRUST_CODE=", so at points to the value's first character. Swapping it
    // between 'A' and 'B' changes it whatever it was.
    const size_t at = task.find("TRUST_CODE=\"") + 12;
    task[at] = task[at] == 'A' ? 'B' : 'A';
    EXPECT_EQ(ParseError(Client->Process(task)).Message, "Неверный контрольный код запроса");
    // The check value covers the action: a task whose action was changed after signing fails.
    std::string changed = MakeTask("CLIENTUPDATE", "get_resource_description");
    // Overwrites the 24-character action name and leaves the check value as signed for the old
    // action. The added " x=" turns the old closing quote into an empty attribute, so the task
    // stays well-formed XML and only the check can refuse it.
    changed.replace(changed.find("get_resource_description"), 24, "compare_files\" x=\"");
    EXPECT_TRUE(IsError(Client->Process(changed)));
}

TEST_F(AppServerTest, WrongPasswordsAndCertificatesAreRefused)
{
    // A wrong password for "nobody" and an empty one for an unknown user get the same message. An
    // empty certificate login gets code 4. None of them sets a session.
    EXPECT_EQ(ParseError(Client->Login("nobody", "guess")).Message, "Неверное имя пользователя или пароль");
    EXPECT_EQ(ParseError(Client->Login("ivanov", "")).Message, "Неверное имя пользователя или пароль");
    EXPECT_EQ(ParseError(Client->Process(MakeTask("SESSIONPROVIDER", "crtlogin", {{"LOGIN", ""}}))).Code, 4);
    EXPECT_EQ(Client->SessionId, 0);
}

class AppServerUsersTest : public AppServerTest {
    // SetUp passes these arguments to the server of every test in this fixture.
    QStringList ExtraArguments() override
    {
        // "пароль" in the Windows clients' code page (windows-1251), digested.
        return {QStringLiteral("--user"), QStringLiteral("ivanov:ver3:749789E4982B0C563F6729AAC100A614")};
    }
};

TEST_F(AppServerUsersTest, ANamedUserHoldsOneSessionAndTheCheckAnnouncesIt)
{
    const std::string first = Client->Login("ivanov", "пароль");
    ASSERT_FALSE(IsError(first)) << first;
    EXPECT_EQ(AttrOf(first, "USER_NAME"), "ivanov");
    const qint64 firstSession = Client->SessionId;
    AppServerClient other(Server->Port());
    // A second client asks about the same user in capitals; the check ignores case.
    const std::string check = other.Process(MakeTask("SESSIONPROVIDER", "check_sessions_count", {{"LOGIN", "IVANOV"}}));
    EXPECT_EQ(AttrOf(check, "session_already_exists"), "1");
    EXPECT_EQ(AttrOf(check, "can_overwrite_session"), "1");
    // The second login is allowed and gets a new id. The next requests show that the first
    // client's session has been closed.
    ASSERT_FALSE(IsError(other.Login("Ivanov", "пароль")));
    EXPECT_NE(other.SessionId, firstSession);
    // The new login closed the old session.
    EXPECT_EQ(ParseError(Client->Process(MakeTask("CLIENTUPDATE", "get_resource_description"))).Code, 2);
    EXPECT_FALSE(IsError(other.Process(MakeTask("CLIENTUPDATE", "get_resource_description"))));
}

class AppServerOptionsTest : public AppServerTest {
    QStringList ExtraArguments() override
    {
        // Each option reaches the reply of get_resource_description as an attribute. The ini file
        // is given by path.
        return {QStringLiteral("--update-kind"), QStringLiteral("1"), QStringLiteral("--share-folder"),
            QStringLiteral("/srv/share/client"), QStringLiteral("--pathes-list"), QStringLiteral("/a;/b"),
            QStringLiteral("--update-server-ini"), Folder.FilePath(QStringLiteral("updater.ini"))};
    }
};

TEST_F(AppServerOptionsTest, ResourceDescriptionCarriesTheListAndTheOptions)
{
    Client->LoginNobody();
    const std::string reply = Client->Process(MakeTask("CLIENTUPDATE", "get_resource_description"));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(reply.c_str())) << reply;
    const pugi::xml_node root = doc.document_element();
    EXPECT_EQ(std::string(root.attribute("client_update_type_default").value()), "1");
    EXPECT_EQ(std::string(root.attribute("client_share_folder").value()), "/srv/share/client");
    EXPECT_EQ(std::string(root.attribute("client_pathes_list").value()), "/a;/b");
    // The reply carries the ini file's content, not its path, both as an attribute and inside the
    // XML of client_updater_params.
    EXPECT_EQ(std::string(root.attribute("update_server_ini").value()), "[SERVER]\nURL=http://update.example/\n");
    pugi::xml_document params;
    ASSERT_TRUE(params.load_string(root.child("client_updater_params").text().get()));
    EXPECT_EQ(std::string(params.document_element().child("ini").text().get()), "[SERVER]\nURL=http://update.example/\n");
    pugi::xml_document list;
    ASSERT_TRUE(list.load_string(root.attribute("client_resource_description").value()));
    EXPECT_EQ(std::string(list.document_element().attribute("CAPTION").value()), "Список ресурсов");
    // The default resource list marks two resources as required.
    EXPECT_EQ(list.select_nodes("//RESOURCE[@REQUIRED='1']").size(), 2u);
}

TEST_F(AppServerTest, AResourceListFileWithLineBreaksTravelsAsCharacterReferences)
{
    // The list file has CRLF line breaks. Inside an XML attribute, raw line breaks would turn into
    // spaces for the parser, so the reply must carry them as &#13;&#10;.
    const QString list = Folder.Write(QStringLiteral("list.xml"),
        "<RESOURCELIST CAPTION=\"R\">\r\n<resource>\r\n<RESOURCE NAME=\"ALL\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"*.txt\"/></ITEM></RESOURCE>\r\n</resource>\r\n</RESOURCELIST>");
    AppServerProcess server(Folder.Path(), {QStringLiteral("--resources"), list});
    AppServerClient client(server.Port());
    client.LoginNobody();
    const std::string reply = client.Process(MakeTask("CLIENTUPDATE", "get_resource_description"));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(reply.c_str()));
    const std::string text = doc.document_element().attribute("client_resource_description").value();
    EXPECT_NE(text.find("\"R\">&#13;&#10;<resource>"), std::string::npos) << text;
    const std::string compared = client.Process(MakeTask("CLIENTUPDATE", "compare_files", {}, "<FILE/><RESOURCE><RESOURCE NAME=\"ALL\"/></RESOURCE>"));
    // Among the folder's files, the mask *.txt matches only notes.txt, so this resource list
    // publishes that single file.
    EXPECT_EQ(Instructions(compared), (std::vector<Instruction> {{"copy", "notes.txt", std::to_string(Crc("not published"))}}));
}

TEST_F(AppServerTest, CompareFilesCopiesWhatDiffersAndDeletesWhatTheServerLacks)
{
    Client->LoginNobody();
    // The client's list is matched to the server's files ignoring case. MainController.exe has the
    // same size but another CRC, so it is copied. same.bpl matches by CRC, so it gets nothing.
    // gone.bpl and killcache.bat are missing on the server, so they are deleted. notes.txt gets no
    // instruction.
    const std::string files =
        "<FILE NAME=\"MainController.exe\" SIZE=\"15\" TIME=\"2020-01-01T10:00:00.000\" CRC=\"1\"/>" // same size, other CRC
        "<FILE NAME=\"same.bpl\" SIZE=\"4\" TIME=\"2001-01-01T00:00:02.000\" CRC=\"" + std::to_string(Crc("same")) + "\"/>"
        "<FILE NAME=\"gone.bpl\" SIZE=\"3\" TIME=\"2020-01-01\" CRC=\"9\"/>"
        "<FILE NAME=\"notes.txt\" SIZE=\"3\" TIME=\"2020-01-01\" CRC=\"9\"/>" // no requested mask covers it
        "<FILE NAME=\"killcache.bat\" SIZE=\"3\" TIME=\"2020-01-01\" CRC=\"9\"/>";
    // Copies come before deletes, each group in name order ignoring case: "big.bpl" before
    // "MAINCONTROLLER.EXE".
    const std::string reply = CompareFiles(files, "<RESOURCE NAME=\"CLIENT\"/><RESOURCE NAME=\"UPDATER\"/>");
    EXPECT_EQ(Instructions(reply), (std::vector<Instruction> {
                                       {"copy", "big.bpl", std::to_string(Crc(Big))},
                                       {"copy", "MAINCONTROLLER.EXE", std::to_string(Crc("client program\n"))},
                                       {"delete", "gone.bpl", ""},
                                       {"delete", "killcache.bat", ""},
                                   }));
    // Each file to copy says how long it is, so that the client asks for no chunk past its end.
    EXPECT_EQ(SizesOf(reply), (std::map<std::string, std::string> {{"big.bpl", "250001"}, {"MAINCONTROLLER.EXE", "15"}}));
    // An unknown resource gets code 3. A client file name that climbs out with ".." gets code 2.
    EXPECT_EQ(ParseError(CompareFiles("", "<RESOURCE NAME=\"NOSUCH\"/>")).Code, 3);
    EXPECT_EQ(ParseError(CompareFiles("<FILE NAME=\"..\\up.bpl\" SIZE=\"1\" CRC=\"1\"/>", "<RESOURCE NAME=\"CLIENT\"/>")).Code, 2);
}

TEST_F(AppServerTest, GetFileServesChunksThatRebuildTheFile)
{
    Client->LoginNobody();
    QByteArray rebuilt;
    int chunks = 0;
    std::string finished = "False";
    while (finished != "True") {
        // The name has a leading backslash and other letter case, and the server still finds
        // big.bpl. Each offset is the number of bytes rebuilt so far.
        const std::string reply = GetFile("\\BIG.BPL", rebuilt.size());
        ASSERT_FALSE(IsError(reply)) << reply;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(reply.c_str())) << reply.substr(0, 300);
        const pugi::xml_node root = doc.document_element();
        const QByteArray bytes = QByteArray::fromBase64(root.child("FILE").text().get());
        EXPECT_EQ(root.attribute("part_size").as_llong(), bytes.size());
        EXPECT_LE(bytes.size(), 100000);
        // 23 characters, the length of a time such as "2020-01-01T10:00:00.000".
        EXPECT_EQ(std::string(root.attribute("time").value()).size(), 23u);
        rebuilt += bytes;
        finished = root.attribute("finished").value();
        // Stops a server that never says "True" from looping the test for ever.
        ASSERT_LT(++chunks, 10);
    }
    // 250001 bytes in chunks of at most 100000 take 100000 + 100000 + 50001, which is three
    // chunks.
    EXPECT_EQ(chunks, 3);
    EXPECT_EQ(rebuilt, Big);
    // Past the end: no bytes, finished.
    const std::string past = GetFile("big.bpl", 300000);
    EXPECT_EQ(AttrOf(past, "part_size"), "0");
    EXPECT_EQ(AttrOf(past, "finished"), "True");
}

// Requests a client sends ahead on one connection, all in one packet: each is answered in
// turn, exactly as it is alone, and the connection serves on.
TEST_F(AppServerTest, RequestsSentAheadAreAnsweredInTurn)
{
    Client->LoginNobody();
    const auto request = [&](const std::string& AName, qint64 AOffset) {
        return RawFormRequest("job_process", Client->SessionId,
            {{"task", MakeTask("CLIENTUPDATE", "get_file",
                          {{"file_name", AName}, {"max_size", "100000"}, {"offset", std::to_string(AOffset)}})}});
    };
    // The same three chunks asked one by one give the expected bodies. Their sizes differ: the
    // last 50001 bytes, the whole four-byte file, then a full chunk. A mixed-up order would
    // therefore show.
    const std::vector<std::string> alone = {GetFile("big.bpl", 200000), GetFile("same.bpl", 0), GetFile("big.bpl", 0)};
    // All three requests go out in one write, and RawExchange reads until three bodies have come.
    const std::string got = RawExchange(Server->Port(),
        request("big.bpl", 200000) + request("same.bpl", 0) + request("big.bpl", 0),
        [](const std::string& AGot) { return HttpBodies(AGot).size() == 3; });
    std::vector<std::string> heads;
    EXPECT_EQ(HttpBodies(got, &heads), alone);
    for (const std::string& head : heads)
        EXPECT_EQ(head.find("Connection: close"), std::string::npos) << head;
}

class AppServerKeepAliveTest : public AppServerTest {
    QStringList ExtraArguments() override { return {QStringLiteral("--keep-alive"), QStringLiteral("2")}; }
};

// A kept-alive reply announces the idle time the server keeps to: a client that trusted a
// longer one would send its next request on a connection the server has closed meanwhile.
TEST_F(AppServerKeepAliveTest, RepliesAnnounceTheIdleTimeTheServerKeeps)
{
    Client->LoginNobody();
    bool open = false;
    const std::string got = RawExchange(Server->Port(),
        RawFormRequest("job_process", Client->SessionId, {{"task", MakeTask("CLIENTUPDATE", "get_resource_description")}}),
        HasWholeReply, std::chrono::seconds(10), &open);
    std::vector<std::string> heads;
    ASSERT_EQ(HttpBodies(got, &heads).size(), 1u) << got;
    // The announced timeout of 2 is the value given with --keep-alive.
    EXPECT_NE(heads[0].find("\r\nKeep-Alive: timeout=2,"), std::string::npos) << heads[0];
    EXPECT_TRUE(open);
}

// A chunk's reply, byte for byte, where a file ends: an empty file, a chunk of one, two or
// three bytes at the end, a file a byte past the encoder's steps, and a read past the end.
TEST_F(AppServerTest, ChunkRepliesAtAFilesEndAreExact)
{
    struct Case {
        const char* Name;
        int Size;
        qint64 Offset;
        qint64 MaxSize;
        int PartSize;
        bool Finished;
    };
    // one.bpl at offset 100000 leaves 1 byte, two.bpl 2 and three.bpl at 99999 leaves 3. steps.bpl
    // is 12288 + 1 bytes, where 12288 = 3 × 4096, a whole number of base64's three-byte groups.
    // cut.bpl stops at 12288 and is not finished. past.bpl asks at 11 of 10 bytes.
    const Case cases[] = {
        {"empty.bpl", 0, 0, 100000, 0, true},
        {"one.bpl", 100001, 100000, 100000, 1, true},
        {"two.bpl", 100002, 100000, 100000, 2, true},
        {"three.bpl", 100002, 99999, 100000, 3, true},
        {"steps.bpl", 12289, 0, 100000, 12289, true},
        {"cut.bpl", 12289, 0, 12288, 12288, false},
        {"past.bpl", 10, 11, 100000, 0, true},
    };
    // Each file a time of its own, the same second for some: each reply carries its own file's.
    long long step = 5;
    for (const Case& c : cases) {
        const QString path = Folder.Write(QString::fromLatin1(c.Name), RandomBytes(c.Size, quint32(c.Size) + 7));
        // utimensat takes access time first, then modification time. step runs 5, 7, 9, …, 17, so
        // the seconds added (step / 3) are 1, 2, 3, 3, 4, 5, 5. two.bpl and three.bpl share a
        // second, as do cut.bpl and past.bpl. Their nanoseconds (step × 37000000 mod 10^9, e.g.
        // 333000000 and 407000000) differ.
        const timespec times[2] = {{1798700000, 0}, {1798700000 + step / 3, long(step * 37000000 % 1000000000)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        step += 2;
    }
    Client->LoginNobody();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = Folder.Path() + u'/' + QString::fromLatin1(c.Name);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The same size and seed rebuild the file's bytes. mid keeps only those inside the buffer,
        // so past.bpl gives none.
        const QByteArray part = RandomBytes(c.Size, quint32(c.Size) + 7).mid(c.Offset, c.PartSize);
        // The whole reply is compared as text, with the time written by FileTimeText from the
        // file's own modification time.
        const std::string expected = "<CLIENTUPDATE part_size=\"" + std::to_string(c.PartSize) + "\" finished=\""
            + (c.Finished ? "True" : "False") + "\" time=\"" + FileTimeText(st.st_mtim).toStdString() + "\"><FILE>"
            + part.toBase64().toStdString() + "</FILE></CLIENTUPDATE>";
        EXPECT_EQ(GetFile(c.Name, c.Offset, c.MaxSize), expected);
    }
}

struct RefusedName {
    const char* Name;
    int Code;
};

class AppServerPathTest : public AppServerTest, public testing::WithParamInterface<RefusedName> {};

TEST_P(AppServerPathTest, NamesOutsideThePublishedFilesGetAnErrorNeverAFile)
{
    // escape.bpl points outside the root; inside.bpl points to a file inside it.
    QFile::link(QStringLiteral("/etc/passwd"), Folder.FilePath(QStringLiteral("escape.bpl")));
    QFile::link(Folder.FilePath(QStringLiteral("same.bpl")), Folder.FilePath(QStringLiteral("inside.bpl")));
    Client->LoginNobody();
    const std::string reply = GetFile(GetParam().Name, 0);
    EXPECT_EQ(reply.find("<FILE>"), std::string::npos) << reply;
    EXPECT_EQ(ParseError(reply).Code, GetParam().Code) << reply;
}

// Code 2 covers a climb out, absolute, UNC and drive-letter names, a link leaving the root and a
// file no mask publishes. Code 3 covers a missing name and a folder. Names are built from the
// index because the parameters hold backslashes and colons.
INSTANTIATE_TEST_SUITE_P(Table, AppServerPathTest,
    testing::Values(RefusedName {"..\\etc\\passwd", 2}, RefusedName {"/etc/passwd", 2}, RefusedName {"\\\\host\\share\\a.bpl", 2},
        RefusedName {"C:\\a.bpl", 2}, RefusedName {"escape.bpl", 2}, RefusedName {"notes.txt", 2},
        RefusedName {"missing.bpl", 3}, RefusedName {"old.bpl", 3}),
    [](const testing::TestParamInfo<RefusedName>& AInfo) { return "Name" + std::to_string(AInfo.index); });

TEST_F(AppServerTest, ALinkInsideTheRootIsServedAndListedBrokenAndOutsideLinksAreNot)
{
    QFile::link(Folder.FilePath(QStringLiteral("same.bpl")), Folder.FilePath(QStringLiteral("inside.bpl")));
    QFile::link(QStringLiteral("/etc/hostname"), Folder.FilePath(QStringLiteral("escape.bpl")));
    // A link to a file that does not exist.
    QFile::link(Folder.FilePath(QStringLiteral("nowhere")), Folder.FilePath(QStringLiteral("a-dangling.bpl")));
    Client->LoginNobody();
    EXPECT_EQ(AttrOf(GetFile("inside.bpl", 0), "part_size"), "4");
    std::vector<std::string> names;
    for (const Instruction& instruction : Instructions(CompareFiles("", "<RESOURCE NAME=\"CLIENT\"/>")))
        names.push_back(instruction.Name);
    // Only the link inside the root is listed. The outside link, the dangling link and the folder
    // old.bpl are not. Order ignores case.
    EXPECT_EQ(names, (std::vector<std::string> {"big.bpl", "inside.bpl", "MAINCONTROLLER.EXE", "same.bpl"}));
}

TEST_F(AppServerTest, LongRepliesCompressWhenAskedButFileChunksNever)
{
    Client->LoginNobody();
    std::string files;
    // Three hundred stale names produce as many deletes and push the reply past the 8192 bytes
    // asserted below.
    for (int i = 0; i < 300; ++i)
        files += "<FILE NAME=\"stale" + std::to_string(i) + ".bpl\" SIZE=\"1\" CRC=\"1\"/>";
    const std::string plain = CompareFiles(files, "<RESOURCE NAME=\"CLIENT\"/>");
    ASSERT_GT(plain.size(), 8192u);
    const std::string zipped = CompareFiles(files, "<RESOURCE NAME=\"CLIENT\"/>", true);
    // A compressed reply starts with the "gzipv2" marker, and DecompressIfMarked must give back
    // exactly the plain reply.
    ASSERT_EQ(zipped.rfind("gzipv2", 0), 0u);
    QByteArray unpacked = QByteArray::fromStdString(zipped);
    DecompressIfMarked(unpacked);
    EXPECT_EQ(unpacked.toStdString(), plain);
    const std::string chunk = Client->Process(MakeTask("CLIENTUPDATE", "get_file",
        {{"file_name", "big.bpl"}, {"max_size", "100000"}, {"offset", "0"}}, {}, true));
    // The chunk reply comes as plain XML even though compression was asked for.
    EXPECT_EQ(chunk.rfind("<CLIENTUPDATE", 0), 0u);
}

TEST_F(AppServerTest, BinaryBodiesPlainAndCompressedCarryTheSessionInHeaders)
{
    Client->LoginNobody();
    std::string files;
    // Three hundred copies of an unchanged file produce no instructions but make the task longer
    // than 8192 bytes, so CompressIfLarge packs it.
    for (int i = 0; i < 300; ++i)
        files += "<FILE NAME=\"same.bpl\" SIZE=\"4\" CRC=\"" + std::to_string(Crc("same")) + "\"/>";
    const std::string task = MakeTask("CLIENTUPDATE", "compare_files", {}, "<FILE>" + files + "</FILE><RESOURCE><RESOURCE NAME=\"CLIENT\"/></RESOURCE>");
    ASSERT_GT(task.size(), 8192u);
    const httplib::Result plain = Client->Binary(task);
    ASSERT_TRUE(plain);
    QByteArray packed = QByteArray::fromStdString(task);
    CompressIfLarge(packed);
    ASSERT_TRUE(IsCompressed(packed));
    const httplib::Result zipped = Client->Binary(packed.toStdString());
    ASSERT_TRUE(zipped);
    // The two instructions copy big.bpl and MAINCONTROLLER.EXE; the repeated same.bpl adds none.
    EXPECT_EQ(Instructions(plain->body).size(), 2u) << plain->body.substr(0, 300);
    EXPECT_EQ(zipped->body, plain->body);
    // A broken compressed body is a clear error, and the server goes on serving.
    const httplib::Result broken = Client->Binary("gzipv2 broken");
    ASSERT_TRUE(broken);
    EXPECT_NE(ParseError(broken->body).Message.find("Не удалось распаковать запрос"), std::string::npos);
    // After the broken body, the same task still gets the same reply.
    EXPECT_EQ(Client->Binary(task)->body, plain->body);
}

struct BadRequest {
    const char* Method;
    const char* Field;
    const char* Value;
    const char* MessageStart;
};

class AppServerBadRequestTest : public AppServerTest, public testing::WithParamInterface<BadRequest> {};

TEST_P(AppServerBadRequestTest, GetsAClearErrorAndTheServerKeepsServing)
{
    TAttrs fields;
    // An empty Field sends a form without any field, which is how the missing "task" case is made.
    if (*GetParam().Field)
        fields.push_back({GetParam().Field, GetParam().Value});
    const ErrorReply error = ParseError(Client->Form(GetParam().Method, fields));
    // Only the start of the message is compared, since the server may add details after it.
    EXPECT_EQ(error.Message.rfind(GetParam().MessageStart, 0), 0u) << error.Message;
    EXPECT_EQ(AttrOf(Client->Process(MakeTask("SESSIONPROVIDER", "check_sessions_count", {{"LOGIN", "nobody"}})),
                  "session_already_exists"), "0");
}

// Several cases share a method, so the index keeps the test names apart.
INSTANTIATE_TEST_SUITE_P(Table, AppServerBadRequestTest,
    testing::Values(BadRequest {"job_explode", "", "", "Неизвестная операция \"job_explode\""},
        BadRequest {"job_process", "", "", "В запросе \"job_process\" нет поля \"task\""},
        BadRequest {"job_process", "task", "<CLIENTUPDATE action=", "Запрос не является XML"},
        BadRequest {"job_process", "task", "", "Запрос не является XML"},
        BadRequest {"job_get_status", "job_id", "seven", "Неверный номер задания"},
        BadRequest {"job_fetch", "job_id", "99", "Задание 99 не найдено"},
        BadRequest {"get_metadata", "provider_name", "Accounts", "Метаданные поставщика \"Accounts\" недоступны"}),
    [](const testing::TestParamInfo<BadRequest>& AInfo) {
        return std::string(AInfo.param.Method) + "_" + std::to_string(AInfo.index);
    });

TEST_F(AppServerTest, UnknownObjectsAndActionsAreNamed)
{
    Client->LoginNobody();
    // The error names the unknown object, or the unknown action together with its object.
    EXPECT_EQ(ParseError(Client->Process(MakeTask("REPORTBUILDER", "build"))).Message, "Неизвестный объект сервера \"REPORTBUILDER\"");
    EXPECT_EQ(ParseError(Client->Process(MakeTask("CLIENTUPDATE", "format_disk"))).Message,
        "Неизвестное действие \"format_disk\" объекта CLIENTUPDATE");
}

TEST_F(AppServerTest, StartedJobsArePolledFetchedAndCancelledByTheirSessionOnly)
{
    Client->LoginNobody();
    const std::string started = Client->Form("job_start", {{"task", MakeTask("CLIENTUPDATE", "get_resource_description")}});
    const std::string id = AttrOf(started, "job_id");
    ASSERT_FALSE(id.empty()) << started;
    AppServerClient stranger(Server->Port());
    stranger.LoginNobody();
    // To another session the job looks missing (code 3), and its cancel reports ok="0".
    EXPECT_EQ(ParseError(stranger.Form("job_get_status", {{"job_id", id}})).Code, 3);
    EXPECT_EQ(AttrOf(stranger.Form("job_cancel", {{"job_id", id}}), "ok"), "0");
    const std::string status = Client->Form("job_get_status", {{"job_id", id}});
    // Completion equal to the work amount shows the job has already finished when polled.
    EXPECT_EQ(AttrOf(status, "global_completion_status"), AttrOf(status, "global_work_amount")) << status;
    EXPECT_EQ(AttrOf(status, "global_task_name"), "CLIENTUPDATE/get_resource_description");
    const std::string result = Client->Form("job_fetch", {{"job_id", id}});
    EXPECT_FALSE(AttrOf(result, "client_resource_description").empty()) << result.substr(0, 200);
    // A fetched result is removed, so a second fetch finds no job (code 3), and a cancel after it
    // reports ok="0".
    EXPECT_EQ(ParseError(Client->Form("job_fetch", {{"job_id", id}})).Code, 3); // fetched once
    EXPECT_EQ(AttrOf(Client->Form("job_cancel", {{"job_id", id}}), "ok"), "0");
}

TEST_F(AppServerTest, MultiRequestReportsEachPartAndStopsAtTheFirstFailure)
{
    Client->LoginNobody();
    // A multi-request of three parts. The second names a path that climbs out, so the third must
    // never run.
    const std::string task = MakeTask("TASK", "", {},
        "<CLIENTUPDATE action=\"get_file\" file_name=\"same.bpl\" max_size=\"10\" offset=\"0\"/>"
        "<CLIENTUPDATE action=\"get_file\" file_name=\"..\\x\" max_size=\"10\" offset=\"0\"/>"
        "<CLIENTUPDATE action=\"get_resource_description\"/>");
    const std::string reply = Client->Process(task);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(reply.c_str())) << reply;
    std::vector<std::string> completed;
    for (pugi::xml_node child : doc.document_element().children())
        completed.push_back(child.attribute("completed") ? child.attribute("completed").value() : "-");
    // Each part that ran carries completed; the part after the failure has no attribute ("-").
    EXPECT_EQ(completed, (std::vector<std::string> {"true", "false", "-"}));
    const pugi::xml_node first = doc.document_element().first_child();
    // max_size 10 exceeds the four-byte file, so the first part carries it whole.
    EXPECT_EQ(QByteArray::fromBase64(first.child("FILE").text().get()), QByteArray("same"));
    // The error XML holds CDATA of its own, so it travels as several CDATA sections.
    std::string errStr;
    // Joins the text of each CDATA section under errStr to rebuild the error XML.
    for (pugi::xml_node section : first.next_sibling().child("errStr").children())
        errStr += section.value();
    pugi::xml_document error;
    ASSERT_TRUE(error.load_string(errStr.c_str())) << errStr;
    EXPECT_EQ(error.document_element().attribute("code").as_int(), 2);
}

} // namespace
