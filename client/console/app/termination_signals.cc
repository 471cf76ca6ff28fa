/*
 * Turns end signals into a Qt signal through a non-blocking pipe: the handler writes one byte, the
 * event loop sees the read end become readable, and the notifier's slot emits terminationRequested
 * outside signal context.
 */
#include "client/console/app/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "client/console/core/end_signals.h"

namespace zavu {

namespace {

int pipeFds[2] = {-1, -1};

void OnSignal(int) {
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char sink[16];
        // Reads until the pipe is empty, since leftover bytes would fire the notifier again;
        // signals arriving close together may therefore give one emission.
        while (::read(pipeFds[0], sink, sizeof sink) > 0) {
        }
        emit terminationRequested();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kEndSignals) sigaction(sig, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    for (int sig : kEndSignals) signal(sig, SIG_DFL);
}

}  // namespace zavu
