#include "transport/servintf/SettingsCertificateProvider.h"

#include "platform/SettingsStore.h"
#include "transport/servintf/RemoteService.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace ServIntfImpl {

namespace {

const QString Key = QStringLiteral("Software\\ServIntf\\SSL");

// The user's own value, else the shared one; empty when neither is there or the store is
// unreadable (the provider answers texts, never errors: SSL then fails with its own reason).
QString Value(const char16_t* AUserName, const QString& AName)
{
    try {
        const TSettingsTree tree = TSettingsStore(TSettingsStore::HiveFileName(TSettingsHive::shCurrentUser)).Read();
        const QString user = AUserName ? QString::fromUtf16(AUserName) : QString();
        // A user name cannot reach another key through "\".
        if (!user.isEmpty() && !user.contains(QLatin1Char('\\'))) {
            if (const TSettingsValue* value = tree.FindValue(Key + QStringLiteral("\\Users\\") + user, AName))
                return value->Text;
        }
        if (const TSettingsValue* value = tree.FindValue(Key, AName))
            return value->Text;
    } catch (...) {
    }
    return QString();
}

char16_t* Answer(const QString& AText)
{
    try {
        return TaskString(AText);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

char16_t* TSettingsCertificateProvider::GetCertificateFile(const char16_t* AUserName)
{
    return Answer(Value(AUserName, QStringLiteral("CertificateFile")));
}

char16_t* TSettingsCertificateProvider::GetKeyFile(const char16_t* AUserName)
{
    return Answer(Value(AUserName, QStringLiteral("KeyFile")));
}

char16_t* TSettingsCertificateProvider::GetKeyPassword(const char16_t* AUserName)
{
    const QString file = Value(AUserName, QStringLiteral("KeyPasswordFile"));
    struct stat info {};
    if (file.isEmpty() || ::stat(QFile::encodeName(file).constData(), &info) != 0 || (info.st_mode & 077) != 0
        || info.st_uid != ::getuid())
        return Answer(QString());
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return Answer(QString());
    return Answer(QString::fromUtf8(in.readLine()).trimmed());
}

char16_t* TSettingsCertificateProvider::GetTrustedAuthorities()
{
    return Answer(Value(nullptr, QStringLiteral("TrustedAuthorities")));
}

} // namespace ServIntfImpl
