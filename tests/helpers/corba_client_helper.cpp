// A CORBA client in a process of its own (the process ORB takes its SSL configuration once):
//   corba_client_helper INI USER LOGIN
// connects through the CORBA transport with the settings of INI for a password login of USER
// and sends one "check_sessions_count" for LOGIN. Prints "reply: <text>", or
// "error <code in hex>: <message>" and exits with 3.

#include "common/Md5.h"
#include "common/MemIniFile.h"
#include "common/QvComObj.h"
#include "platform/ComErrors.h"
#include "transport/CorbaIntf.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fputs("usage: corba_client_helper INI USER LOGIN\n", stderr);
        return 2;
    }
    try {
        RegisterLibraryClasses(QStringLiteral(SERVINTF_DLL));
        TMemIniFile ini(args[1]);
        TCorbaIntf corba(&ini);
        corba.Connect(args[2], false);
        const QString login = args[3];
        const QString code = TrustCode(QStringLiteral("SESSIONPROVIDER"), [&](const QString& AName) {
            return AName == QLatin1String("action") ? QStringLiteral("check_sessions_count")
                 : AName == QLatin1String("LOGIN")  ? login
                                                    : QString();
        });
        const QString task = QStringLiteral("<SESSIONPROVIDER action=\"check_sessions_count\" LOGIN=\"%1\" "
                                            "TRUST_CODE=\"%2\" zip_result=\"0\"/>")
                                 .arg(login, code);
        QString reply;
        corba.ProcessJob(task, false, reply);
        std::printf("reply: %s\n", reply.toUtf8().constData());
        corba.Disconnect();
        return 0;
    } catch (const EOleSysError& e) {
        std::printf("error %08X: %s\n", unsigned(e.ErrorCode()), e.Message().toUtf8().constData());
    } catch (const Exception& e) {
        std::printf("error %s: %s\n", e.ClassName().toUtf8().constData(), e.Message().toUtf8().constData());
    }
    return 3;
}
