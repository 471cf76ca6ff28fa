// The server side of bench/mount_bench.sh: a real request server on a free
// loopback port with one student ("bench", "student", password "benchpw").
// Prints "port N", "own DIR" and "public DIR", then serves until SIGINT or
// SIGTERM; its folders are removed when it ends.
#include <csignal>
#include <cstdio>

#include "tests/support/server_fixture.h"

int main() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    zavu::test::TestServerOptions options;
    options.withStore = true;
    zavu::test::TestServer server(options);
    server.AddStudent("bench", "student", "benchpw");
    std::printf("port %u\nown %s\npublic %s\n", server.port(),
                server.LocalStudentFolder("bench", "student").c_str(), server.publicPath().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    return 0;
}
