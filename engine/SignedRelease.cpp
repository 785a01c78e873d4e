#include "engine/SignedRelease.h"

#include "common/AppGlobals.h"
#include "common/FileMask.h"
#include "common/Log.h"
#include "common/MemIniFile.h"
#include "common/XMLPr.h"
#include "engine/ReleaseRefused.h"
#include "engine/UpdateEngine.h"
#include "platform/Exceptions.h"
#include "platform/SettingsStore.h"

#include <QFile>
#include <QFileInfo>

#include <pugixml.hpp>

#include <algorithm>

namespace {

const QString IniName = QStringLiteral("Qeb2Clnt.ini");
const QString KeyName = QStringLiteral("UpdateSigningKey");

QString Refusal(const QString& AReason)
{
    return QStringLiteral("Обновление не подписано издателем: ") + AReason;
}

[[noreturn]] void RaiseRefusal(const QString& AReason)
{
    const QString message = Refusal(AReason);
    WriteLog(message);
    throw EReleaseRefused(message);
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

QByteArray ReadBounded(const QString& APath, qsizetype ALimit)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // One byte past the limit tells a file that is too large, which the parser then refuses.
    return file.read(ALimit + 1);
}

} // namespace

QString CheckSignedRelease(const TReleaseCheckInput& AInput, TReleaseManifest& AManifest)
{
    if (AInput.Manifest.isEmpty())
        return QStringLiteral("описание выпуска не найдено");
    try {
        if (!VerifyRelease(AInput.Manifest, AInput.Signature, AInput.PublicKey))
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
    if (AInput.LastApplied.isValid() && AManifest.Time < AInput.LastApplied)
        return QStringLiteral("выпуск от %1 старше установленного ранее выпуска от %2")
            .arg(ShownTime(AManifest.Time), ShownTime(AInput.LastApplied));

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

TReleaseGuard::TReleaseGuard(const QString& AProgramFolder)
    : FFolder(AProgramFolder)
{
    // The program folder's own file: never the connection settings a server handed out.
    const TMemIniFile ini(AProgramFolder + u'/' + IniName);
    FPublicKey = ini.ReadString(QStringLiteral("SERVER"), KeyName).trimmed();
}

void TReleaseGuard::Check(const QByteArray& AManifest, const QByteArray& ASignature,
    const QList<TReleaseStep>& ASteps, const QStringList& AResNames, bool AHashesAnnounced)
{
    TReleaseCheckInput input;
    input.Manifest = AManifest;
    input.Signature = ASignature;
    input.PublicKey = FPublicKey;
    input.Steps = ASteps;
    input.ResNames = AResNames;
    input.LastApplied = LastApplied(FFolder);
    input.HashesAnnounced = AHashesAnnounced;
    const QString reason = CheckSignedRelease(input, FManifest);
    if (!reason.isEmpty())
        RaiseRefusal(reason);
    FChecked = true;
    WriteLog(QStringLiteral("Signed release of %1 verified").arg(ShownTime(FManifest.Time)));
}

QByteArray TReleaseGuard::ExpectedSha256(const QString& AKey) const
{
    if (!FChecked)
        return QByteArray();
    const TReleaseFile* file = FManifest.Find(AKey);
    return file ? file->Sha256 : QByteArray();
}

void TReleaseGuard::RaiseContentMismatch(const QString& AName)
{
    RaiseRefusal(QStringLiteral("содержимое файла %1 не совпадает с описанием выпуска").arg(Shown(AName)));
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
    if (!value)
        return QDateTime();
    return QDateTime::fromString(value->Text, Qt::ISODate);
}

void ReadReleaseFiles(const QString& AFolder, QByteArray& AManifest, QByteArray& ASignature)
{
    AManifest = ReadBounded(AFolder + u'/' + Release::ManifestName, Release::MaxManifestSize);
    ASignature.clear();
    if (AManifest.isEmpty())
        return;
    const QByteArray text = ReadBounded(AFolder + u'/' + Release::SignatureName, Release::MaxSignatureSize);
    if (text.size() <= Release::MaxSignatureSize)
        ASignature = QByteArray::fromBase64(text.trimmed());
}

void ReadServedRelease(const IXMLDOMElement& AReply, QByteArray& AManifest, QByteArray& ASignature)
{
    AManifest.clear();
    ASignature.clear();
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
    AManifest = manifest.decoded;
    ASignature = signature.decoded;
}
