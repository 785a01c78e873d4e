#include "engine/SignedRelease.h"

#include "common/AppGlobals.h"
#include "common/FileMask.h"
#include "common/Log.h"
#include "common/MemIniFile.h"
#include "common/ReleaseKeyChain.h"
#include "common/ReleaseRecord.h"
#include "common/XMLPr.h"
#include "engine/ReleaseRefused.h"
#include "engine/UpdateEngine.h"
#include "files/FilesList.h"
#include "files/UpdaterTransaction.h"
#include "files/VersionFiles.h"
#include "platform/Exceptions.h"
#include "platform/FileDescriptor.h"
#include "platform/FileHelpers.h"
#include "platform/RegularFile.h"
#include "platform/SettingsStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimeZone>

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString IniName = QStringLiteral("Qeb2Clnt.ini");
const QString KeyName = QStringLiteral("UpdateSigningKey");

// What happened, then whom to ask: the user cannot mend a release, the administrator can.
QString Refusal(const QString& AReason)
{
    return QStringLiteral("Обновление отклонено: ") + AReason + QStringLiteral(". Обратитесь к администратору.");
}

// A refusal in the user's words, told apart for the exit status.
[[noreturn]] void RaiseRefused(const QString& AMessage)
{
    WriteLog(AMessage);
    throw EReleaseRefused(AMessage);
}

[[noreturn]] void RaiseRefusal(const QString& AReason)
{
    RaiseRefused(Refusal(AReason));
}

// A server's name as the message and the log show it: its control characters as "%XX", so a
// name cannot forge a line of the log or hide what follows it.
QString Shown(const QString& AName)
{
    QString text;
    for (const QChar c : AName) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            text += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            text += c;
    }
    return text;
}

QString ShownTime(const QDateTime& ATime)
{
    return ATime.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

// The releases applied, one value per program folder.
QString HistoryKey()
{
    return TSettingsTree::NormalizePath(RegPath + QStringLiteral("\\Updater\\Releases"));
}

QString FolderName(const QString& AFolder)
{
    const QString canonical = QFileInfo(AFolder).canonicalFilePath();
    return canonical.isEmpty() ? AFolder : canonical;
}

// The file's first ALimit + 1 bytes (one past the limit tells a file that is too large, which
// the parser then refuses); empty when it is missing or cannot be read. False when something
// other than a regular file stands in its place.
bool ReadBounded(const QString& APath, qsizetype ALimit, QByteArray& AText, bool AFollowLinks = true)
{
    AText.clear();
    int error = 0;
    TFileDescriptor fd(RegularFile::OpenForReading(APath, error, AFollowLinks));
    if (fd.Get() < 0)
        return error != RegularFile::NotRegular;
    QFile file;
    if (file.open(fd.Get(), QIODevice::ReadOnly))
        AText = file.read(ALimit + 1);
    return true;
}

QString RecordPath(const QString& AFolder)
{
    return AFolder + u'/' + VersionFiles::ReleaseRecordName;
}

// The folder's record; none when there is none, or when it cannot be trusted: only a regular
// file of the folder's owner (or the system's) that nobody else may write speaks for the
// folder, as another user could plant anything else.
std::optional<TReleaseRecord> ReadRecord(const QString& AFolder)
{
    const QString path = RecordPath(AFolder);
    const auto ignored = [&](const QString& AWhy) {
        WriteLog(QStringLiteral("Release record %1 ignored: %2").arg(path, AWhy));
        return std::nullopt;
    };
    // The checks and the read are of one open file: nothing can be swapped in between.
    int error = 0;
    TFileDescriptor fd(RegularFile::OpenForReading(path, error, false));
    if (fd.Get() < 0 && error == ENOENT)
        return std::nullopt;
    if (fd.Get() < 0)
        return ignored(error == ELOOP ? RegularFile::ErrorText(RegularFile::NotRegular) : RegularFile::ErrorText(error));
    struct stat folder {};
    struct stat record {};
    if (::stat(QFile::encodeName(AFolder).constData(), &folder) != 0 || ::fstat(fd.Get(), &record) != 0)
        return ignored(QStringLiteral("the folder cannot be read"));
    if (record.st_uid != folder.st_uid && record.st_uid != 0)
        return ignored(QStringLiteral("not owned by the folder's owner"));
    if ((record.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return ignored(QStringLiteral("others may write it"));
    QFile file;
    const QByteArray text = file.open(fd.Get(), QIODevice::ReadOnly) ? file.read(TReleaseRecord::MaxSize + 1) : QByteArray();
    try {
        return TReleaseRecord::Parse(text);
    } catch (const Exception& E) {
        return ignored(E.Message());
    }
}

// The key the release must be signed by: the newest the chain leads to from the one the
// folder trusts. A chain that does not parse leaves the folder on its key.
QString SigningKey(const TReleaseCheckInput& AInput)
{
    if (AInput.KeyChain.isEmpty())
        return AInput.PublicKey;
    try {
        const QString newest = TReleaseKeyChain::Parse(AInput.KeyChain).Follow(AInput.PublicKey);
        if (newest != AInput.PublicKey)
            WriteLog(QStringLiteral("Key chain followed to the publisher's key %1").arg(newest));
        return newest;
    } catch (const Exception& E) {
        WriteLog(QStringLiteral("Key chain ignored: %1").arg(E.Message()));
        return AInput.PublicKey;
    }
}

QString CheckRelease(const TReleaseCheckInput& AInput, TReleaseManifest& AManifest, bool& AExpired, QString& AKey)
{
    AExpired = false;
    AKey = AInput.PublicKey;
    if (AInput.Manifest.isEmpty())
        return QStringLiteral("описание выпуска не найдено");
    AKey = SigningKey(AInput);
    try {
        if (!VerifyRelease(AInput.Manifest, AInput.Signature, AKey))
            return QStringLiteral("подпись описания выпуска не подтверждается ключом издателя");
    } catch (const Exception& E) {
        WriteLog(E.Message());
        return QStringLiteral("ключ издателя %1 в %2 не является открытым ключом Ed25519").arg(KeyName, IniName);
    }
    try {
        AManifest = TReleaseManifest::Parse(AInput.Manifest);
    } catch (const Exception& E) {
        WriteLog(E.Message());
        return QStringLiteral("описание выпуска повреждено");
    }
    const bool keyMovedOn = !AInput.LastAppliedKey.isEmpty() && AKey != AInput.LastAppliedKey;
    if (keyMovedOn)
        WriteLog(QStringLiteral("The publisher's key moved on: releases of the old key no longer bound this one's age"));
    if (AInput.LastApplied.isValid() && !keyMovedOn && AManifest.Time < AInput.LastApplied)
        return QStringLiteral("выпуск от %1 старше установленного ранее выпуска от %2")
            .arg(ShownTime(AManifest.Time), ShownTime(AInput.LastApplied));
    // A mirror that keeps serving an old release cannot hold the client on it for ever.
    const QDateTime now = AInput.Now.isValid() ? AInput.Now : QDateTime::currentDateTimeUtc();
    if (AManifest.Expires.isValid() && AManifest.Expires.addSecs(ReleaseClockSkewSeconds) < now) {
        AExpired = true;
        WriteLog(QStringLiteral("Signed release of %1 expired at %2 (clock skew allowed: %3 s), update refused")
                     .arg(ShownTime(AManifest.Time), ShownTime(AManifest.Expires))
                     .arg(ReleaseClockSkewSeconds));
        return QStringLiteral("Срок действия выпуска от %1 истёк %2: обновление не выполнено. "
                              "Сервер или папка обновления раздают устаревший выпуск; сообщите администратору.")
            .arg(ShownTime(AManifest.Time), ShownTime(AManifest.Expires));
    }

    QList<QStringList> masks;
    try {
        for (const QString& mask : TUpdateEngine::ResourceMasks(XMLPr::LoadRoot(AManifest.Resources), AInput.ResNames))
            masks.append(SplitFileMask(mask));
    } catch (const Exception& E) {
        WriteLog(E.Message());
        return QStringLiteral("список ресурсов в описании выпуска повреждён");
    }
    for (const TReleaseStep& step : AInput.Steps) {
        const TReleaseFile* file = AManifest.Find(step.Key);
        if (step.Copy) {
            if (!file)
                return QStringLiteral("файла %1 нет в описании выпуска").arg(Shown(step.Key));
            if (AInput.HashesAnnounced && step.Sha256Hex.trimmed().toLower().toLatin1() != file->Sha256.toHex())
                return QStringLiteral("SHA-256 файла %1 не совпадает с описанием выпуска").arg(Shown(step.Key));
            continue;
        }
        if (file)
            return QStringLiteral("файл %1 входит в выпуск, но его велено удалить").arg(Shown(step.Key));
        const bool covered = std::any_of(masks.cbegin(), masks.cend(),
            [&](const QStringList& AParts) { return KeyMatchesMask(step.Key, AParts); });
        if (!covered)
            return QStringLiteral("файл %1 не относится к ресурсам выпуска, но его велено удалить").arg(Shown(step.Key));
    }
    return QString();
}

} // namespace

QString CheckSignedRelease(const TReleaseCheckInput& AInput, TReleaseManifest& AManifest, QString* AKey)
{
    bool expired = false;
    QString key;
    const QString reason = CheckRelease(AInput, AManifest, expired, key);
    if (AKey)
        *AKey = key;
    return reason.isEmpty() || expired ? reason : Refusal(reason);
}

TReleaseGuard::TReleaseGuard(const QString& AProgramFolder)
    : FFolder(AProgramFolder)
{
    // The program folder's own file: never the connection settings a server handed out.
    const TMemIniFile ini(AProgramFolder + u'/' + IniName);
    FKeyNamed = ini.ValueExists(QStringLiteral("SERVER"), KeyName);
    FPublicKey = ini.ReadString(QStringLiteral("SERVER"), KeyName).trimmed();
}

QString TReleaseGuard::TrustedKey() const
{
    // The key the folder's updates followed last, else the administrator's.
    if (!FKeyNamed)
        return QString();
    const std::optional<TReleaseRecord> record = ReadRecord(FFolder);
    return record ? record->Key : FPublicKey;
}

QString TReleaseGuard::EmptyKeyMessage()
{
    return QStringLiteral("В %1 параметр %2 задан без ключа издателя: обновление не выполнено. "
                          "Впишите открытый ключ издателя в ту же строку или удалите параметр, если выпуски не подписываются.")
        .arg(IniName, KeyName);
}

void TReleaseGuard::RequireKey() const
{
    if (!FPublicKey.isEmpty())
        return;
    // An administrator's slip (an empty value, the key wrapped onto the next line) must not
    // turn the checks off without a word.
    WriteLog(QStringLiteral("%1 in %2 holds no key, update refused").arg(KeyName, FFolder + u'/' + IniName));
    TUpdateEngine::RaiseLogged(EmptyKeyMessage());
}

void TReleaseGuard::Check(const TServedFiles& AFiles, const QList<TReleaseStep>& ASteps, const QStringList& AResNames,
    bool AHashesAnnounced)
{
    RequireKey();
    TReleaseCheckInput input;
    input.Manifest = AFiles.Manifest;
    input.Signature = AFiles.Signature;
    input.KeyChain = AFiles.KeyChain;
    input.PublicKey = TrustedKey();
    if (const std::optional<TReleaseRecord> record = ReadRecord(FFolder))
        input.LastAppliedKey = record->Key;
    input.Steps = ASteps;
    input.ResNames = AResNames;
    input.LastApplied = LastApplied(FFolder);
    input.HashesAnnounced = AHashesAnnounced;
    const QString message = CheckSignedRelease(input, FManifest, &FSigningKey);
    if (!message.isEmpty())
        RaiseRefused(message);
    FMasks = TUpdateEngine::ResourceMasks(XMLPr::LoadRoot(FManifest.Resources), AResNames);
    FChecked = true;
    // Not yet "verified": the folder itself is held against the release before the commit.
    WriteLog(QStringLiteral("Signed release of %1: signature and instructions checked").arg(ShownTime(FManifest.Time)));
}

QByteArray TReleaseGuard::ExpectedSha256(const QString& AKey) const
{
    if (!FChecked)
        return QByteArray();
    const TReleaseFile* file = FManifest.Find(AKey);
    return file ? file->Sha256 : QByteArray();
}

qint64 TReleaseGuard::ExpectedSize(const QString& AKey) const
{
    if (!FChecked)
        return -1;
    const TReleaseFile* file = FManifest.Find(AKey);
    return file ? file->Size : -1;
}

void TReleaseGuard::RaiseContentMismatch(const QString& AName)
{
    RaiseRefusal(QStringLiteral("содержимое файла %1 не совпадает с описанием выпуска").arg(Shown(AName)));
}

void TReleaseGuard::RaiseTooLarge(const QString& AName, qint64 ASignedSize)
{
    RaiseRefusal(QStringLiteral("файл %1 больше, чем в описании выпуска (%2 байт)").arg(Shown(AName)).arg(ASignedSize));
}

void TReleaseGuard::VerifyFolder(const QStringList& APlaced) const
{
    if (!FChecked)
        return;
    QSet<QString> placed;
    for (const QString& key : APlaced)
        placed.insert(key.toCaseFolded());
    // The folder as the commit leaves it: the files this update did not touch stand under their
    // names, the prepared ones under names the listing skips.
    TFilesList list;
    list.BuildFileList(FMasks, FFolder);
    QSet<QString> present = placed;
    qsizetype read = 0;
    for (int i = 0; i < list.Count(); ++i) {
        const QString& key = list.Key(i);
        if (placed.contains(key.toCaseFolded()))
            continue;
        present.insert(key.toCaseFolded());
        const TReleaseFile* file = FManifest.Find(key);
        if (!file)
            RaiseRefusal(QStringLiteral("файл %1 остаётся в папке программы, но его нет в описании выпуска").arg(Shown(key)));
        qint64 size = list.GetData(i)->Size();
        bool same = size == file->Size;
        if (same) {
            same = TSha256::OfFile(TFilesList::KeyToPath(FFolder, key), &size) == file->Sha256 && size == file->Size;
            ++read;
        }
        if (!same)
            RaiseRefusal(QStringLiteral("файл %1 в папке программы не совпадает с описанием выпуска").arg(Shown(key)));
    }
    QList<QStringList> masks;
    for (const QString& mask : FMasks)
        masks.append(SplitFileMask(mask));
    for (const TReleaseFile& file : FManifest.Files) {
        const bool covered = std::any_of(masks.cbegin(), masks.cend(),
            [&](const QStringList& AParts) { return KeyMatchesMask(file.Key, AParts); });
        if (covered && !present.contains(file.Key.toCaseFolded()))
            RaiseRefusal(QStringLiteral("файла %1 из описания выпуска нет в папке программы").arg(Shown(file.Key)));
    }
    WriteLog(QStringLiteral("Signed release of %1 verified: the program folder holds it (%2 files, %3 read again)")
                 .arg(ShownTime(FManifest.Time))
                 .arg(present.size())
                 .arg(read));
}

void TReleaseGuard::PrepareRecord() const
{
    if (!FChecked)
        return;
    const QString path = RecordPath(FFolder);
    const QByteArray text = TReleaseRecord{FManifest.Time, FSigningKey}.Serialize();
    TUpdateEngine::RenameToDeleted(path);
    const QString prepared = VersionFiles::NewVersionOf(path);
    if (PathExists(prepared))
        TUpdaterTransaction::ForceDeleteFile(prepared);
    const QByteArray name = QFile::encodeName(prepared);
    TFileDescriptor fd(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // Every user of the folder reads it; the creator's umask does not decide that.
    if (fd.Get() < 0 || ::fchmod(fd.Get(), 0644) != 0 || !WriteAll(fd.Get(), text.constData(), size_t(text.size()))
        || fd.Close() != 0) {
        const int error = errno;
        ::unlink(name.constData());
        throw EOSError(error, QStringLiteral("Cannot write %1: %2").arg(prepared, SysErrorMessage(error)));
    }
    TUpdaterTransaction::GlobalAddChange(prepared, actCopy);
}

void TReleaseGuard::Remember() const
{
    if (!FChecked)
        return;
    const QString text = FManifest.Time.toUTC().toString(Qt::ISODate);
    // The folder is new already: a store that cannot be written costs the check of the next
    // release's age, which the log tells, not the update.
    try {
        TSettingsStore store(TSettingsStore::HiveFileName(TSettingsHive::shCurrentUser));
        store.Update([&](TSettingsTree& ATree) {
            ATree.SetValue(HistoryKey(), TSettingsValue::String(FolderName(FFolder), text));
            return true;
        });
    } catch (const Exception& E) {
        LogException(E);
    }
}

QDateTime TReleaseGuard::LastApplied(const QString& AProgramFolder)
{
    const TSettingsTree tree = TSettingsStore(TSettingsStore::HiveFileName(TSettingsHive::shCurrentUser)).Read();
    const TSettingsValue* value = tree.FindValue(HistoryKey(), FolderName(AProgramFolder));
    const QDateTime mine = value ? QDateTime::fromString(value->Text, Qt::ISODate) : QDateTime();
    const std::optional<TReleaseRecord> record = ReadRecord(AProgramFolder);
    const QDateTime folder = record ? record->Time : QDateTime();
    if (!mine.isValid())
        return folder;
    return folder.isValid() && mine < folder ? folder : mine;
}

void ReadReleaseFiles(const QString& AFolder, TServedFiles& AFiles)
{
    AFiles = TServedFiles();
    if (!ReadBounded(AFolder + u'/' + Release::ManifestName, Release::MaxManifestSize, AFiles.Manifest))
        RaiseRefusal(QStringLiteral("описание выпуска %1 не является обычным файлом").arg(Release::ManifestName));
    if (AFiles.Manifest.isEmpty())
        return;
    QByteArray text;
    ReadBounded(AFolder + u'/' + Release::SignatureName, Release::MaxSignatureSize, text);
    if (text.size() <= Release::MaxSignatureSize)
        AFiles.Signature = QByteArray::fromBase64(text.trimmed());
    ReadBounded(AFolder + u'/' + Release::KeyChainName, Release::MaxKeyChainSize, AFiles.KeyChain);
}

void ReadServedRelease(const IXMLDOMElement& AReply, TServedFiles& AFiles)
{
    AFiles = TServedFiles();
    const pugi::xml_node element = AReply.Raw().child("RELEASE");
    if (!element)
        return;
    QByteArray text;
    for (pugi::xml_node piece = element.first_child(); piece; piece = piece.next_sibling()) {
        if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
            text += piece.value();
        if (text.size() > Release::MaxManifestSize / 3 * 4 + 4096)
            return;
    }
    const auto manifest = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    const auto signature = QByteArray::fromBase64Encoding(QByteArray(element.attribute("signature").value()).trimmed(),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!manifest || !signature)
        return;
    AFiles.Manifest = manifest.decoded;
    AFiles.Signature = signature.decoded;
    // A chain that is no Base64 is no chain: the folder stays on its key.
    const QByteArray keys(element.attribute("keys").value());
    if (keys.size() <= Release::MaxKeyChainSize / 3 * 4 + 4) {
        const auto chain = QByteArray::fromBase64Encoding(keys.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        if (chain)
            AFiles.KeyChain = chain.decoded;
    }
}
