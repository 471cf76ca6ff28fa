// A class room under load: N simulated students (threads), each logging in
// from its own loopback address (127.0.x.y) and then running a mix of LIST,
// GET, PUT, MOVE and DELETE on its own folder through TZavuClient, against
// the server program (zavuserver-headless) with a store of N students.
// Each student keeps a model of its folder and checks every reply against
// it. Afterwards every student folder on the server's disk must equal its
// model exactly: no lost write, no file of another student. The server's
// resident memory is sampled every second.
//
//   load_test [--students N] [--seconds S] [--think-ms T]
//
// Prints commands/s, p50/p99/max latency, errors and the RSS samples; the
// exit status is 1 when an error, a lost or a foreign write was seen.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/net/zavu_client.h"
#include "common/wire/commands.h"
#include "common/wire/find_data.h"
#include "server/db/password_hash.h"
#include "server/db/zavu_disk_db.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Handed to posix_spawn, so the server program gets this program's environment.
extern char** environ;

namespace {

// The source address of this thread's connections: a student machine of
// its own. TZavuClient connects as it always does; this program's connect
// binds the socket to that address first, as a separate machine would be.
thread_local sockaddr_in tSource{};

}  // namespace

// Defined in the program itself, this is found ahead of the C library's connect, and dlsym with
// RTLD_NEXT then finds the real one. A thread that never set tSource has address family 0 there
// and connects unchanged.
extern "C" int connect(int fd, const sockaddr* addr, socklen_t length) {
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
    if (tSource.sin_family == AF_INET && addr->sa_family == AF_INET) {
        // The option puts off the choice of the local port from bind to connect, when the
        // destination is known too. Without it each bind would reserve a port at once, and many
        // short connections could use the range up. If the bind fails, the caller sees a failed
        // connect with bind's errno.
        int one = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&tSource), sizeof tSource) != 0) return -1;
    }
    return real(fd, addr, length);
}

namespace {

constexpr char kGroup[] = "load";
constexpr char kPassword[] = "750284";  // the initial password of new accounts

struct Options {
    int students = 200;
    int seconds = 60;
    int thinkMs = 0;
};

// Pads to three digits: 7 gives s007, while 1000 gives s1000.
std::string StudentName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%03d", i);
    return name;
}

std::string SourceAddress(int i) {
    return "127.0." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250);
}

// Gives -1 when the process is gone or has no VmRSS line, and that value then shows up among the
// printed samples.
long RssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The server program on a free port of 127.0.0.1.
class Server {
  public:
    // Returns only once the server has printed its port line, so clients may connect right after.
    // Any failure to start ends the whole program with status 2.
    Server(const fs::path& root, const fs::path& pub, const fs::path& db) {
        std::vector<std::string> args{ZAVU_HEADLESS_SERVER,
                                      "--root",
                                      root.string(),
                                      "--public",
                                      pub.string(),
                                      "--db",
                                      db.string(),
                                      "--pause-timetable",
                                      "--port",
                                      "0",
                                      "--bind",
                                      "0.0.0.0"};
        // The pointers lead into the strings of args, so args must stay unchanged until the spawn.
        // The closing null marks the end of the list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        // Close-on-exec keeps both pipe ends out of the server. The copy that dup2 makes as its
        // standard output doesn't carry the flag and stays open.
        if (::pipe2(out, O_CLOEXEC) != 0) std::exit(2);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            std::exit(2);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent's write end is closed by now, so a server that dies before its newline ends
        // the loop with end of file instead of leaving it blocked.
        std::string text;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') text += c;
        ::close(out[0]);
        if (text.rfind("port ", 0) != 0) {
            std::fprintf(stderr, "the server did not start: %s\n", text.c_str());
            std::exit(2);
        }
        port_ = std::atoi(text.c_str() + 5);
    }
    // Waiting for the exit reaps the child and makes sure it no longer uses the folders that main
    // deletes next.
    ~Server() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Each student fills its own copy from its own thread, and main reads them only after the joins,
// so there is no lock.
struct Stats {
    std::vector<std::uint32_t> latencyUs;
    std::map<std::string, long> commands;
    long errors = 0;
    std::vector<std::string> firstErrors;
    // Every error is counted, but only the first five texts are kept.
    void Error(std::string what) {
        ++errors;
        if (firstErrors.size() < 5) firstErrors.push_back(std::move(what));
    }
};

// One student: a model of its folder, checked against every reply.
class Student {
  public:
    Student(int index, int port, const Options& options)
        : index_(index),
          name_(StudentName(index)),
          port_(port),
          options_(options),
          random_(static_cast<unsigned>(index) * 7919u + 17u) {}

    // Must run on the student's own thread, since tSource is thread-local and has to be set before
    // the first connection. The deadline is checked only between steps, so a command already begun
    // may finish after it.
    void Run(Clock::time_point end, std::atomic<bool>& loggedIn) {
        ::inet_pton(AF_INET, SourceAddress(index_).c_str(), &tSource.sin_addr);
        tSource.sin_family = AF_INET;
        std::vector<std::string> reply;
        if (!Client().DoCommand(std::string("LOGIN ") + kGroup + " " + name_ + " " + kPassword,
                                reply) ||
            reply.size() < 5) {
            stats_.Error(name_ + ": login refused");
            return;
        }
        // The first reply line is the student's folder as the server names it; all later paths are
        // built on it.
        folder_ = reply[0];
        loggedIn = true;
        while (Clock::now() < end) {
            Step();
            // The pause is uniform from 0 to twice the think time, so its mean is the requested
            // value: 100 ms gives pauses of 0 to 200 ms.
            if (options_.thinkMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(
                    std::uniform_int_distribution<int>(0, 2 * options_.thinkMs)(random_)));
        }
    }

    const std::map<std::string, std::string>& Model() const { return files_; }
    const Stats& stats() const { return stats_; }
    const std::string& name() const { return name_; }

  private:
    // Every command gets a new client that is told nothing about the login. What the commands have
    // in common is the thread's source address.
    zavu::TZavuClient Client() const { return zavu::TZavuClient("127.0.0.1", port_, 12000); }
    std::string Path(const std::string& file) const { return folder_ + "\\" + file; }

    // Failed commands are also timed and counted, so the latency list has one entry per command.
    // Callers change the model only when this returns true.
    template <typename F>
    bool Timed(const char* what, F&& f) {
        auto start = Clock::now();
        bool ok = f();
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        stats_.latencyUs.push_back(static_cast<std::uint32_t>(us.count()));
        ++stats_.commands[what];
        if (!ok) stats_.Error(name_ + ": " + what + " failed");
        return ok;
    }

    // Needs a non-empty model, because size() - 1 would wrap round on an empty one. Step and Put
    // see to that before calling.
    std::string AnyFile() {
        auto it = files_.begin();
        std::advance(it, std::uniform_int_distribution<std::size_t>(0, files_.size() - 1)(random_));
        return it->first;
    }

    // Out of 100 picks about 30 are PUT, 25 GET, 20 LIST, 13 MOVE and 12 DELETE. An empty folder
    // always leads to a PUT, so the other four can rely on having a file.
    void Step() {
        int pick = std::uniform_int_distribution<int>(0, 99)(random_);
        if (files_.empty() || pick < 30) return Put();
        if (pick < 55) return Get();
        if (pick < 75) return List();
        if (pick < 88) return Move();
        return Delete();
    }

    void Put() {
        // Below 20 files, half of the PUTs create a new name and the rest overwrite an existing
        // file. From 20 on they only overwrite, so the folder stays at 20 files or fewer.
        std::string file = files_.size() < 20 && random_() % 2
                               ? "f" + std::to_string(next_++) + ".txt"
                               : (files_.empty() ? "f0.txt" : AnyFile());
        std::size_t size = std::uniform_int_distribution<std::size_t>(0, 64 * 1024)(random_);
        // Student, file and write number open the content, so an older version or another
        // student's file can't compare equal.
        std::string content = name_ + " " + file + " #" + std::to_string(++writes_) + "\n";
        // The size is random up to 64 KiB but never cuts the first line: "s007 f0.txt #1" with its
        // newline is 15 bytes and stays so if 10 was drawn.
        content.resize(std::max(content.size(), size), static_cast<char>('a' + writes_ % 26));
        zavu::MemoryStream stream(content);
        if (Timed("PUT", [&] { return Client().PutFile(stream, Path(file)); }))
            files_[file] = content;
    }

    void Get() {
        std::string file = AnyFile();
        zavu::MemoryStream stream;
        // The content is compared only after a successful GET, so one failure isn't reported
        // twice.
        if (Timed("GET", [&] { return Client().GetFile(stream, Path(file)); }) &&
            stream.Data() != files_[file])
            stats_.Error(name_ + ": GET " + file + " returned another content");
    }

    void List() {
        std::vector<char> records;
        if (!Timed("LIST", [&] {
                return Client().DoCommand(zavu::wire::ListCommand(folder_ + "\\"), records);
            }))
            return;
        auto entries =
            zavu::wire::DecodeListingRecords(std::string_view(records.data(), records.size()));
        // If the records can't be decoded, the names stay empty. Step lists only a non-empty
        // folder, so that too is reported as a difference.
        std::vector<std::string> names;
        if (entries)
            for (const auto& e : *entries) names.push_back(e.cFileName);
        // The reply may come in any order, while the model's map is already sorted. Any extra
        // entry, even a "." or "..", would count as a difference.
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected;
        for (const auto& [name, content] : files_) expected.push_back(name);
        if (names != expected) stats_.Error(name_ + ": LIST differs from what was written");
    }

    void Move() {
        std::string from = AnyFile();
        // The counter is shared with Put and never goes back, so the target is always a new name
        // and a MOVE never lands on an existing file.
        std::string to = "m" + std::to_string(next_++) + ".txt";
        auto line = zavu::wire::MoveCommand(Path(from), Path(to));
        if (line && Timed("MOVE", [&] { return Client().DoCommand(*line); })) {
            // Inserting into a map leaves its other entries in place, so the old content can be
            // moved over before its entry is erased.
            files_[to] = std::move(files_[from]);
            files_.erase(from);
        }
    }

    void Delete() {
        std::string file = AnyFile();
        if (Timed("DELETE",
                  [&] { return Client().DoCommand(zavu::wire::DeleteCommand(Path(file))); }))
            files_.erase(file);
    }

    const int index_;
    const std::string name_;
    const int port_;
    const Options options_;
    // Seeded from the index, so a student draws the same sequence in every run; how far it gets
    // still depends on timing.
    std::mt19937 random_;
    std::string folder_;
    std::map<std::string, std::string> files_;
    long next_ = 0, writes_ = 0;
    Stats stats_;
};

// A file that can't be read gives an empty string. Written content is never empty, so such a file
// is counted as lost.
std::string ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (arg == "--students")
            options.students = value;
        else if (arg == "--seconds")
            options.seconds = value;
        else if (arg == "--think-ms")
            options.thinkMs = value;
    }
    ::signal(SIGPIPE, SIG_IGN);

    char pattern[] = "/tmp/zavu-load-XXXXXX";
    if (!::mkdtemp(pattern)) return 2;
    const fs::path dir = pattern, root = dir / "students", pub = dir / "public",
                   db = dir / "zavuDisk.db";
    fs::create_directories(root);
    fs::create_directories(pub);
    {
        // Minimal hashing cost makes creating the accounts quick. The store lives only in this
        // block, so it is closed before the server program opens the same file.
        zavu::ZavuDiskDbOptions storeOptions;
        storeOptions.passwordCost = zavu::PasswordCost::Minimal();
        auto store = zavu::TZavuDiskDb::OpenOrCreate(db.string(), storeOptions);
        store->AddGroup(kGroup);
        std::vector<std::string> names;
        for (int i = 0; i < options.students; ++i) names.push_back(StudentName(i));
        store->AddUser(names, kGroup, root.string());
    }
    // The final check iterates every student's folder and would throw on a missing one, even for a
    // student whose login was refused.
    for (int i = 0; i < options.students; ++i)
        fs::create_directories(root / kGroup / StudentName(i));

    int status = 0;
    {
        // This block ends with the server's destructor, so the server has stopped before the
        // folders are removed below.
        Server server(root, pub, db);
        std::vector<std::unique_ptr<Student>> students;
        for (int i = 0; i < options.students; ++i)
            students.push_back(std::make_unique<Student>(i, server.port(), options));
        std::vector<std::atomic<bool>> loggedIn(options.students);
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(options.seconds);
        std::vector<std::thread> threads;
        for (int i = 0; i < options.students; ++i)
            threads.emplace_back([&, i] { students[i]->Run(end, loggedIn[i]); });
        std::vector<long> rss;
        while (Clock::now() < end) {
            rss.push_back(RssKiB(server.pid()));
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        // After the joins no thread changes a model or its statistics, so everything below reads
        // them without locks.
        for (auto& t : threads) t.join();
        // Taken after the joins, so the rate also covers the commands that ran past the deadline.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rss.push_back(RssKiB(server.pid()));

        Stats all;
        for (const auto& s : students) {
            const Stats& st = s->stats();
            all.latencyUs.insert(all.latencyUs.end(), st.latencyUs.begin(), st.latencyUs.end());
            for (const auto& [k, v] : st.commands) all.commands[k] += v;
            all.errors += st.errors;
            for (const auto& e : st.firstErrors)
                if (all.firstErrors.size() < 10) all.firstErrors.push_back(e);
        }
        // The server's disk against every model: nothing lost, nothing foreign.
        long lost = 0, foreign = 0;
        for (const auto& s : students) {
            const fs::path folder = root / kGroup / s->name();
            std::map<std::string, std::string> onDisk;
            for (const auto& e : fs::directory_iterator(folder))
                onDisk[e.path().filename()] = ReadWhole(e.path());
            // With f0 and f1 in the model, and an outdated f1 and an unknown f2 on disk, lost is 2
            // and foreign is 1. A deleted file that is still there counts as foreign.
            for (const auto& [name, content] : s->Model()) {
                auto it = onDisk.find(name);
                if (it == onDisk.end() || it->second != content) ++lost;
            }
            for (const auto& [name, content] : onDisk)
                if (!s->Model().count(name)) ++foreign;
        }
        std::sort(all.latencyUs.begin(), all.latencyUs.end());
        // Needs the sorted list. The index is rounded down: with 5 samples p50 reads entry 2, p99
        // entry 3 and the maximum entry 4. Microseconds become milliseconds, and no samples give
        // 0.
        auto at = [&](double q) {
            if (all.latencyUs.empty()) return 0.0;
            return all.latencyUs[static_cast<std::size_t>(q * (all.latencyUs.size() - 1))] / 1000.0;
        };
        long total = static_cast<long>(all.latencyUs.size());
        std::printf("students %d, %d s, think time %d ms\n", options.students, options.seconds,
                    options.thinkMs);
        std::printf("commands %ld (%.0f/s):", total, total / seconds);
        for (const auto& [k, v] : all.commands) std::printf(" %s %ld", k.c_str(), v);
        std::printf("\nlatency ms: p50 %.2f  p99 %.2f  max %.2f\n", at(0.5), at(0.99), at(1.0));
        std::printf("errors %ld, lost writes %ld, foreign files %ld\n", all.errors, lost, foreign);
        for (const auto& e : all.firstErrors) std::printf("  %s\n", e.c_str());
        std::printf("server RSS KiB (every s):");
        for (long r : rss) std::printf(" %ld", r);
        std::printf("\n");
        if (all.errors > 0 || lost > 0 || foreign > 0) status = 1;
    }
    fs::remove_all(dir);
    return status;
}
