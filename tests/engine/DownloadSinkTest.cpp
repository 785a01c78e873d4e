// What the user reads when a download's bytes cannot be kept: Russian words naming the folder
// (a full disk) or the file as the server named it (a file past the bound), never the internal
// ".~new" path or the system's English; the log keeps the system's text. Either way the
// partial file is gone.

#include "engine/DownloadSink.h"

#include "common/FileUtils.h"
#include "platform/Exceptions.h"

#include "support/LogFixture.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct TSinkFailure {
    const char* Name;
    // Where the bytes go: "/dev/full" (every write fails as on a full disk), else the file.
    bool FullDisk;
    qint64 MaxSize;
    // "%1" the folder of the file.
    const char* Message;
    const char* Logged;
};

void PrintTo(const TSinkFailure& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class DownloadSinkFailures : public LogFixture, public testing::WithParamInterface<TSinkFailure> {};

TEST_P(DownloadSinkFailures, TellTheUserInWordsAndRemoveThePartialFile)
{
    const TSinkFailure& c = GetParam();
    TempFolder folder;
    const QString prepared = folder.Write("forms/core.bpl.~new", "");
    const int fd = ::open(c.FullDisk ? "/dev/full" : QFile::encodeName(prepared).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TDownloadSink sink(fd, prepared, QStringLiteral("\\forms\\core.bpl"), 0, 0, c.MaxSize);
    try {
        sink.Append(QByteArray(4096, 'x'));
        FAIL() << "the bytes were taken";
    } catch (const EOSError& E) {
        EXPECT_EQ(E.Message(), QString::fromUtf8(c.Message).arg(folder.FilePath("forms")));
    }
    ::close(fd);
    EXPECT_FALSE(QFile::exists(prepared));
    EXPECT_TRUE(QString::fromUtf8(LogBytes()).contains(QString::fromUtf8(c.Logged))) << LogBytes().toStdString();
}

INSTANTIATE_TEST_SUITE_P(DownloadSink, DownloadSinkFailures,
    testing::Values(
        TSinkFailure{"FullDisk", true, 1 << 20,
            "Недостаточно места на диске для файлов папки %1. Освободите место на диске и запустите обновление ещё раз.",
            "No space left on device"},
        TSinkFailure{"PastTheSizeBound", false, 1000, "Файл \\forms\\core.bpl больше допустимого размера (1000 байт)", ""}),
    [](const testing::TestParamInfo<TSinkFailure>& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
