// Runs one share update from the command line: the program folder is brought in step with the
// share for the given masks (default: every file of the root and of its sub-folders), through
// the same engine and transaction the updater uses. For benchmarks and manual checks.
//
//   share_update <share folder> <program folder> [mask...]
//   share_update --recover <program folder>
//
// With --recover it only settles the journal an interrupted update left in the program folder,
// as the updater does at start, and exits 0 when no journal is left. A journal whose owner
// still holds the folder's lock (an update running now) is left alone: exit 1.

#include "common/AppGlobals.h"
#include "common/ENError.h"
#include "engine/UpdateFromShare.h"
#include "files/UpdaterTransaction.h"
#include "params/UpdaterParams.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

QString ResourceList(const QStringList& AMasks)
{
    QString items;
    for (const QString& mask : AMasks)
        items += QStringLiteral("<ITEM PATH=\"%1\"/>").arg(mask.toHtmlEscaped());
    return QStringLiteral("<RESOURCELIST CAPTION=\"share_update\"><RESOURCE>"
                          "<RESOURCE NAME=\"FILES\" CAPTION=\"files\" REQUIRED=\"1\"><ITEM>%1</ITEM></RESOURCE>"
                          "</RESOURCE></RESOURCELIST>")
        .arg(items);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: share_update <share folder> <program folder> [mask...]\n"
                             "       share_update --recover <program folder>\n");
        return 2;
    }
    if (arguments[0] == QLatin1String("--recover"))
        return TUpdaterTransaction::RecoverFolder(arguments[1]) ? 0 : 1;
    QStringList masks = arguments.mid(2);
    if (masks.isEmpty())
        masks = {QStringLiteral("*"), QStringLiteral("*\\*")};
    ShowProgressWindow = false;
    try {
        UpdaterParams = std::make_unique<TUpdaterParams>();
        UpdaterParams->ResData = ResourceList(masks);
        TUpdateFromShare engine(arguments[0], false, arguments[1]);
        engine.Update(engine.GetResourceNames());
    } catch (const Exception& E) {
        std::fprintf(stderr, "%s: %s\n", E.ClassName().toLocal8Bit().constData(),
                     E.Message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
