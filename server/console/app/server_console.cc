#include "server/console/app/server_console.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <filesystem>

#include "platform/autorun.h"

namespace zavu {

TServerConsole::TServerConsole(TConsoleOptions options, std::unique_ptr<TRequestServerLink> server)
    : FOptions(std::move(options)),
      FDbPath(FOptions.dbPath.empty() ? TZavuDiskDb::DefaultDbPath() : FOptions.dbPath),
      FServer(std::move(server)) {}

TServerConsole::~TServerConsole() { Stop(); }

void TServerConsole::Start() {
    // The port lives in the store's Config table, so the store opens before
    // the server listens.
    try {
        FDb = TZavuDiskDb::OpenOrCreate(FDbPath, FOptions.dbOptions);
    } catch (const std::exception& e) {
        throw TStartError("无法打开数据库 " + FDbPath + "：" + e.what());
    }
    const int port = FOptions.port ? *FOptions.port : FDb->Port();
    try {
        FServer->SetStore(FDb.get());
        FServer->Start(port);
    } catch (const std::exception& e) {
        throw TStartError("无法在端口 " + std::to_string(port) + " 上监听：" + e.what());
    }
    FDb->GetSetting(FSettings.RootPath, FSettings.PublicPath, FSettings.GroupList,
                    FSettings.UserList, FSettings.AutoRun);
    FSettings.CodePage = FDb->CodePage();
    FServer->ApplySettings(FSettings);
}

void TServerConsole::Stop() {
    if (FServer) FServer->Stop();
}

int TServerConsole::Port() const { return FServer->BoundPort(); }

void TServerConsole::SetRootPath(const std::string& path) {
    FSettings.RootPath = path;
    FServer->ApplySettings(FSettings);
}

void TServerConsole::SetPublicPath(const std::string& path) {
    FSettings.PublicPath = path;
    FServer->ApplySettings(FSettings);
}

void TServerConsole::SetStudentList(bool on) {
    FSettings.GroupList = on ? 1 : 0;
    FServer->ApplySettings(FSettings);
}

void TServerConsole::SetAutoRun(bool on) {
    if ((FSettings.AutoRun == 1) == on) return;
    if (!zavu::SetAutoRun(on, FOptions.autoRunName)) {
        throw std::runtime_error(on ? "无法写入自启动项" : "无法删除自启动项");
    }
    FSettings.AutoRun = on ? 1 : 0;
    FServer->ApplySettings(FSettings);
}

void TServerConsole::Save() {
    FDb->SetSetting(FSettings.RootPath, FSettings.PublicPath, FSettings.GroupList,
                    FSettings.UserList, FSettings.AutoRun);
}

std::vector<std::string> TServerConsole::MissingFolders() const {
    std::vector<std::string> missing;
    const std::pair<const char*, const std::string*> folders[] = {
        {"学生组根目录不存在：", &FSettings.RootPath},
        {"课堂资源目录不存在：", &FSettings.PublicPath}};
    for (const auto& [label, path] : folders) {
        std::error_code error;
        if (!path->empty() && !std::filesystem::is_directory(*path, error)) {
            missing.push_back(label + *path);
        }
    }
    return missing;
}

bool TServerConsole::TimeTableEmpty() { return FDb->TimeTableRows().empty(); }

void TServerConsole::SetPaused(bool paused) { FDb->SetStopTimeTable(paused); }

bool TServerConsole::Paused() const { return FDb->StopTimeTable(); }

std::string TServerConsole::CurrentGroupName() { return FDb->CurrentGroup().GroupName; }

std::vector<TTimeTableRow> TServerConsole::TimeTableRows() { return FDb->TimeTableRows(); }

void TServerConsole::AddTimeTable(int week, const std::string& begin, const std::string& end,
                                  const std::string& group) {
    FDb->AddTimeTable(week, begin, end, group);
}

void TServerConsole::DeleteTimeTable(std::int64_t id) { FDb->DeleteTimeTable(id); }

void TServerConsole::DeleteTimeTableAll() { FDb->DeleteTimeTableAll(); }

void TServerConsole::SetCurrWeekTemp(int week) { FDb->SetCurrWeekTemp(week); }

std::string TServerConsole::TipPictureUrl() { return FDb->TipPictureUrl(); }

std::vector<std::string> TServerConsole::Groups() {
    std::vector<std::string> groups;
    FDb->GroupListAdmin(groups);
    return groups;
}

TServerConsole::AddGroupResult TServerConsole::AddGroup(const std::string& name) {
    if (name.empty()) return AddGroupResult::kEmpty;
    const QString wanted = QString::fromStdString(name);
    for (const std::string& group : Groups()) {
        if (QString::compare(QString::fromStdString(group), wanted, Qt::CaseInsensitive) == 0) {
            return AddGroupResult::kExists;
        }
    }
    FDb->AddGroup(name);
    return AddGroupResult::kAdded;
}

void TServerConsole::DeleteGroup(const std::string& name) { FDb->DeleteGroup(name); }

std::vector<TUserRow> TServerConsole::Users(const std::string& group) { return FDb->Users(group); }

std::vector<std::string> TServerConsole::AddUsers(const std::string& lines,
                                                  const std::string& group) {
    std::vector<std::string> names;
    // Lines typed on any platform: LF, CR LF or CR.
    for (const QString& line :
         QString::fromStdString(lines).split(QRegularExpression("\r\n|\r|\n"))) {
        names.push_back(line.toStdString());
    }
    FDb->AddUser(names, group, FSettings.RootPath);
    return names;
}

void TServerConsole::DeleteUser(const std::string& name, const std::string& group) {
    FDb->DeleteUser(name, group);
}

void TServerConsole::ResetPassword(const std::string& group, const std::string& name) {
    if (!FDb->ResetPassword(group, name)) {
        throw std::runtime_error("学生 " + name + " 已不存在");
    }
}

}  // namespace zavu
