#include "platform/TerminationSignals.h"

#include <QCoreApplication>

#include <atomic>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

const int Signals[] = {SIGTERM, SIGHUP};

// Written by the handler, so it must be a plain value readable without synchronisation.
volatile sig_atomic_t WriteEnd = -1;

// Lock-free, so it may be stored from the handler and read by any thread.
std::atomic<bool> TerminationRequested {false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct State {
    int Pipe[2] = {-1, -1};
    struct sigaction Previous[2] {};
    std::unique_ptr<QSocketNotifier> Notifier;
    std::function<void(int)> OnSignal;
};

State* Current = nullptr;

extern "C" void OnTerminationSignal(int ASignal)
{
    int savedErrno = errno;
    TerminationRequested.store(true, std::memory_order_relaxed);
    unsigned char byte = static_cast<unsigned char>(ASignal);
    if (WriteEnd >= 0) {
        // A full pipe already holds enough wake-ups; losing this byte loses nothing.
        ssize_t ignored = ::write(WriteEnd, &byte, 1);
        (void)ignored;
    }
    errno = savedErrno;
}

void DrainPipe()
{
    unsigned char buffer[64];
    ssize_t count;
    while (Current && (count = ::read(Current->Pipe[0], buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            // The callback may uninstall; stop delivering then.
            if (!Current)
                return;
            std::function<void(int)> callback = Current->OnSignal;
            if (callback)
                callback(buffer[i]);
        }
    }
}

void ClosePipe(State& AState)
{
    for (int& fd : AState.Pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

namespace TerminationSignals {

bool Install(std::function<void(int)> AOnSignal)
{
    Uninstall();
    // Without an application object nothing would ever read the pipe: a signal would be
    // swallowed instead of ending the process as its default action does.
    if (!QCoreApplication::instance())
        return false;
    auto state = std::make_unique<State>();
    if (pipe2(state->Pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    state->OnSignal = std::move(AOnSignal);
    WriteEnd = state->Pipe[1];

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(Signals); ++i) {
        if (sigaction(Signals[i], &action, &state->Previous[i]) != 0) {
            for (size_t j = 0; j < i; ++j)
                sigaction(Signals[j], &state->Previous[j], nullptr);
            WriteEnd = -1;
            ClosePipe(*state);
            return false;
        }
    }
    state->Notifier = std::make_unique<QSocketNotifier>(state->Pipe[0], QSocketNotifier::Read);
    QObject::connect(state->Notifier.get(), &QSocketNotifier::activated, [] { DrainPipe(); });
    Current = state.release();
    return true;
}

void Uninstall()
{
    if (!Current)
        return;
    for (size_t i = 0; i < std::size(Signals); ++i)
        sigaction(Signals[i], &Current->Previous[i], nullptr);
    WriteEnd = -1;
    State* state = Current;
    Current = nullptr;
    // The notifier may be the one calling us; let Qt delete it once it returns.
    state->Notifier->setEnabled(false);
    state->Notifier.release()->deleteLater();
    ClosePipe(*state);
    delete state;
}

bool IsInstalled()
{
    return Current != nullptr;
}

bool Requested()
{
    return TerminationRequested.load(std::memory_order_relaxed);
}

void RequestForTesting()
{
    TerminationRequested.store(true, std::memory_order_relaxed);
}

void ClearRequestForTesting()
{
    TerminationRequested.store(false, std::memory_order_relaxed);
}

} // namespace TerminationSignals
