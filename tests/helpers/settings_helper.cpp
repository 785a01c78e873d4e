// A second process for the settings store tests. Arguments: mode, store file, then per mode:
//   write <prefix> <count>   once "<file>.go" exists, writes <prefix>0 .. <prefix><count-1>,
//                            one change at a time
//   hang  <name> <value>     writes one value but stops before the replace: says "written"
//                            and waits there until killed
// Says "ready" before starting and "done" at the end.

#include "platform/SettingsStore.h"

#include <QString>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

void Say(const char* ALine)
{
    std::printf("%s\n", ALine);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: settings_helper write|hang <file> <a> <b>\n");
        return 2;
    }
    TSettingsStore store(QString::fromLocal8Bit(argv[2]));
    const QString a = QString::fromLocal8Bit(argv[3]);
    const QString b = QString::fromLocal8Bit(argv[4]);
    if (std::strcmp(argv[1], "write") == 0) {
        Say("ready");
        // Both writers start together, so their changes interleave.
        const QByteArray go = QString(QString::fromLocal8Bit(argv[2]) + QStringLiteral(".go")).toLocal8Bit();
        while (access(go.constData(), F_OK) != 0)
            usleep(1000);
        const int count = b.toInt();
        for (int i = 0; i < count; ++i) {
            store.Update([&](TSettingsTree& ATree) {
                ATree.SetValue(QStringLiteral("Software\\Shared"), TSettingsValue::Integer(a + QString::number(i), i));
                return true;
            });
        }
        Say("done");
        return 0;
    }
    if (std::strcmp(argv[1], "hang") == 0) {
        TSettingsStore::SetBeforeReplaceHookForTesting([] {
            Say("written");
            for (;;)
                pause();
        });
        store.Update([&](TSettingsTree& ATree) {
            ATree.SetValue(QStringLiteral("Software\\Shared"), TSettingsValue::String(a, b));
            return true;
        });
        Say("done");
        return 0;
    }
    return 2;
}
