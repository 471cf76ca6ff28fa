/*
 * Joins the store, the request server link and the in-memory settings behind the actions of the
 * window. Start opens the store, gives it to the server, listens, loads the settings and then
 * subscribes to changes from other processes; methods that use the store need a Start that opened
 * it. A changed setting goes into settings_ and on to the server through ApplySettings, while the
 * moment it is stored depends on the setter. Adding accounts and resetting passwords run on
 * background_, which reports back through callbacks.
 */
#include "server/console/app/server_console.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/autorun.h"
#include "server/db/folder_name.h"

namespace zavu {

namespace {

// A translated text with %1, %2 ... filled in.
template <typename... Args>
std::string Fill(const QString& text, const Args&... args) {
    // Each arg() call replaces the lowest numbered marker left, so the arguments must be given in
    // marker order: the first for %1, the second for %2.
    QString filled = text;
    ((filled = filled.arg(QString::fromStdString(args))), ...);
    return filled.toStdString();
}

// The name checks' reasons are marked in the context "Names".
std::string Reason(const std::string& reason) {
    return QCoreApplication::translate("Names", reason.c_str()).toStdString();
}

}  // namespace

// With 3 names added, 1 repeat and 2 lines refused, the text is one line holding both counts, a
// heading line, and then one line per refusal with its reason. Without refusals it ends after the
// counts.
std::string RefusedText(const AddUsersOutcome& outcome) {
    std::string text = Fill(QCoreApplication::translate("Console", "已添加 %1 名学生。"),
                            std::to_string(outcome.added.size()));
    if (outcome.repeats > 0) {
        text += Fill(QCoreApplication::translate("Console", "%1 个重名已剔除。"),
                     std::to_string(outcome.repeats));
    }
    if (outcome.refused.empty()) return text;
    text += "\n" + Fill(QCoreApplication::translate(
                            "Console", "以下 %1 行没有添加，留在上面的框中，请修改后再点“添加”："),
                        std::to_string(outcome.refused.size()));
    for (const RefusedLine& refused : outcome.refused) {
        text += "\n" + Fill(QCoreApplication::translate("Console", "“%1”：%2"), refused.line,
                            Reason(refused.reason));
    }
    return text;
}

ServerConsole::ServerConsole(ConsoleOptions options, std::unique_ptr<RequestServerLink> server)
    : options_(std::move(options)),
      dbPath_(options_.dbPath.empty() ? TZavuDiskDb::DefaultDbPath() : options_.dbPath),
      server_(std::move(server)) {}

ServerConsole::~ServerConsole() {
    // The order matters: the server stops before its store is taken away, and the listener, which
    // holds this object and changes_, is removed before either is destroyed.
    Stop();
    // Empty when Start was not called or could not open the database; there is nothing to detach
    // then.
    if (!db_) return;
    server_->SetStore(nullptr);
    db_->RemoveChangeListener(storeListener_);
    db_->StopWatching();
}

void ServerConsole::Start() {
    // The port lives in the store's Config table, so the store opens before
    // the server listens.
    try {
        db_ = TZavuDiskDb::OpenOrCreate(dbPath_, options_.dbOptions);
    } catch (const std::exception& e) {
        throw StartError(Fill(QCoreApplication::translate("Console", "无法打开数据库 %1：%2"),
                              dbPath_, std::string(e.what())));
    }
    // A port from the options wins for this run only; it is not written to the store, so Config()
    // still shows the stored one.
    const int port = options_.port ? *options_.port : db_->Port();
    try {
        // The store is set before the server listens, so the first request already finds it.
        server_->SetStore(db_.get());
        server_->Start(port);
    } catch (const std::system_error& e) {
        // Kept as text and not thrown, so the rest of Start still loads the settings and watches
        // the store.
        listenError_ = Fill(QCoreApplication::translate("Console", "无法在端口 %1 上监听：%2"),
                            std::to_string(port), std::string(e.what()));
        if (e.code() == std::errc::address_in_use) {
            // The hint goes after a line break because AddressText shows only the first line of
            // this message.
            listenError_ += "\n" + QCoreApplication::translate(
                                       "Console",
                                       "这个端口已被另一个程序占用（也许是另一个服务端）。"
                                       "可在“服务器设置”中换一个端口，下次启动时生效。")
                                       .toStdString();
        }
    } catch (const std::exception& e) {
        listenError_ = Fill(QCoreApplication::translate("Console", "无法在端口 %1 上监听：%2"),
                            std::to_string(port), std::string(e.what()));
    }
    db_->GetSetting(settings_.RootPath, settings_.PublicPath, settings_.GroupList,
                    settings_.UserList, settings_.AutoRun);
    settings_.CodePage = db_->CodePage();
    server_->ApplySettings(settings_);
    // The raw pointer is taken once, here, and serves as the context of the queued call:
    // TakeInStoreChange runs on the thread of changes_, and a call still waiting when changes_ is
    // destroyed is dropped.
    StoreChangeSignal* changes = changes_.get();
    storeListener_ = db_->AddChangeListener([this, changes] {
        QMetaObject::invokeMethod(
            changes, [this] { TakeInStoreChange(); }, Qt::QueuedConnection);
    });
    db_->WatchChanges();
}

void ServerConsole::TakeInStoreChange() {
    try {
        // Read into a local row first, so a failure here leaves the settings as they were. The
        // folders in the row are deliberately not copied, since the window may hold ones that are
        // not saved yet.
        const SettingRow row = db_->StoredSetting();
        settings_.GroupList = row.GroupList;
        settings_.UserList = row.UserList;
        settings_.CodePage = db_->CodePage();
    } catch (const std::exception&) {
        // A store busy with the other process: its next change brings it.
    }
    // Also reached after a failed read: the server then gets the values held so far, and the
    // windows are still told to read again.
    server_->ApplySettings(settings_);
    emit changes_->changed();
}

void ServerConsole::Stop() {
    // The destructor calls this as well, so the link's Stop runs a second time when the window has
    // already stopped the server.
    if (server_) server_->Stop();
}

int ServerConsole::Port() const { return server_->BoundPort(); }

std::vector<std::string> ServerConsole::Addresses() {
    std::vector<std::string> addresses;
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        const auto flags = nic.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // Students type an IPv4 address into ServerHost.
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback()) {
                addresses.push_back(ip.toString().toStdString());
            }
        }
    }
    return addresses;
}

std::string ServerConsole::AddressText() const {
    if (!listenError_.empty()) {
        // For a message of one line find returns npos, and substr then takes the whole text.
        const std::size_t end = listenError_.find('\n');
        return Fill(QCoreApplication::translate("Console", "未在监听：%1"),
                    listenError_.substr(0, end));
    }
    std::string list;
    const std::vector<std::string> addresses = Addresses();
    if (addresses.empty()) {
        list = QCoreApplication::translate("Console", "（没有网络地址，只有本机能连接）")
                   .toStdString();
    } else {
        for (std::size_t i = 0; i < addresses.size(); ++i) list += (i ? "，" : "") + addresses[i];
    }
    // Port() is the port the server is bound to, which differs from the stored one after
    // SaveConfig has changed it.
    return Fill(QCoreApplication::translate("Console", "本机地址：%1    端口：%2"), list,
                std::to_string(Port()));
}

CardResult ServerConsole::MakeCards(const std::string& group, std::vector<std::string> names,
                                    bool all, const std::string& pdf) {
    const std::vector<std::string> addresses = Addresses();
    // The qualifier selects the free function; the bare name would find this method. The cards
    // carry the first address found, or "" when the machine has none.
    return zavu::MakeCards(*db_, {group, std::move(names), all, pdf,
                                  addresses.empty() ? "" : addresses.front(), Port()});
}

void ServerConsole::SetRootPath(const std::string& path) {
    // The server uses the new folder at once, but the store keeps the old one until Save, so a
    // restart without Save goes back to it.
    settings_.RootPath = path;
    server_->ApplySettings(settings_);
}

void ServerConsole::SetPublicPath(const std::string& path) {
    settings_.PublicPath = path;
    server_->ApplySettings(settings_);
}

void ServerConsole::SetStudentList(bool on) {
    settings_.GroupList = on ? 1 : 0;
    server_->ApplySettings(settings_);
    StoreSwitches();
}

void ServerConsole::SetAutoRun(bool on) {
    // Only the value 1 counts as on. When the wanted state already holds, neither the autostart
    // entry nor the store is touched.
    if ((settings_.AutoRun == 1) == on) return;
    // The entry is changed first, so a failure throws before settings_ or the store claims a state
    // that the system does not have.
    if (!zavu::SetAutoRun(on, options_.autoRunName)) {
        throw std::runtime_error((on ? QCoreApplication::translate("Console", "无法写入自启动项")
                                     : QCoreApplication::translate("Console", "无法删除自启动项"))
                                     .toStdString());
    }
    settings_.AutoRun = on ? 1 : 0;
    server_->ApplySettings(settings_);
    StoreSwitches();
}

void ServerConsole::StoreSwitches() {
    // The stored folders stay as they are: a folder counts from "保存".
    ServerSettings stored;  // the defaults where the table has no row yet
    // SetSetting takes the folders along with the switches, so the stored folders are read first
    // and handed back. If the window shows an unsaved /new and the store holds /old, the row keeps
    // /old while GroupList and AutoRun take the window's values.
    db_->GetSetting(stored.RootPath, stored.PublicPath, stored.GroupList, stored.UserList,
                    stored.AutoRun);
    db_->SetSetting(stored.RootPath, stored.PublicPath, settings_.GroupList, stored.UserList,
                    settings_.AutoRun);
}

void ServerConsole::Save() {
    // UserList comes from settings_ here, while StoreSwitches hands back the stored one;
    // TakeInStoreChange keeps the copy in settings_ up to date.
    db_->SetSetting(settings_.RootPath, settings_.PublicPath, settings_.GroupList,
                    settings_.UserList, settings_.AutoRun);
}

std::vector<std::string> ServerConsole::MissingFolders() const {
    std::vector<std::string> missing;
    // The labels are only marked for translation here and are translated below, when a message is
    // built. The pointers refer to settings_, so no path is copied.
    const std::pair<const char*, const std::string*> folders[] = {
        {QT_TRANSLATE_NOOP("Console", "学生组根目录不存在："), &settings_.RootPath},
        {QT_TRANSLATE_NOOP("Console", "课堂资源目录不存在："), &settings_.PublicPath}};
    for (const auto& [label, path] : folders) {
        std::error_code error;
        // An empty path means that no folder is set and gives no message. The error_code overload
        // makes a path that cannot be examined count as missing instead of throwing.
        if (!path->empty() && !std::filesystem::is_directory(*path, error)) {
            missing.push_back(QCoreApplication::translate("Console", label).toStdString() + *path);
        }
    }
    return missing;
}

bool ServerConsole::TimeTableEmpty() { return db_->TimeTableRows().empty(); }

void ServerConsole::SetPaused(bool paused) {
    // Stored, so a restart of either program and a running zavuserver-headless
    // on the same store keep it.
    try {
        db_->SetStoredPause(paused);
        // Clears the pause for this run that PauseEmptyTimeTable may have set; left on, it could
        // outlast a cleared pause box.
        db_->SetStopTimeTable(false);
    } catch (const std::exception& e) {
        // The teacher's choice still holds for this run when it cannot be stored; the exception
        // then says that it was not saved.
        db_->SetStopTimeTable(paused);  // this run at least
        throw std::runtime_error(
            QCoreApplication::translate("Console", "无法保存课程表暂停设置：").toStdString() +
            e.what());
    }
}

void ServerConsole::PauseEmptyTimeTable() { db_->SetStopTimeTable(true); }

bool ServerConsole::Paused() const { return db_->StopTimeTable(); }

std::string ServerConsole::CurrentGroupName() { return db_->CurrentGroup().GroupName; }

std::string ServerConsole::CurrentClassText(const std::string& current) const {
    if (current == "*") {
        // "*" can come from a pause or from the time table itself, so the pause is asked for
        // separately to choose the sentence.
        if (Paused())
            return QCoreApplication::translate("Console", "课程表已暂停：所有班级都可以登录。")
                .toStdString();
        return QCoreApplication::translate("Console", "当前班级：*\n现在所有班级都可以登录。")
            .toStdString();
    }
    if (current.empty())
        return QCoreApplication::translate("Console", "当前班级：无\n现在没有哪个班级可以登录。")
            .toStdString();
    // A space is taken as the gap between two class names: "A1 A2" gets the plural sentence, "A1"
    // the singular one.
    const bool several = current.find(' ') != std::string::npos;
    return Fill(
        several
            ? QCoreApplication::translate("Console", "当前班级：%1\n现在只有这些班级可以登录。")
            : QCoreApplication::translate("Console", "当前班级：%1\n现在只有这个班级可以登录。"),
        current);
}

std::vector<TimeTableRow> ServerConsole::TimeTableRows() { return db_->TimeTableRows(); }

TimeTableRowCheck ServerConsole::AddTimeTable(int week, const std::string& begin,
                                              const std::string& end, const std::string& group) {
    TimeTableRowCheck check = CheckTimeTableRow(*db_, week, begin, end, group);
    // Only a refusal keeps the row out. A row that merely overlaps others is stored, and the
    // returned check lets the caller warn about it.
    if (!check.Refused()) db_->AddTimeTable(week, begin, end, group);
    return check;
}

void ServerConsole::DeleteTimeTable(std::int64_t id) { db_->DeleteTimeTable(id); }

void ServerConsole::DeleteTimeTableAll() { db_->DeleteTimeTableAll(); }

void ServerConsole::SetCurrWeekTemp(int week) { db_->SetCurrWeekTemp(week); }

std::string ServerConsole::TipPictureUrl() { return db_->TipPictureUrl(); }

ServerConfig ServerConsole::Config() {
    // This is the stored port, so after a change it shows the port of the next start while Port()
    // still gives the current one.
    return {db_->InitialPassword(), std::to_string(db_->Port()), db_->TipPictureUrl()};
}

std::string ServerConsole::SaveConfig(const ServerConfig& config) {
    const std::string& password = config.initialPassword;
    if (auto problem = db_->InitialPasswordProblem(password)) {
        QString text = QCoreApplication::translate("Passwords", problem->text);
        // replace() leaves a message without %1 as it is, where arg() would print a warning about
        // the missing marker.
        text.replace("%1", QString::number(db_->MinPasswordLength()));
        throw std::invalid_argument(text.toStdString());
    }
    const std::string& portText = config.port;
    int port = 0;
    // At most five digits keeps stoi within the range of int. "99999" is parsed and then fails the
    // range test, "100000" is turned away unparsed, and signs or blanks fail the digit test.
    const bool digits =
        !portText.empty() && portText.size() <= 5 &&
        std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) port = std::stoi(portText);
    if (!digits || port < 1 || port > 65535) {
        throw std::invalid_argument(
            QCoreApplication::translate("Console", "端口必须是 1 到 65535 之间的数字")
                .toStdString());
    }
    const QString url = QString::fromStdString(config.tipPictureUrl).trimmed();
    // Text that is empty after trimming passes, which is how the picture address is cleared.
    if (!url.isEmpty() && !url.startsWith("http://") && !url.startsWith("https://")) {
        throw std::invalid_argument(
            QCoreApplication::translate("Console", "打赏图片地址必须以 http:// 或 https:// 开头")
                .toStdString());
    }

    // Must be read before SetPort, or the comparison below would find no change. The writes start
    // only here, after all three values have passed their checks.
    const int oldPort = db_->Port();
    db_->SetInitialPassword(password);
    db_->SetPort(port);
    db_->SetTipPictureUrl(url.toStdString());
    if (port == oldPort) return {};
    return Fill(QCoreApplication::translate("Console", "端口已改为 %1，下次启动服务端时生效。"),
                std::to_string(port));
}

std::vector<std::string> ServerConsole::Groups() {
    std::vector<std::string> groups;
    db_->GroupListAdmin(groups);
    return groups;
}

ServerConsole::AddGroupResult ServerConsole::AddGroup(const std::string& name) {
    if (name.empty()) return AddGroupResult::kEmpty;
    // The reason is appended directly to the quoted name, so its wording has to continue that
    // sentence.
    if (const std::string problem = NameProblem(name, NameKind::kClass); !problem.empty()) {
        throw InvalidNameError(
            Fill(QCoreApplication::translate("Console", "班级名称“%1”%2"), name, Reason(problem)));
    }
    const QString wanted = QString::fromStdString(name);
    for (const std::string& group : Groups()) {
        // Compared as QString because its case folding also covers letters outside ASCII, which a
        // comparison of the UTF-8 bytes would miss.
        if (QString::compare(QString::fromStdString(group), wanted, Qt::CaseInsensitive) == 0) {
            return AddGroupResult::kExists;
        }
    }
    db_->AddGroup(name);
    return AddGroupResult::kAdded;
}

void ServerConsole::DeleteGroup(const std::string& name) { db_->DeleteGroup(name); }

std::vector<UserRow> ServerConsole::Users(const std::string& group) { return db_->Users(group); }

std::size_t ServerConsole::StudentCount(const std::string& group) {
    return db_->Users(group).size();
}

std::string ServerConsole::DeleteGroupQuestion(const std::string& group) {
    const std::size_t students = StudentCount(group);
    const std::string question =
        Fill(QCoreApplication::translate("Console", "确定要删除班级“%1”吗？"), group);
    if (students == 0)
        return question +
               QCoreApplication::translate("Console", "这个班级没有学生。").toStdString();
    return question + "\n" +
           Fill(QCoreApplication::translate(
                    "Console",
                    "这个班级有 %1 名学生；他们的账号和文件夹会保留，但不再列在任何班级下。"),
                std::to_string(students));
}

void ServerConsole::AddUsersAsync(QObject* context, const std::string& lines,
                                  const std::string& group,
                                  std::function<void(AddUsersOutcome)> done) {
    StudentBatch batch = SplitStudentBatch(lines);
    // Shared by the two callbacks below: the job fills it on the worker, and the second one reads
    // it only after the job has ended, so it needs no lock.
    auto outcome = std::make_shared<AddUsersOutcome>();
    outcome->refused = std::move(batch.refused);
    const std::size_t typed = batch.names.size();
    TZavuDiskDb* db = db_.get();
    background_.Run(
        context,
        [db, outcome, typed, names = std::move(batch.names), group,
         root = settings_.RootPath]() mutable {
            try {
                db->AddUser(names, group, root);
                // AddUser leaves in names the ones it stored. After an exception this line is
                // skipped and added stays empty.
                outcome->added = std::move(names);
            } catch (const std::exception& e) {
                outcome->error = e.what();
            }
            // With 5 names typed and 4 stored, repeats is 1. After a failure it is set to 0, since
            // the difference would otherwise report all 5 as repeats.
            outcome->repeats = outcome->error.empty() ? typed - outcome->added.size() : 0;
        },
        [outcome, done = std::move(done)] { done(std::move(*outcome)); });
}

AddUsersOutcome ServerConsole::AddUsers(const std::string& lines, const std::string& group) {
    QObject context;
    AddUsersOutcome result;
    // The callback writes to a local by reference, so this relies on WaitForIdle delivering it
    // before it returns; context must live until then too.
    AddUsersAsync(&context, lines, group,
                  [&](AddUsersOutcome outcome) { result = std::move(outcome); });
    WaitForIdle();
    return result;
}

void ServerConsole::DeleteUser(const std::string& name, const std::string& group) {
    db_->DeleteUser(name, group);
}

void ServerConsole::ResetPasswordAsync(QObject* context, const std::string& group,
                                       std::vector<std::string> names,
                                       std::function<void(std::string)> done) {
    auto error = std::make_shared<std::string>();
    TZavuDiskDb* db = db_.get();
    background_.Run(
        context,
        [db, error, group, names = std::move(names)] {
            for (const std::string& name : names) {
                std::string failed;
                // The try block is inside the loop, so one failing account does not keep the names
                // after it from being reset.
                try {
                    if (!db->ResetPassword(group, name))
                        failed =
                            Fill(QCoreApplication::translate("Console", "学生 %1 已不存在"), name);
                } catch (const std::exception& e) {
                    failed = e.what();
                }
                // The line break goes only between messages, so an empty string still means that
                // every reset succeeded.
                if (!failed.empty()) *error += (error->empty() ? "" : "\n") + failed;
            }
        },
        [error, done = std::move(done)] { done(std::move(*error)); });
}

}  // namespace zavu
