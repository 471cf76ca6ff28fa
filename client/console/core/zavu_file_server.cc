#include "client/console/core/zavu_file_server.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <string_view>

#include "common/text.h"
#include "common/wire/commands.h"
#include "common/wire/find_data.h"

namespace zavu {
namespace {

// What LIST says of one path: nullopt when the listing failed; inside,
// nullopt when the server holds no such entry.
using Lookup = std::optional<std::optional<wire::FindData>>;

Lookup ListEntry(const ConnectionSettings& settings, const std::string& path) {
    std::vector<char> records;
    // A pattern without wildcards names the one entry.
    if (!ClientFor(settings).DoCommand("LIST " + path, records)) return std::nullopt;
    auto decoded = wire::DecodeListingRecords(std::string_view(records.data(), records.size()));
    if (!decoded) return std::nullopt;
    const std::string name = path.substr(path.rfind('\\') + 1);
    std::optional<wire::FindData> folded;
    for (auto& record : *decoded) {
        if (record.cFileName == name) return Lookup(std::move(record));
        // A server whose names ignore letter case keeps the name it had.
        if (!folded && AsciiLower(record.cFileName) == AsciiLower(name)) folded = record;
    }
    return Lookup(folded);
}

// "own TOTAL FREE" / "resources TOTAL FREE": the figures of the named disk.
std::optional<SpaceFigures> ParseSpaceLine(const std::vector<std::string>& lines,
                                           std::string_view disk) {
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string word;
        SpaceFigures figures;
        std::string rest;
        if (!(in >> word >> figures.total >> figures.free) || word != disk || (in >> rest)) {
            continue;
        }
        if (figures.free > figures.total) figures.free = figures.total;
        return figures;
    }
    return std::nullopt;
}

// " mode mtime" as SETATTR and PUTATTR end: octal bits of 0777, a
// FILETIME, "-" for either one kept.
std::string AttrWords(std::optional<std::uint32_t> mode, std::optional<wire::FileTime> mtime) {
    char octal[8];
    if (mode) std::snprintf(octal, sizeof octal, "%o", *mode & 0777);
    return std::string(" ") + (mode ? octal : "-") + " " + (mtime ? std::to_string(*mtime) : "-");
}

}  // namespace

ZavuFileServer::ZavuFileServer(std::shared_ptr<const ConnectionSettings> settings,
                               std::shared_ptr<ServerSession> session)
    : settings_(std::move(settings)),
      session_(session ? std::move(session) : std::make_shared<ServerSession>(settings_)) {}

bool ZavuFileServer::List(const std::string& folder, std::vector<char>& records) {
    // The server answers an ended login with an empty folder: the tree
    // keeps what it shows instead.
    if (session_->Ended()) return false;
    std::vector<char> reply;
    std::vector<std::uint32_t> modes;
    const std::string line = wire::ListCommand(folder);
    // LISTL is LISTX with the own folder's links listed as themselves.
    const char* extended = session_->Offers("LISTL")   ? "LISTL"
                           : session_->Offers("LISTX") ? "LISTX"
                                                       : nullptr;
    if (extended != nullptr) {
        if (!ClientFor(*settings_).DoListX(extended + line.substr(4), reply, modes)) return false;
    } else if (!ClientFor(*settings_).DoCommand(line, reply)) {
        return false;
    }
    // Only a LISTX value is a mode: whatever else a server put in the
    // field is not taken for one.
    for (std::size_t i = 0; (i + 1) * wire::kFindRecordSize <= reply.size(); ++i) {
        const std::uint32_t mode = i < modes.size() ? modes[i] : 0;
        char* field = reply.data() + i * wire::kFindRecordSize + kModeOffset;
        for (int b = 0; b < 4; ++b) field[b] = static_cast<char>((mode >> (8 * b)) & 0xFF);
    }
    records.swap(reply);
    return true;
}

bool ZavuFileServer::Get(const std::string& path, ByteStream& into, std::int64_t limit) {
    if (session_->Ended()) return false;
    return ClientFor(*settings_).GetFile(into, path, limit);
}

bool ZavuFileServer::LoggedInAgain(std::optional<bool> asUs) {
    if (!session_->HasCredentials()) return false;
    // Still logged in as us: the refusal had another cause (a full disk,
    // the file in use), which a login does not mend.
    if (!asUs) asUs = session_->LoggedInAsUs();
    if (asUs == true) return false;
    return session_->LogIn();
}

PutOutcome ZavuFileServer::Put(const std::string& path, ByteStream& from) {
    return PutRetried([&] { return PutOnce(path, from); });
}

std::optional<PutOutcome> ZavuFileServer::PutWithAttr(const std::string& path, ByteStream& from,
                                                      std::optional<std::uint32_t> mode,
                                                      std::optional<wire::FileTime> mtime) {
    // Only our server offers it, and it resets what it did not store.
    if (!session_->Offers("PUTATTR")) return std::nullopt;
    const std::string line = "PUTATTR " + path + AttrWords(mode, mtime);
    return PutRetried([&] { return ClientFor(*settings_).PutFileWithLine(from, line); });
}

PutOutcome ZavuFileServer::PutRetried(const std::function<bool()>& once) {
    if (const PutOutcome ended = LoginEnded(); ended != PutOutcome::kDone) return ended;
    bool loggedIn = false;
    if (session_->LoginDue()) {
        // The edit stays pending until a login succeeds.
        if (!session_->LogIn()) return WhyNotStored();
        loggedIn = true;
    }
    for (;;) {
        if (once()) return PutOutcome::kDone;
        // A login that ended makes LASTERR's word an old one.
        const std::optional<bool> asUs = session_->LoggedInAsUs();
        if (asUs != false && RefusedForSpace()) return PutOutcome::kOverQuota;
        if (loggedIn || !LoggedInAgain(asUs)) return WhyNotStored();
        loggedIn = true;
    }
}

PutOutcome ZavuFileServer::WhyNotStored() {
    if (const PutOutcome ended = LoginEnded(); ended != PutOutcome::kDone) return ended;
    // Any server closes an unknown word: only a line that cannot go out
    // says that the server is away.
    if (ClientFor(*settings_).DoCommandEnd("WHOAMI") == TZavuClient::CommandEnd::kNotSent) {
        session_->MarkLoginDue();
        return PutOutcome::kUnreachable;
    }
    return PutOutcome::kFailed;
}

PutOutcome ZavuFileServer::LoginEnded() const {
    const std::optional<LoginEnd> ended = session_->Ended();
    if (!ended) return PutOutcome::kDone;
    return *ended == LoginEnd::kLoggedOut ? PutOutcome::kLoggedOut : PutOutcome::kLessonOver;
}

bool ZavuFileServer::RefusedForSpace() {
    // Only our server resets a refused upload and keeps its reason.
    if (!session_->Extended() || !session_->Offers("LASTERR")) return false;
    std::vector<std::string> lines;
    if (!ClientFor(*settings_).DoCommand("LASTERR", lines) || lines.size() != 1) return false;
    return lines[0] == "quota" || lines[0] == "space";
}

// A basic server closes an upload in order whatever became of it, even
// from an address it does not know as logged in. The write times compared
// are both the server's (clocks of the two machines may differ), exactly as
// the listing gives them: equal means not written. A server that stores
// coarse times (FAT: 2 s) may thus take a quick second upload for a lost
// one; it stays pending and is sent again, which loses nothing.
bool ZavuFileServer::PutOnce(const std::string& path, ByteStream& from) {
    if (session_->Extended()) return ClientFor(*settings_).PutFile(from, path);
    const Lookup before = ListEntry(*settings_, path);
    if (!before || !ClientFor(*settings_).PutFile(from, path)) return false;
    const Lookup after = ListEntry(*settings_, path);
    if (!after || !*after) return false;
    const wire::FindData& now = **after;
    return (now.dwFileAttributes & wire::FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           static_cast<std::int64_t>(now.nFileSize) == from.Size() &&
           (!*before || (*before)->ftLastWriteTime != now.ftLastWriteTime);
}

ChangeOutcome ZavuFileServer::Change(const std::string& line) {
    if (session_->Ended()) return ChangeOutcome::kRefused;
    // A failed login shows in the command's own outcome.
    bool loggedIn = session_->LoginDue() && session_->LogIn();
    for (;;) {
        switch (ClientFor(*settings_).DoCommandEnd(line)) {
            case TZavuClient::CommandEnd::kOrderly:
                return ChangeOutcome::kDone;
            case TZavuClient::CommandEnd::kNotSent:
                session_->MarkLoginDue();
                return ChangeOutcome::kUnreachable;
            case TZavuClient::CommandEnd::kReset:
                break;
        }
        if (loggedIn || !LoggedInAgain()) return ChangeOutcome::kRefused;
        loggedIn = true;
    }
}

ChangeOutcome ZavuFileServer::SetAttr(const std::string& path, std::optional<std::uint32_t> mode,
                                      std::optional<wire::FileTime> mtime) {
    // A basic server keeps neither: the drive shows them for this run only.
    if (!session_->Offers("SETATTR")) return ChangeOutcome::kDone;
    return Change("SETATTR " + path + AttrWords(mode, mtime));
}

bool ZavuFileServer::OffersLinks() {
    return session_->Offers("LISTL") && session_->Offers("SYMLINK") && session_->Offers("READLINK");
}

ChangeOutcome ZavuFileServer::MakeLink(const std::string& path, const std::string& text) {
    if (!OffersLinks()) return ChangeOutcome::kRefused;
    return Change("SYMLINK " + HexEncode(text) + " " + path);
}

std::optional<std::string> ZavuFileServer::ReadLink(const std::string& path) {
    std::vector<std::string> lines;
    if (!OffersLinks() || !ClientFor(*settings_).DoCommand("READLINK " + path, lines) ||
        lines.size() != 1)
        return std::nullopt;
    // Only text a link can hold is taken: the kernel gets it as a C string.
    auto text = HexDecode(lines[0]);
    if (!text || text->empty() || text->find('\0') != std::string::npos) return std::nullopt;
    return text;
}

ChangeOutcome ZavuFileServer::MkDir(const std::string& path) {
    return Change(wire::MkdirCommand(path));
}

ChangeOutcome ZavuFileServer::Delete(const std::string& path) {
    return Change(wire::DeleteCommand(path));
}

ChangeOutcome ZavuFileServer::Move(const std::string& from, const std::string& to) {
    auto line = wire::MoveCommand(from, to);
    // A name holding "|" cannot travel: the server could not tell the two apart.
    return line ? Change(*line) : ChangeOutcome::kRefused;
}

}  // namespace zavu

namespace zavu {

std::optional<SpaceFigures> ZavuFileServer::Space(int rootIndex) {
    if (rootIndex != 0 && rootIndex != 1) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    {
        MutexLock lock(spaceMutex_);
        if (space_ && now - space_->at < kSpaceKeep) return space_->disks[rootIndex];
    }
    SpaceAnswer answer{now, {}};
    std::vector<std::string> lines;
    // An empty reply (the login ended) or none at all leaves the caller's
    // own figures; the next call after the pause asks again.
    if (session_->Offers("SPACE") && ClientFor(*settings_).DoCommand("SPACE", lines)) {
        answer.disks[0] = ParseSpaceLine(lines, "own");
        answer.disks[1] = ParseSpaceLine(lines, "resources");
    }
    MutexLock lock(spaceMutex_);
    space_ = answer;
    return answer.disks[rootIndex];
}

std::optional<std::vector<std::string>> ZavuFileServer::VersionList() {
    if (!session_->Offers("VLIST")) return std::nullopt;
    std::vector<std::string> lines;
    if (!ClientFor(*settings_).DoCommand("VLIST", lines)) return std::nullopt;
    return lines;
}

std::optional<std::vector<std::string>> ZavuFileServer::VersionPage(const std::string& after) {
    if (!session_->Offers("VPAGE")) return std::nullopt;
    std::vector<std::string> lines;
    if (!ClientFor(*settings_).DoCommand("VPAGE " + (after.empty() ? "-" : after), lines))
        return std::nullopt;
    return lines;
}

bool ZavuFileServer::VersionGet(const std::string& id, ByteStream& into) {
    return session_->Offers("VGET") && ClientFor(*settings_).DoCommand("VGET " + id, into);
}

}  // namespace zavu
