// Fifty clients downloading at once: every one receives its file intact, and the server's
// memory stays bounded by the chunks in flight, not by the files.

#include "AppServerClient.h"

#include "support/AppServerProcess.h"
#include "support/TempFolder.h"

#include <QFile>
#include <QRandomGenerator>

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Starts fifty threads, and each one logs in and pulls one of five random files in chunks of at
// most 100000. The test then checks every client's bytes and how far the server's reported peak
// memory rose over a baseline taken before any download.
TEST(AppServerLoad, FiftyConcurrentDownloadsEachGetTheirFileWithBoundedMemory)
{
    constexpr int Clients = 50;
    // The extra 17 bytes, plus one more per file index, give five files of different lengths. A
    // client that ends up with another file's bytes fails on length as well as on content.
    constexpr int FileSize = 3 * 1024 * 1024 + 17;
    TempFolder folder;
    std::vector<QByteArray> files;
    // A fixed seed makes the five file contents the same on every run, so a failure can be
    // repeated.
    QRandomGenerator random(5);
    for (int i = 0; i < 5; ++i) {
        QByteArray bytes(FileSize + i, Qt::Uninitialized);
        for (char& c : bytes)
            c = char(random.bounded(256));
        folder.Write(QStringLiteral("f%1.bpl").arg(i), bytes);
        files.push_back(bytes);
    }
    // The server starts only after all five files are written into the folder it serves.
    AppServerProcess server(folder.Path());
    {
        // The warm-up client lives in its own scope and is closed before the baseline is read. The
        // baseline therefore already includes the server's start-up and one login, and the later
        // growth measures the downloads alone.
        AppServerClient warmup(server.Port());
        warmup.LoginNobody();
    }
    const qint64 before = PeakMemoryKb(server.Pid());
    ASSERT_GT(before, 0);

    // These are atomics because all fifty threads bump them at once. Each thread writes only its
    // own slot c in failures, so that vector needs no lock.
    std::atomic<int> intact {0};
    std::atomic<int> retries {0};
    std::vector<std::string> failures(Clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < Clients; ++c) {
        // Everything is captured by reference except c, which is copied so each thread keeps its
        // own index after the loop moves on.
        threads.emplace_back([&, c] {
            try {
                std::unique_ptr<AppServerClient> client;
                // Login gets at most three attempts, and only errors whose message starts with "no
                // reply" are retried. Any other error, or a third failure, reaches the outer catch
                // and is recorded for this client.
                for (int attempt = 1; !client; ++attempt) {
                    try {
                        client = std::make_unique<AppServerClient>(server.Port());
                        client->LoginNobody();
                    } catch (const std::runtime_error& e) {
                        client.reset();
                        // rfind starting at position 0 can only match at 0, so this is a prefix
                        // test on the message.
                        if (attempt == 3 || std::string(e.what()).rfind("no reply", 0) != 0)
                            throw;
                        ++retries;
                    }
                }
                // With c % 5, clients 0, 5, 10 and so on all fetch f0, so each file is downloaded
                // by ten clients at once.
                const int index = c % 5;
                const std::string name = "f" + std::to_string(index) + ".bpl";
                QByteArray received;
                // The offset sent is the number of bytes received so far, so each request asks for
                // the next chunk. The loop stops when the reply's finished attribute is "True".
                for (bool finished = false; !finished;) {
                    const std::string task = MakeTask("CLIENTUPDATE", "get_file",
                        {{"file_name", name}, {"max_size", "100000"}, {"offset", std::to_string(received.size())}});
                    std::string reply;
                    // Fifty connections opened at once can overrun the listen queue of a loaded
                    // machine; a client that loses its connection asks again on a new one, as
                    // the updater's HTTP back-end does. The content must still arrive whole.
                    for (int attempt = 1;; ++attempt) {
                        try {
                            reply = client->Process(task);
                            break;
                        } catch (const std::runtime_error& e) {
                            if (attempt == 3 || std::string(e.what()).rfind("no reply", 0) != 0)
                                throw;
                            ++retries;
                            const qint64 session = client->SessionId;
                            // The replacement connection takes over the old session id instead of
                            // logging in again, so the download goes on under the same session.
                            client = std::make_unique<AppServerClient>(server.Port());
                            client->SessionId = session;
                        }
                    }
                    pugi::xml_document doc;
                    if (!doc.load_string(reply.c_str()))
                        throw std::runtime_error("not XML: " + reply.substr(0, 200));
                    // An absent FILE child yields empty text in pugixml, which decodes to nothing
                    // and leaves received unchanged.
                    received += QByteArray::fromBase64(doc.document_element().child("FILE").text().get());
                    finished = std::string(doc.document_element().attribute("finished").value()) == "True";
                }
                if (received == files[size_t(index)])
                    ++intact;
                else
                    failures[size_t(c)] = "client " + std::to_string(c) + ": content differs";
            } catch (const std::exception& e) {
                // Every exception is caught here and stored in this client's slot. An exception
                // escaping a std::thread function would call std::terminate and end the whole test
                // run.
                failures[size_t(c)] = "client " + std::to_string(c) + ": " + e.what();
            }
        });
    }
    // All threads are joined before failures and intact are read, so every slot is final.
    for (std::thread& thread : threads)
        thread.join();
    // There is one check per slot: empty slots pass, and each failing client is reported with its
    // own message.
    for (const std::string& failure : failures)
        EXPECT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(intact.load(), Clients);
    // 50 files of 3 MB held whole, with their Base64, would take more than 350 MB.
    const qint64 growth = PeakMemoryKb(server.Pid()) - before;
    // 120 * 1024 KB is a limit of 120 MB on the rise in peak memory.
    EXPECT_LT(growth, 120 * 1024) << "peak memory grew by " << growth << " KB";
    std::cerr << "server peak memory grew by " << growth / 1024 << " MB under " << Clients << " downloads ("
              << retries.load() << " requests asked again on a new connection)\n";
}

} // namespace
