/*
 * Takes the program folder's lock once per process and keeps it in a function-local static until
 * it is released. When another process holds the lock, a progress window waits up to MaxSteps
 * tries spaced WaitStepMs apart, and returns false early on a termination request. A lock that is
 * still busy, a foreign object standing at the lock file's name, or any other failure raises a
 * logged ENError carrying a message for the user.
 */
#include "launch/ProgramFolderLock.h"

#include "launch/RunOutcome.h"

#include "common/ENError.h"
#include "common/Log.h"
#include "common/ProgressWindow.h"
#include "files/UpdaterTransaction.h"
#include "launch/Instance.h"
#include "platform/FolderLock.h"

#include <QThread>

#include <memory>

#include <pwd.h>
#include <sys/stat.h>

namespace {

const QString WaitingText = QStringLiteral("Ожидание завершения другого обновления");
// Long enough for another user's whole update of a large folder; the wait still ends.
const int MaxSteps = 600;
// Not const, so tests can shorten the wait; by default 600 steps of 1000 ms give about ten minutes
// of sleeping.
int WaitStepMs = 1000;

std::unique_ptr<TFolderLock>& Held()
{
    // Built on the first call and lives until ReleaseProgramFolderLock or the end of the process.
    static std::unique_ptr<TFolderLock> lock;
    return lock;
}

[[noreturn]] void RaiseLogged(const QString& AMessage)
{
    ENError E(AMessage, -1);
    LogException(E);
    throw E;
}

QString OwnerName(uid_t AOwner)
{
    const struct passwd* entry = ::getpwuid(AOwner);
    // A user ID with no password entry is shown as its number.
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(AOwner);
}

// What the administrator reads when something no updater can lock stands at the lock file's
// name: what it is, whose, and what to do.
QString BlockerMessage(const TFolderLock& ALock)
{
    const TFolderLock::TBlocker& blocker = ALock.Blocker();
    QString what;
    if (S_ISREG(blocker.Mode))
        what = QStringLiteral("файл с правами %1, который другие пользователи не могут открыть")
                   .arg(blocker.Mode & 07777, 4, 8, QLatin1Char('0'));
    else if (S_ISDIR(blocker.Mode))
        what = QStringLiteral("папка");
    else if (S_ISLNK(blocker.Mode))
        what = QStringLiteral("символическая ссылка");
    else if (S_ISFIFO(blocker.Mode))
        what = QStringLiteral("именованный канал");
    else
        what = QStringLiteral("специальный файл");
    return QStringLiteral("Не удалось заблокировать папку программы: на месте файла блокировки %1 находится %2 "
                          "(владелец: %3). Удалите его, когда папку никто не обновляет, и запустите программу снова.")
        .arg(ALock.FilePath(), what, OwnerName(blocker.Owner));
}

} // namespace

void SetFolderLockWaitStepMsForTesting(int AMs)
{
    WaitStepMs = AMs;
}

bool AcquireProgramFolderLock(const QString& AFolder)
{
    // A lock already held is reused, so a second call never opens a second lock on the same file.
    if (Held() && Held()->IsHeld())
        return true;
    auto lock = std::make_unique<TFolderLock>(AFolder, TUpdaterTransaction::LockFileName());
    TFolderLock::TState state = lock->TryAcquire();
    if (state == TFolderLock::TState::Busy) {
        WriteLog(QStringLiteral("Another updater is working in %1, waiting for its end").arg(AFolder));
        std::unique_ptr<IProgressWindow> window = CreateProgressWindow();
        window->SetCaption(QStringLiteral("Обновление файлов программы"));
        window->SetStatusText(WaitingText);
        window->SetMax(MaxSteps);
        window->Show();
        while (state == TFolderLock::TState::Busy && window->Position() < MaxSteps) {
            // Advancing the window also lets the end of the session be heard.
            window->SetStatus(WaitingText);
            // A session that is ending returns false without raising, and no message box is shown.
            if (TerminateRequested())
                return false;
            QThread::msleep(WaitStepMs);
            state = lock->TryAcquire();
        }
    }
    if (state == TFolderLock::TState::Busy) {
        // The outcome is recorded before raising, so whoever handles the error can tell a busy
        // folder from other failures.
        SetRunOutcome(TRunOutcome::Busy);
        RaiseLogged(TUpdaterTransaction::BusyMessage(AFolder));
    }
    // A failure caused by something standing at the lock file's name gets the message that names
    // that object; any other failure gets the generic message with the lock's error text.
    if (state == TFolderLock::TState::Failed && lock->Blocker().Present)
        RaiseLogged(BlockerMessage(*lock));
    if (state == TFolderLock::TState::Failed)
        RaiseLogged(TUpdaterTransaction::LockFailedMessage(AFolder, lock->ErrorText()));
    // Only a lock that was actually taken is kept, and it replaces any earlier lock that was no
    // longer held.
    Held() = std::move(lock);
    return true;
}

void ReleaseProgramFolderLock()
{
    Held().reset();
}
