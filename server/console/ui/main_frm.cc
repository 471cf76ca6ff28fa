#include "server/console/ui/main_frm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCollator>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>

#include "server/console/app/pack_job.h"
#include "server/console/app/server_console.h"
#include "server/console/app/student_list_model.h"
#include "server/console/ui/add_user_frm.h"
#include "server/console/ui/log_frm.h"
#include "server/console/ui/money_frm.h"
#include "server/console/ui/prompter.h"
#include "server/console/ui/time_table_frm.h"
#include "server/console/ui/ui_style.h"

namespace zavu {

namespace {

constexpr int kWidth = 575;
constexpr int kHeight = 592;
constexpr int kUpperHeight = 206;
const char kHint[] = "学生虚拟盘目录＝[学生组根目录]\\[班级名称]\\[学生姓名]";

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

}  // namespace

TSMainFrm::TSMainFrm(TServerConsole& console, TPrompter& prompter,
                     std::function<bool()> trayAvailable, QWidget* parent)
    : QWidget(parent),
      FConsole(console),
      FPrompter(prompter),
      FTrayAvailable(trayAvailable ? std::move(trayAvailable)
                                   : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      FModel(new TStudentListModel(this)),
      FPackJob(new TPackJob(this)) {
    MakeFixedWindow(*this, kWidth, kHeight);
    setWindowTitle(ProgramCaption());
    BuildUpperPanel();
    BuildLowerPanel();

    TrayIcon = new QSystemTrayIcon(ProgramIcon(), this);
    TrayIcon->setToolTip(QStringLiteral("云盘服务端"));
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
                if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                    ShowFromTray();
            });
    TrayIcon->show();  // Qt places it once a tray appears

    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TSMainFrm::Timer1Timer);
    Timer1->start();

    connect(FPackJob, &TPackJob::progress, this, &TSMainFrm::PackProgressed);
    connect(FPackJob, &TPackJob::finished, this, &TSMainFrm::PackFinished);

    LoadSettings();
    Button6->setFocus();
}

TSMainFrm::~TSMainFrm() = default;

void TSMainFrm::SetWindows(TAddUserFrm* addUser, TTimeTableFrm* timeTable, TLogFrm* log,
                           TMoneyFrm* money) {
    FAddUser = addUser;
    FTimeTable = timeTable;
    FLog = log;
    FMoney = money;
}

void TSMainFrm::BuildUpperPanel() {
    auto* panel = new QWidget(this);
    panel->setGeometry(0, 0, kWidth, kUpperHeight);
    AddTealStrip(*panel);

    Label1 = new QLabel(QStringLiteral("学生组根目录："), panel);
    Label1->setGeometry(20, 14, 96, 24);
    RootPathEdit = new QLineEdit(panel);
    RootPathEdit->setReadOnly(true);
    RootPathEdit->setGeometry(116, 14, 388, 24);
    Button1 = new QPushButton(QStringLiteral("..."), panel);
    Button1->setGeometry(510, 13, 48, 26);

    Label2 = new QLabel(QStringLiteral("课堂资源目录："), panel);
    Label2->setGeometry(20, 48, 96, 24);
    PublicPathEdit = new QLineEdit(panel);
    PublicPathEdit->setReadOnly(true);
    PublicPathEdit->setGeometry(116, 48, 388, 24);
    Button2 = new QPushButton(QStringLiteral("..."), panel);
    Button2->setGeometry(510, 47, 48, 26);

    CheckBox2 = new QCheckBox(QStringLiteral("显示学生列表"), panel);
    CheckBox2->setGeometry(20, 84, 120, 24);
    CheckBox4 = new QCheckBox(QStringLiteral("暂停课程表设置"), panel);
    CheckBox4->setGeometry(144, 84, 130, 24);
    CheckBox3 = new QCheckBox(QStringLiteral("开机自启动"), panel);
    CheckBox3->setGeometry(280, 84, 110, 24);
    Button10 = new QPushButton(QStringLiteral("文件夹打包"), panel);
    Button10->setGeometry(458, 82, 100, 28);

    Label7 = new TLinkLabel(QStringLiteral("设置课程表"), panel);
    Label7->setGeometry(20, 116, 72, 22);
    Label8 = new TLinkLabel(QStringLiteral("查看记录"), panel);
    Label8->setGeometry(104, 116, 60, 22);

    Label4 = new QLabel(QString::fromUtf8(kHint), panel);
    Label4->setFont(KaiFont());
    SetGreen(*Label4);
    Label4->setGeometry(20, 142, 538, 22);
    PackProgress = new QProgressBar(panel);
    PackProgress->setGeometry(20, 172, 300, 20);
    PackProgress->setTextVisible(true);
    PackProgress->hide();

    Button3 = new QPushButton(QStringLiteral("保存"), panel);
    Button3->setGeometry(366, 168, 90, 28);
    Button6 = new QPushButton(QStringLiteral("退出"), panel);
    Button6->setGeometry(468, 168, 90, 28);

    connect(Button1, &QPushButton::clicked, this, [this] { ChooseFolder(true); });
    connect(Button2, &QPushButton::clicked, this, [this] { ChooseFolder(false); });
    connect(Button10, &QPushButton::clicked, this, &TSMainFrm::Button10Click);
    connect(Button3, &QPushButton::clicked, this, [this] { Guarded([this] { FConsole.Save(); }); });
    connect(Button6, &QPushButton::clicked, this, &TSMainFrm::Button6Click);
    connect(CheckBox2, &QCheckBox::clicked, this,
            [this](bool on) { Guarded([&] { FConsole.SetStudentList(on); }); });
    connect(CheckBox3, &QCheckBox::clicked, this, [this](bool on) {
        // The box shows what the autostart entry really is.
        if (!Guarded([&] { FConsole.SetAutoRun(on); })) CheckBox3->setChecked(!on);
    });
    connect(CheckBox4, &QCheckBox::clicked, this,
            [this](bool on) { Guarded([&] { FConsole.SetPaused(on); }); });
    connect(Label7, &TLinkLabel::clicked, this, [this] {
        if (!FTimeTable) return;
        FTimeTable->show();
        FTimeTable->raise();
        FTimeTable->activateWindow();
    });
    connect(Label8, &TLinkLabel::clicked, this, [this] {
        if (FLog) FLog->ShowSysLog();
    });
}

void TSMainFrm::BuildLowerPanel() {
    auto* panel = new QWidget(this);
    panel->setGeometry(0, kUpperHeight + 2, kWidth, kHeight - kUpperHeight - 2);
    AddTealStrip(*panel);

    Label3 = new QLabel(QStringLiteral("选择班级："), panel);
    Label3->setGeometry(20, 10, 70, 26);
    ComboBox1 = new QComboBox(panel);
    ComboBox1->setGeometry(90, 10, 200, 26);
    Button4 = new QPushButton(QStringLiteral("+"), panel);
    Button4->setGeometry(296, 9, 30, 28);
    Button5 = new QPushButton(QStringLiteral("－"), panel);
    Button5->setGeometry(330, 9, 30, 28);
    Label9 = new TLinkLabel(QStringLiteral("当前班级"), panel);
    Label9->setGeometry(376, 12, 60, 22);

    ListView1 = new QTableView(panel);
    ListView1->setGeometry(20, 44, 538, 270);
    ListView1->setModel(FModel);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setShowGrid(true);
    ListView1->verticalHeader()->hide();
    ListView1->verticalHeader()->setDefaultSectionSize(22);
    ListView1->horizontalHeader()->setSectionsClickable(true);
    ListView1->horizontalHeader()->setSortIndicatorShown(false);
    ListView1->setColumnWidth(TStudentListModel::kId, 100);
    for (int c = TStudentListModel::kGroup; c < TStudentListModel::kColumnCount; ++c) {
        ListView1->setColumnWidth(c, 100);
    }
    ListView1->horizontalHeader()->setStretchLastSection(true);

    const int row = 322;
    Label5 = new QLabel(QStringLiteral("姓名："), panel);
    Label5->setGeometry(20, row, 40, 28);
    Edit1 = new QLineEdit(panel);
    Edit1->setGeometry(60, row + 1, 130, 26);
    Button9 = new QPushButton(QStringLiteral("查找"), panel);
    Button9->setGeometry(196, row, 64, 28);
    Button7 = new QPushButton(QStringLiteral("添加"), panel);
    Button7->setGeometry(310, row, 64, 28);
    Button8 = new QPushButton(QStringLiteral("删除"), panel);
    Button8->setGeometry(380, row, 64, 28);
    ResetButton = new QPushButton(QStringLiteral("重置密码"), panel);
    ResetButton->setGeometry(470, row, 88, 28);

    Label6 = new TLinkLabel(QStringLiteral("zavuDisk 开发组制作，感谢使用。  打赏作者"), panel);
    QFont small = Label6->font();
    small.setPixelSize(11);
    Label6->setFont(small);
    SetGreen(*Label6);
    Label6->setGeometry(20, panel->height() - 26, 538, 20);
    Label6->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    connect(ComboBox1, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) RefreshListView(ComboBox1->itemText(index));
    });
    connect(ListView1->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { FModel->ColumnClicked(column); });
    connect(Button4, &QPushButton::clicked, this, &TSMainFrm::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TSMainFrm::Button5Click);
    connect(Button7, &QPushButton::clicked, this, &TSMainFrm::Button7Click);
    connect(Button8, &QPushButton::clicked, this, &TSMainFrm::Button8Click);
    connect(Button9, &QPushButton::clicked, this, &TSMainFrm::Button9Click);
    connect(ResetButton, &QPushButton::clicked, this, &TSMainFrm::ResetButtonClick);
    connect(Label9, &TLinkLabel::clicked, this, &TSMainFrm::Label9Click);
    connect(Label6, &TLinkLabel::clicked, this, [this] {
        if (!FMoney) return;
        Guarded([this] { FMoney->Showerweima(Q(FConsole.TipPictureUrl())); });
        FMoney->show();
        FMoney->raise();
    });
}

template <typename F>
bool TSMainFrm::Guarded(F&& action) {
    try {
        action();
        return true;
    } catch (const std::exception& e) {
        FPrompter.Error(this, QString::fromUtf8(e.what()));
        return false;
    }
}

void TSMainFrm::LoadSettings() {
    const TServerSettings& s = FConsole.Settings();
    RootPathEdit->setText(Q(s.RootPath));
    PublicPathEdit->setText(Q(s.PublicPath));
    CheckBox2->setChecked(s.GroupList == 1);
    CheckBox3->setChecked(s.AutoRun == 1);
    CheckBox4->setChecked(FConsole.Paused());
    Guarded([this] {
        for (const std::string& group : FConsole.Groups()) InsertGroupSorted(Q(group));
    });
    ComboBox1->setCurrentIndex(-1);
}

void TSMainFrm::InsertGroupSorted(const QString& name) {
    // The combo stays sorted alphabetically, letter case aside.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    int at = 0;
    while (at < ComboBox1->count() && collator.compare(ComboBox1->itemText(at), name) <= 0) ++at;
    ComboBox1->insertItem(at, name);
}

QString TSMainFrm::ChosenGroup() const {
    return ComboBox1->currentIndex() >= 0 ? ComboBox1->currentText() : QString();
}

int TSMainFrm::SelectedRow() const {
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TSMainFrm::Timer1Timer() {
    Timer1->stop();
    Guarded([this] {
        if (FConsole.TimeTableEmpty()) {
            // With an empty time table every class may log in.
            CheckBox4->setChecked(true);
            FConsole.SetPaused(true);
        }
    });
    // A folder on a disk that is not there: tell the teacher and stay.
    const std::vector<std::string> missing = FConsole.MissingFolders();
    if (!missing.empty()) {
        QStringList lines;
        for (const std::string& line : missing) lines << Q(line);
        FPrompter.Error(this, lines.join('\n'));
        return;
    }
    if (!RootPathEdit->text().isEmpty()) HideToTray();
}

void TSMainFrm::RefreshListView(const QString& group) {
    FModel->Clear();
    Guarded([&] { FModel->SetRows(FConsole.Users(S(group))); });
}

void TSMainFrm::HideToTray() {
    if (FTrayAvailable()) {
        hide();
    } else {
        showMinimized();
    }
}

void TSMainFrm::ShowFromTray() {
    showNormal();
    raise();
    activateWindow();
}

void TSMainFrm::ChooseFolder(bool root) {
    const QString title = (root ? Label1 : Label2)->text();
    const std::optional<QString> folder = FPrompter.ChooseFolder(this, title);
    if (!folder) return;
    Guarded([&] {
        if (root) {
            FConsole.SetRootPath(S(*folder));
            RootPathEdit->setText(*folder);
        } else {
            FConsole.SetPublicPath(S(*folder));
            PublicPathEdit->setText(*folder);
        }
    });
}

void TSMainFrm::Button10Click() {
    if (FPackJob->Running()) return;
    const std::optional<QString> folder =
        FPrompter.ChooseFolder(this, QStringLiteral("选择要打包的文件夹"));
    if (!folder) return;
    if (!Guarded([&] { FPackJob->Start(*folder); })) return;
    Button10->setEnabled(false);
    PackProgress->setValue(0);
    PackProgress->show();
}

void TSMainFrm::PackProgressed(const QString& member, qint64 done, qint64 total) {
    Label4->setText(QStringLiteral("正在打包文件：") + member);
    PackProgress->setMaximum(1000);
    PackProgress->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
}

void TSMainFrm::PackFinished(bool ok, const QString& archive, const QString& error) {
    Button10->setEnabled(true);
    PackProgress->hide();
    if (ok) {
        Label4->setText(QStringLiteral("打包完成：") + archive);
    } else {
        FPrompter.Error(this, error);
    }
}

void TSMainFrm::Button4Click() {
    const std::optional<QString> name =
        FPrompter.InputText(this, QStringLiteral("添加班级"), QStringLiteral("班级名称："), {});
    if (!name) return;
    Guarded([&] {
        if (FConsole.AddGroup(S(*name)) == TServerConsole::AddGroupResult::kAdded) {
            InsertGroupSorted(*name);
        }
    });
}

void TSMainFrm::Button5Click() {
    const QString group = ChosenGroup();
    if (group.isEmpty()) return;
    Guarded([&] {
        FConsole.DeleteGroup(S(group));
        ComboBox1->removeItem(ComboBox1->currentIndex());
        ComboBox1->setCurrentIndex(-1);
    });
}

void TSMainFrm::Button7Click() {
    const QString group = ChosenGroup();
    if (group.isEmpty() || !FAddUser) return;
    FAddUser->setWindowTitle(QStringLiteral("添加学生到班级") + group);
    FAddUser->Memo1->clear();
    if (FPrompter.Exec(*FAddUser) == QDialog::Accepted) {
        Guarded([&] { FConsole.AddUsers(S(FAddUser->Memo1->toPlainText()), S(group)); });
    }
    RefreshListView(group);
}

void TSMainFrm::Button8Click() {
    const int row = SelectedRow();
    if (row < 0) return;
    const TUserRow student = FModel->Row(row);
    Guarded([&] { FConsole.DeleteUser(student.UserName, student.GroupName); });
    RefreshListView(Q(student.GroupName));
}

void TSMainFrm::Button9Click() {
    const int row = FModel->FindName(Edit1->text());
    if (row < 0) {
        FPrompter.Message(this, QStringLiteral("未找到"));
        return;
    }
    const QModelIndex index = FModel->index(row, 0);
    ListView1->setFocus();
    ListView1->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ListView1->scrollTo(index);
}

void TSMainFrm::ResetButtonClick() {
    const int row = SelectedRow();
    if (row < 0) return;
    const TUserRow student = FModel->Row(row);
    if (!FPrompter.Confirm(
            this, QStringLiteral("确定要把 %1 的密码重置为初始密码吗？").arg(Q(student.UserName)),
            QStringLiteral("重置密码"))) {
        return;
    }
    Guarded([&] { FConsole.ResetPassword(student.GroupName, student.UserName); });
    RefreshListView(Q(student.GroupName));
}

void TSMainFrm::Label9Click() {
    std::string current;
    if (!Guarded([&] { current = FConsole.CurrentGroupName(); })) return;
    const int index = ComboBox1->findText(Q(current), Qt::MatchFixedString);
    ComboBox1->setCurrentIndex(index);
    if (index >= 0) RefreshListView(ComboBox1->itemText(index));
    FPrompter.Message(this, current.empty() ? QStringLiteral("当前班级：无") : Q(current));
}

void TSMainFrm::Button6Click() {
    FExit = true;
    close();
}

void TSMainFrm::closeEvent(QCloseEvent* event) {
    if (!FExit) {
        event->ignore();
        HideToTray();
        return;
    }
    FPackJob->Cancel();
    FConsole.Stop();
    TrayIcon->hide();
    event->accept();
    emit exitRequested();
}

}  // namespace zavu
