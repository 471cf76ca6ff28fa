/*
 * Sends the tree's file commands to the server, taking a client from the connection settings for
 * each command and handing back its result.
 */
#include "client/vfs/file_server.h"

#include "common/wire/commands.h"

namespace zavu {

bool ZavuFileServer::List(const std::string& folder, std::vector<char>& records) {
    std::vector<char> reply;
    // The reply goes into a buffer of its own, so a failed command leaves the caller's `records`
    // as they were.
    if (!settings_->MakeClient().DoCommand(wire::ListCommand(folder), reply)) return false;
    records.swap(reply);
    return true;
}

bool ZavuFileServer::Get(const std::string& path, ByteStream& into, std::int64_t limit) {
    return settings_->MakeClient().GetFile(into, path, limit);
}

bool ZavuFileServer::Put(const std::string& path, ByteStream& from) {
    return settings_->MakeClient().PutFile(from, path);
}

bool ZavuFileServer::MkDir(const std::string& path) {
    return settings_->MakeClient().DoCommand(wire::MkdirCommand(path));
}

bool ZavuFileServer::Delete(const std::string& path) {
    return settings_->MakeClient().DoCommand(wire::DeleteCommand(path));
}

bool ZavuFileServer::Move(const std::string& from, const std::string& to) {
    auto line = wire::MoveCommand(from, to);
    // Without a command line from MoveCommand nothing is sent.
    return line && settings_->MakeClient().DoCommand(*line);
}

}  // namespace zavu
