#include "engine/DownloadSink.h"

#include "engine/BackgroundSha256.h"
#include "common/FileUtils.h"
#include "common/Log.h"
#include "common/ReleaseManifest.h"
#include "files/UpdaterTransaction.h"
#include "platform/Exceptions.h"
#include "platform/FileDescriptor.h"
#include "platform/FileHelpers.h"
#include "platform/FileOps.h"

#include <QFileInfo>

#include <cerrno>

namespace {

constexpr qint64 WriteBackStep = 8 << 20;

} // namespace

TDownloadSink::TDownloadSink(int AFd, QString APath, QString AName, qint64 AOffset, quint32 ACrc, qint64 AMaxSize,
                             TBackgroundSha256* AHash)
    : FFd(AFd), FPath(std::move(APath)), FName(std::move(AName)), FSize(AOffset), FCrc(ACrc), FMaxSize(AMaxSize), FHash(AHash), FWriteBackFrom(AOffset)
{
}

void TDownloadSink::Append(const char* AData, qint64 ASize)
{
    Write(AData, ASize);
    if (FHash)
        FHash->Update(AData, static_cast<size_t>(ASize));
}

void TDownloadSink::Append(QByteArray&& AData)
{
    Write(AData.constData(), AData.size());
    if (FHash)
        FHash->Feed(std::move(AData));
}

void TDownloadSink::Write(const char* AData, qint64 ASize)
{
    if (ASize > FMaxSize - FSize)
        Discard(EFBIG, QStringLiteral("Файл %1 больше допустимого размера (%2 байт)").arg(FName).arg(FMaxSize));
    if (!WriteAll(FFd, AData, static_cast<size_t>(ASize))) {
        const int error = errno;
        const QString system = QStringLiteral("Cannot write %1: %2").arg(FPath, SysErrorMessage(error));
        if (!IsDiskFull(error))
            Discard(error, system);
        WriteLog(system);
        Discard(error, DiskFullMessage(QFileInfo(FPath).path()));
    }
    FCrc = UpdateCRC32(FCrc, AData, static_cast<size_t>(ASize));
    FSize += ASize;
    // The flush before the swap would otherwise write the whole download at the end, with
    // nothing left to overlap it; started in large pieces while the next chunks are on the way,
    // it costs little and a small file never starts one of its own.
    if (FSize - FWriteBackFrom >= WriteBackStep) {
        FileOps::StartWriteBack(FFd, FWriteBackFrom, FSize - FWriteBackFrom);
        FWriteBackFrom = FSize;
    }
}

void TDownloadSink::Discard(int AError, const QString& AMessage)
{
    try {
        TUpdaterTransaction::ForceDeleteFile(FPath);
    } catch (const Exception&) {
        // The failure that brought us here is the one to report.
    }
    throw EOSError(AError, AMessage);
}
