#pragma once
// Keeps the program folder in step with a copy of the client in a shared folder: every file of
// the required resources that is new or differs (size, time) is copied, every local file of
// those resources that the share no longer has is removed, all under the update transaction.
// With the publisher's key, only a release the publisher signed is applied
// (engine/SignedRelease.h).
// Main thread only.

#include "common/FileProgress.h"
#include "common/ProgressWindow.h"
#include "engine/CopyQueue.h"
#include "engine/UpdateEngine.h"
#include "files/UpdaterTransaction.h"

#include <functional>
#include <memory>

class TUpdateFromShare : public TUpdateEngine {
public:
    using THandler = std::function<void(const QString& AKey, TActionUpdate AAction)>;

    TUpdateFromShare(const QString& AUpdatePath, bool AExShare);
    TUpdateFromShare(const QString& AUpdatePath, bool AExShare, const QString& AExePath);

    bool NeedUpdate() override;
    void Update(const QStringList& AResNames) override;
    QString GetEngineParams() override;

    // Compares the share with the program folder for the masks and calls the handler with
    // actCopy for each changed key, then with actDelete for each local key the share lacks.
    void CompareFolders(const QStringList& AMasks, const THandler& AHandler);
    void ProcessFile(const QString& AKey, TActionUpdate AAction);
    void MarkUpdateNeeded(const QString& AKey, TActionUpdate AAction);
    void CopyFileFromShare(const QString& AKey);

    const QString& UpdatePath() const { return FUpdatePath; }
    bool ExShare() const { return FExShare; }

private:
    [[noreturn]] void RaiseNoFiles() const;
    // A full disk names the program folder; any other failure the file.
    [[noreturn]] void RaiseCopyFailed(const QString& AKey, const Exception& E);
    bool ShareHasClientLibrary() const;
    // One step of the window's bar, its status line kept.
    void StepProgress();
    // While the caller waits for a copy: the bytes of the one it waits for, on the window.
    void ShowCopyProgress();

    QString FUpdatePath;
    bool FExShare;
    bool FIsUpdate = false;
    std::unique_ptr<IProgressWindow> FProgForm;
    std::unique_ptr<TFileProgress> FFileProgress;
    // The status a copy's step ends with: the last one a file's preparation set.
    QString FStepStatus;
    // During Update: the copies from the share, made while the next files are prepared.
    std::unique_ptr<TCopyQueue> FCopies;
    QString FMadeFolder;
};
