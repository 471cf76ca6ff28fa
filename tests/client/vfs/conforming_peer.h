// A small file server in memory on a loopback port, for what the real
// server does not do. As a basic (conforming) peer it closes every command
// in order, whatever became of it, knows no extension and forgets every
// login when it restarts. As an extended peer it plays our server: EXTLIST
// and WHOAMI, and a reset for a command it did not carry out. Faults make it
// close everything in order without doing anything, or reset everything.
// An extended peer may also keep modes and times (SETATTR, and PUTATTR).
//
// Paths are Windows-form: each student's folder is "S\<class>\<id>"; LIST,
// PUT and the changes reach only the folder of the login, as on a real
// server. One connection is served at a time.
//
// Thread-safety: the test thread may call everything while the peer serves.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/net/socket_io.h"
#include "common/wire/find_data.h"
#include "common/wire/frames.h"
#include "common/wire/line_list.h"

namespace zavu::test {

class ConformingPeer {
  public:
    enum class Kind { kBasic, kExtended };
    enum class Fault { kNone, kCloseAll, kResetAll };

    struct Entry {
        bool dir = false;
        std::string data;
        wire::FileTime written = 0;
        std::uint32_t mode = 0;  // bits of 0777 set by SETATTR or PUTATTR; 0: never set
    };

    explicit ConformingPeer(Kind kind) : kind_(kind) { Start(); }
    ~ConformingPeer() { Stop(); }

    int port() const { return port_; }

    // Listening ends: connections are refused until Start.
    void Stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
        listener_.reset();
    }
    // Listens again on the same port.
    void Start() {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int on = 1;
        ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        socklen_t len = sizeof addr;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_.get(), 16) != 0)
            return;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
    }
    // A restart after a power cut: every login is forgotten.
    void Restart() {
        Stop();
        {
            std::lock_guard lock(mutex_);
            login_.reset();
        }
        Start();
    }

    void SetFault(Fault fault) {
        std::lock_guard lock(mutex_);
        fault_ = fault;
    }
    // Adds the student and makes the student's folder.
    void AddAccount(const std::string& group, const std::string& id, const std::string& password) {
        std::lock_guard lock(mutex_);
        accounts_[group + " " + id] = password;
        entries_[Folder(group, id)] = Entry{true, {}, NextTime()};
    }
    void SetPassword(const std::string& group, const std::string& id, const std::string& password) {
        std::lock_guard lock(mutex_);
        accounts_[group + " " + id] = password;
    }
    static std::string Folder(const std::string& group, const std::string& id) {
        return "S\\" + group + "\\" + id;
    }

    // The server's own disk, changed behind the client's back.
    std::optional<Entry> Get(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(path);
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    void Set(const std::string& path, Entry entry) {
        std::lock_guard lock(mutex_);
        entry.written = NextTime();
        entries_[path] = std::move(entry);
    }
    void RemoveTree(const std::string& path) {
        std::lock_guard lock(mutex_);
        EraseTree(path);
    }

    // As an extended peer, offers SPACE and answers it with these lines.
    void SetSpace(std::vector<std::string> lines) {
        std::lock_guard lock(mutex_);
        space_ = std::move(lines);
    }

    // As an extended peer, offers SETATTR, and PUTATTR with `withPut`.
    void OfferAttrs(bool withPut) {
        std::lock_guard lock(mutex_);
        setAttr_ = true;
        putAttr_ = withPut;
    }

    // As an extended peer, refuses every PUT with a reset and offers
    // LASTERR, answered with `why`; nullopt answers it with silence.
    void RefusePuts(std::optional<std::string> why) {
        std::lock_guard lock(mutex_);
        refusePuts_ = true;
        lastErr_ = std::move(why);
    }

    // The command words received, in order.
    std::vector<std::string> Words() const {
        std::lock_guard lock(mutex_);
        return words_;
    }
    void ClearWords() {
        std::lock_guard lock(mutex_);
        words_.clear();
    }

  private:
    void Run() {
        while (!stop_) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            net::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (conn) Serve(conn.get());
        }
    }

    void Serve(int fd) {
        std::string line, rest;
        if (!net::ReadCommandLine(fd, line, rest, 2000)) return;
        const std::string word = line.substr(0, line.find(' '));
        std::string param = line.size() > word.size() ? line.substr(word.size() + 1) : "";
        // As a real server: repeated separators count once.
        for (std::size_t at; (at = param.find("\\\\")) != std::string::npos;) param.erase(at, 1);
        std::optional<std::string> data;
        if (word == "PUT" || word == "PUTATTR") {
            // The whole frame is read first: closing over unread data would reset.
            data = ReadFrame(fd, rest);
            if (!data) return;
        }
        std::lock_guard lock(mutex_);
        words_.push_back(word);
        if (fault_ == Fault::kResetAll) return Reset(fd);
        if (fault_ == Fault::kCloseAll) return;
        std::string reply;
        const bool done = Carry(word, param, data, reply);
        if (!done && kind_ == Kind::kExtended) return Reset(fd);
        net::WriteAll(fd, reply.data(), reply.size(), 2000);
    }

    // Carries one command out; false for a refused or unknown one.
    bool Carry(const std::string& word, const std::string& param,
               const std::optional<std::string>& data, std::string& reply) {
        const bool extended = kind_ == Kind::kExtended;
        if (word == "EXTLIST" && extended) {
            std::vector<std::string> words{"EXTLIST", "WHOAMI"};
            if (space_) words.push_back("SPACE");
            if (refusePuts_) words.push_back("LASTERR");
            if (setAttr_) words.push_back("SETATTR");
            if (putAttr_) words.push_back("PUTATTR");
            return Lines(words, reply);
        }
        if (word == "LASTERR" && extended && refusePuts_)
            return lastErr_ && Lines({*lastErr_}, reply);
        if (word == "SPACE" && extended && space_) return Lines(*space_, reply);
        if (word == "WHOAMI" && extended) {
            return Lines(login_ ? std::vector<std::string>{login_->first, login_->second}
                                : std::vector<std::string>{},
                         reply);
        }
        if (word == "LOGIN") {
            auto parts = Split(param, ' ');
            if (parts.size() >= 3) {
                const std::string key = parts[0] + " " + parts[1];
                const std::string password = param.substr(key.size() + 1);
                auto it = accounts_.find(key);
                if (it != accounts_.end() && it->second == password) {
                    login_.emplace(parts[0], parts[1]);
                    return Lines({Folder(parts[0], parts[1]), "P", parts[1], "课堂资源",
                                  "2024-01-01 08:00:00", "", ""},
                                 reply);
                }
            }
            return Lines({}, reply);
        }
        const std::string own = login_ ? Folder(login_->first, login_->second) : "";
        auto inside = [&](const std::string& path) {
            return !own.empty() && path.size() > own.size() &&
                   path.compare(0, own.size(), own) == 0 && path[own.size()] == '\\';
        };
        auto parentIsFolder = [&](const std::string& path) {
            auto it = entries_.find(path.substr(0, path.rfind('\\')));
            return it != entries_.end() && it->second.dir;
        };
        if (word == "LIST") {
            std::vector<wire::FindData> found;
            const std::string folder = param.substr(0, param.rfind('\\'));
            const std::string last = param.substr(param.rfind('\\') + 1);
            if (!own.empty() && (folder == own || inside(folder))) {
                for (const auto& [path, entry] : entries_) {
                    if (path.rfind('\\') != folder.size() || path.compare(0, folder.size(), folder))
                        continue;
                    const std::string name = path.substr(folder.size() + 1);
                    if (last == "*" || last == name) found.push_back(Find(name, entry));
                }
            }
            reply = wire::EncodeListing(found);
            return true;
        }
        if (word == "PUT" || (word == "PUTATTR" && extended && putAttr_)) {
            std::string path = param;
            std::optional<std::pair<std::uint32_t, wire::FileTime>> attr;
            if (word == "PUTATTR" && !(attr = AttrWords(path))) return false;
            if (refusePuts_) return false;
            auto it = entries_.find(path);
            if (!inside(path) || !parentIsFolder(path) || (it != entries_.end() && it->second.dir))
                return false;
            // A replaced file keeps its mode, as on our server.
            const std::uint32_t kept = it != entries_.end() ? it->second.mode : 0;
            entries_[path] = Entry{false, *data, NextTime(), kept};
            if (attr) SetAttr(entries_[path], *attr);
            return true;
        }
        if (word == "SETATTR" && extended && setAttr_) {
            std::string path = param;
            auto attr = AttrWords(path);
            auto it = entries_.find(path);
            if (!attr || !inside(path) || it == entries_.end()) return false;
            SetAttr(it->second, *attr);
            return true;
        }
        if (word == "MKDIR") {
            if (!inside(param) || !parentIsFolder(param) || entries_.count(param)) return false;
            entries_[param] = Entry{true, {}, NextTime()};
            return true;
        }
        if (word == "DELETE") {
            auto it = entries_.find(param);
            if (!inside(param) || it == entries_.end()) return false;
            auto below = entries_.lower_bound(param + "\\");
            if (it->second.dir && below != entries_.end() &&
                below->first.rfind(param + "\\", 0) == 0)
                return false;
            entries_.erase(it);
            return true;
        }
        if (word == "MOVE") {
            auto bar = param.find('|');
            if (bar == std::string::npos) return false;
            const std::string from = param.substr(0, bar), to = param.substr(bar + 1);
            if (!inside(from) || !inside(to) || !entries_.count(from) || entries_.count(to) ||
                !parentIsFolder(to))
                return false;
            std::map<std::string, Entry> moved;
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (it->first == from || it->first.rfind(from + "\\", 0) == 0) {
                    moved[to + it->first.substr(from.size())] = it->second;
                    it = entries_.erase(it);
                } else {
                    ++it;
                }
            }
            entries_.insert(moved.begin(), moved.end());
            return true;
        }
        return false;  // unknown: a basic peer closes it without a reply
    }

    // Takes " mode mtime" off the end of a SETATTR or PUTATTR parameter;
    // "-" keeps the mode (0 here) or the time (0).
    static std::optional<std::pair<std::uint32_t, wire::FileTime>> AttrWords(std::string& path) {
        auto last = path.rfind(' ');
        if (last == std::string::npos) return std::nullopt;
        const std::string time = path.substr(last + 1);
        path.resize(last);
        auto middle = path.rfind(' ');
        if (middle == std::string::npos) return std::nullopt;
        const std::string mode = path.substr(middle + 1);
        path.resize(middle);
        try {
            return std::make_pair(
                mode == "-" ? 0u : static_cast<std::uint32_t>(std::stoul(mode, nullptr, 8)),
                time == "-" ? wire::FileTime{0} : std::stoull(time));
        } catch (...) {
            return std::nullopt;
        }
    }
    static void SetAttr(Entry& entry, const std::pair<std::uint32_t, wire::FileTime>& attr) {
        if (attr.first != 0) entry.mode = attr.first;
        if (attr.second != 0) entry.written = attr.second;
    }

    static bool Lines(const std::vector<std::string>& lines, std::string& reply) {
        std::string list;
        for (const auto& line : lines) list += line + "\r\n";
        reply = *wire::MakeStreamFrame(list);
        return true;
    }

    static std::vector<std::string> Split(const std::string& text, char at) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find(at, start)) != std::string::npos; start = end + 1)
            parts.push_back(text.substr(start, end - start));
        parts.push_back(text.substr(start));
        return parts;
    }

    static std::optional<std::string> ReadFrame(int fd, std::string rest) {
        auto fill = [&](std::size_t want) {
            char buffer[4096];
            while (rest.size() < want) {
                ssize_t n = net::ReadSome(fd, buffer, sizeof buffer, 2000);
                if (n <= 0) return false;
                rest.append(buffer, static_cast<std::size_t>(n));
            }
            return true;
        };
        if (!fill(4)) return std::nullopt;
        wire::LengthBytes length;
        std::copy_n(rest.begin(), 4, length.begin());
        const auto size = static_cast<std::size_t>(wire::DecodeStreamFrameLength(length));
        if (!fill(4 + size)) return std::nullopt;
        return rest.substr(4, size);
    }

    static void Reset(int fd) {
        struct linger now {
            1, 0
        };
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }

    static wire::FindData Find(const std::string& name, const Entry& entry) {
        wire::FindData data;
        data.cFileName = name;
        data.dwFileAttributes = entry.dir ? wire::FILE_ATTRIBUTE_DIRECTORY : 0x20;
        data.nFileSize = entry.data.size();
        data.ftCreationTime = data.ftLastAccessTime = data.ftLastWriteTime = entry.written;
        return data;
    }

    void EraseTree(const std::string& path) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->first == path || it->first.rfind(path + "\\", 0) == 0)
                it = entries_.erase(it);
            else
                ++it;
        }
    }

    // The server's clock: every write gets a later time.
    wire::FileTime NextTime() { return clock_ += 10'000'000; }

    const Kind kind_;
    net::UniqueFd listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    Fault fault_ = Fault::kNone;
    std::map<std::string, std::string> accounts_;  // "class id" -> password
    std::optional<std::pair<std::string, std::string>> login_;
    std::map<std::string, Entry> entries_;
    std::vector<std::string> words_;
    std::optional<std::vector<std::string>> space_;
    bool refusePuts_ = false;
    bool setAttr_ = false;
    bool putAttr_ = false;
    std::optional<std::string> lastErr_;
    wire::FileTime clock_ = 133000000000000000ULL;
};

}  // namespace zavu::test
