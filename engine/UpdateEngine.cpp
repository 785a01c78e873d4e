/*
 * Holds the operations the update engines share. The constructor fixes the program folder as one
 * path with exactly one trailing separator and reads the resource list and the required resource
 * names from UpdaterParams. ProgramFile builds its TTargetPaths over that folder on first use and
 * keeps it until ForgetProgramFiles. RenameToDeleted writes the journal line before it moves a
 * file, so an interrupted move can be undone. Failures go through RaiseLogged, which logs the
 * message before raising it.
 */
#include "engine/UpdateEngine.h"

#include "common/AppGlobals.h"
#include "common/BusyCursor.h"
#include "common/ENError.h"
#include "common/FileUtils.h"
#include "common/Log.h"
#include "common/PathList.h"
#include "common/StringUtils.h"
#include "files/FilesList.h"
#include "files/TargetPaths.h"
#include "files/UpdaterTransaction.h"
#include "files/VersionPlace.h"
#include "files/VersionFiles.h"
#include "params/UpdaterParams.h"
#include "platform/CurrentProcess.h"
#include "platform/Exceptions.h"
#include "platform/FileHelpers.h"
#include "platform/FileOps.h"
#include "platform/ProcessArguments.h"
#include "platform/SpawnProcess.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// Collapses runs of separators to one, keeping a leading pair. For example, "//srv//a///b" keeps
// "//", and the rest "srv//a///b" becomes "srv/a/b". The loop is needed because one pass turns
// "///" into "//".
QString CollapseSeparators(const QString& APath)
{
    // A leading pair names a network path and stays.
    qsizetype keep = APath.startsWith(QLatin1String("//")) ? 2 : 0;
    QString rest = APath.mid(keep);
    while (rest.contains(QLatin1String("//")))
        rest.replace(QLatin1String("//"), QLatin1String("/"));
    return APath.left(keep) + rest;
}

} // namespace

TUpdateEngine::TUpdateEngine()
    : TUpdateEngine(GetExePath())
{
}

// Appending "/" before collapsing gives exactly one trailing separator whether AExePath had one or
// not: "C:/app" and "C:/app/" both become "C:/app/".
TUpdateEngine::TUpdateEngine(const QString& AExePath)
    : FExePath(CollapseSeparators(AExePath + u'/'))
{
    UpdaterParams->GetResData(FResData);
    FResNames = TUpdaterParams::GetResNames(FResData);
}

QString TUpdateEngine::GetExePath()
{
    return ProgramFolder() + u'/';
}

TUpdateEngine::~TUpdateEngine() = default;

QString TUpdateEngine::ProgramFile(const QString& AKey, const QString& AName)
{
    // The one place a key becomes a path of the program folder: a key that would leave it
    // raises there.
    if (!FTargets)
        FTargets = std::make_unique<TTargetPaths>(FExePath.chopped(1));
    return FTargets->Resolve(AKey, AName.isEmpty() ? AKey : AName);
}

void TUpdateEngine::ForgetProgramFiles()
{
    FTargets.reset();
}

void TUpdateEngine::RaiseOnCaseTwins(const TFilesList& AList, const QString& AFolder)
{
    QString first;
    QString second;
    if (AList.FindCaseTwins(first, second))
        RaiseLogged(TTargetPaths::CaseTwinsMessage(AFolder, first, second));
}

bool TUpdateEngine::KeepsClientProgram(const QString& AKey)
{
    if (AKey.compare(ClientExeName, Qt::CaseInsensitive) != 0)
        return false;
    WriteLog(QStringLiteral("Not deleted, the client's own program: ") + AKey);
    return true;
}

void TUpdateEngine::StopWhenTerminating()
{
    if (TerminationSignals::Requested())
        throw EAbort(QStringLiteral("Update stopped: termination requested"));
}

void TUpdateEngine::BeginTransaction() const
{
    TUpdaterTransaction::GlobalInitInstance(ExeFolder());
}

QString TUpdateEngine::ExeFolder() const
{
    // Removes every trailing separator but stops at one character, so a root "/" stays non-empty.
    QString result = FExePath;
    while (result.size() > 1 && result.endsWith(u'/'))
        result.chop(1);
    return result;
}

void TUpdateEngine::RaiseLogged(const QString& AMessage)
{
    WriteLog(AMessage);
    throw ENError(AMessage, -1);
}

QStringList TUpdateEngine::GetResourceMasks(const QStringList& AResNames) const
{
    return ResourceMasks(FResData, AResNames);
}

QStringList TUpdateEngine::ResourceMasks(const IXMLNode& AResData, const QStringList& AResNames)
{
    QStringList result;
    IXMLNode container = XMLPr::GetChild(AResData, QStringLiteral("RESOURCE"));
    // Only RESOURCE children with a NAME listed in AResNames (ignoring case) contribute. Items
    // with no PATH or an empty one are skipped, and a repeated PATH keeps its first spelling.
    for (const IXMLNode& resource : XMLPr::ChildElements(container)) {
        if (resource.NodeName() != QLatin1String("RESOURCE"))
            continue;
        QString name;
        if (!XMLPr::TryGetAttrStr(resource, QStringLiteral("NAME"), name))
            continue;
        if (!AResNames.contains(name, Qt::CaseInsensitive))
            continue;
        IXMLNode items = XMLPr::GetChild(resource, QStringLiteral("ITEM"));
        for (const IXMLNode& item : XMLPr::ChildElements(items)) {
            QString path;
            XMLPr::TryGetAttrStr(item, QStringLiteral("PATH"), path);
            if (!path.isEmpty() && !result.contains(path, Qt::CaseInsensitive))
                result.append(path);
        }
    }
    return result;
}

void TUpdateEngine::RenameToDeleted(const QString& AFileName)
{
    // A file that is not there has nothing to move aside, and this is not a failure.
    if (!FileExists(AFileName))
        return;
    QString deleted = VersionFiles::OldVersionOf(AFileName);
    // Whatever an earlier run left there, a link that leads nowhere included; a folder with
    // content stops the update with a message that names it.
    VersionPlace::Clear(deleted);
    QString message = QStringLiteral("Не удалось обновить файл: ") + CollapseSeparators(AFileName);
    try {
        TUpdaterTransaction::GlobalBeginChange(deleted, actDelete);
    } catch (const Exception& E) {
        // Without its journal line the move could not be undone after a crash: it is not made.
        LogException(E);
        RaiseLogged(message);
    }
    // Every failed attempt, including the last, waits attempt × 500 ms and then pumps events so
    // the interface keeps responding. After three failures the message is raised with the journal
    // line already begun.
    bool moved = false;
    for (int attempt = 1; attempt <= 3 && !moved; ++attempt) {
        moved = FileOps::RenameNoReplace(AFileName, deleted);
        if (!moved) {
            QThread::msleep(static_cast<unsigned long>(attempt) * 500);
            for (int i = 0; i < 101; ++i)
                QCoreApplication::processEvents();
        }
    }
    if (!moved)
        RaiseLogged(message);
    // The change is recorded as done only after the rename succeeded.
    TUpdaterTransaction::GlobalAddChange(deleted, actDelete);
}

QString TUpdateEngine::LookupPath(const QString& Pathes, bool RaiseException)
{
    TBusyCursor busy;
    const QStringList entries = SplitPathList(Pathes);
    for (const QString& entry : entries) {
        QString trimmed = TrimBlanks(entry);
        if (trimmed.isEmpty())
            continue;
        // Existence is tested on the normalised path, but the entry is returned as written, only
        // trimmed.
        if (DirectoryExists(NormalizePath(trimmed)))
            return trimmed;
    }
    QString message = QStringLiteral("Ни один путь из списка ") + Pathes + QStringLiteral(" не доступен. ");
    WriteLog(message);
    // The message is logged in both cases; without RaiseException the caller gets an empty string.
    if (RaiseException)
        throw ENError(message, -1);
    return QString();
}

QStringList TUpdateEngine::UpdaterArguments(const QStringList& ASwitches, qint64 AProcessId, bool AInteractive,
                                            const QString& AEngineParams)
{
    QStringList result = ASwitches;
    result.append(QStringLiteral("/ROOTPROCESS:") + QString::number(AProcessId));
    if (!AInteractive)
        result.append(QStringLiteral("/UPDATEMODE"));
    if (!AEngineParams.isEmpty())
        result.append(AEngineParams);
    return result;
}

qint64 TUpdateEngine::StartUpdater(bool AInteractive, const QString& AEngineParams)
{
    // Drops the program's own name. UpdaterArguments then puts the remaining switches first, then
    // "/ROOTPROCESS:" with this process's number, and the engine parameters as one argument when
    // there are any.
    QStringList switches = ProcessArguments().mid(1);
    return SpawnProcess(GetExePath() + QStringLiteral("updater.exe"),
                        UpdaterArguments(switches, CurrentProcessId(), AInteractive, AEngineParams));
}
