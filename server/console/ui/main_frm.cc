/*
 * Builds the teacher's window in two striped panels, fills the controls from the console, and
 * turns each click into a console or model call. Nearly all console calls run inside Guarded,
 * which turns an exception into an error box, so a control is usually updated in the same guarded
 * action, after the call that could fail. RefreshListView is the one path that loads a class into
 * the table; choosing a class, adding or deleting students, resetting passwords and outside store
 * changes all lead there. Adding students and resetting passwords finish in callbacks that compare
 * their class with the chosen one before redrawing. Closing hides the window unless FExit was set
 * first.
 */
#include "server/console/ui/main_frm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCollator>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "server/console/app/pack_job.h"
#include "server/console/app/server_console.h"
#include "server/console/app/student_list_model.h"
#include "server/console/ui/add_user_frm.h"
#include "server/console/ui/lesson_frm.h"
#include "server/console/ui/log_frm.h"
#include "server/console/ui/money_frm.h"
#include "server/console/ui/prompter.h"
#include "server/console/ui/settings_dialog.h"
#include "server/console/ui/time_table_frm.h"
#include "server/console/ui/ui_style.h"
#include "server/console/ui/versions_dialog.h"
#include "server/db/roster.h"

namespace zavu {

namespace {

// Start size in pixels, handed to MakeWindow once both panels exist.
constexpr int kWidth = 575;
constexpr int kHeight = 592;
// QT_TRANSLATE_NOOP just marks the text for the translation tools; BuildUpperPanel does the lookup
// when it creates Label4, so the "Console" context must be the same in both places.
const char kHint[] =
    QT_TRANSLATE_NOOP("Console", "学生虚拟盘目录＝[学生组根目录]\\[班级名称]\\[学生姓名]");

// Q and S convert between the console's std::string and Qt's QString; both directions use UTF-8,
// so Chinese names survive the round trip.
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

}  // namespace

// An empty trayAvailable is replaced by Qt's own check, so FTrayAvailable can be called without
// testing it. The model and the pack job are children of this window and are deleted with it.
TSMainFrm::TSMainFrm(ServerConsole& console, Prompter& prompter,
                     std::function<bool()> trayAvailable, QWidget* parent)
    : QWidget(parent),
      FConsole(console),
      FPrompter(prompter),
      FTrayAvailable(trayAvailable ? std::move(trayAvailable)
                                   : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      FModel(new StudentListModel(this)),
      FPackJob(new PackJobRunner(this)) {
    setWindowTitle(ProgramCaption());
    // The layout must exist before the two Build calls, which fetch it through layout() and cast
    // it to QBoxLayout.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    BuildUpperPanel();
    BuildLowerPanel();
    settingsDialog_ = new SettingsDialog(this);
    connect(settingsDialog_, &SettingsDialog::saveRequested, this, &TSMainFrm::SaveSettings);
    MakeWindow(*this, kWidth, kHeight);

    TrayIcon = new QSystemTrayIcon(ProgramIcon(), this);
    TrayIcon->setToolTip(QCoreApplication::translate("Console", "云盘服务端"));
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
                // Other activation reasons, such as a middle click or a context-menu request, do
                // nothing.
                if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                    ShowFromTray();
            });
    TrayIcon->show();  // Qt places it once a tray appears

    Timer1 = new QTimer(this);
    // The start-up check runs once, a second after construction, when the event loop is running
    // and the window can already be seen.
    Timer1->setSingleShot(true);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TSMainFrm::Timer1Timer);
    Timer1->start();
    // The disk fills while the window is open: look again now and then.
    auto* reserveTimer = new QTimer(this);
    reserveTimer->setInterval(30000);
    connect(reserveTimer, &QTimer::timeout, this, &TSMainFrm::RefreshReserve);
    reserveTimer->start();

    connect(FPackJob, &PackJobRunner::progress, this, &TSMainFrm::PackProgressed);
    connect(FPackJob, &PackJobRunner::finished, this, &TSMainFrm::PackFinished);

    // Needs the controls from both Build calls. The store signal is connected after this, so
    // StoreChanged starts from a filled combo.
    LoadSettings();
    RefreshAddress();
    connect(&FConsole.Changes(), &StoreChangeSignal::changed, this, &TSMainFrm::StoreChanged);
    Button6->setFocus();
}

TSMainFrm::~TSMainFrm() = default;

// The windows stay owned by the caller, and a null pointer turns the matching link or button into
// a no-op. Call it once: every call with an add-students window adds another connection, and
// AddStudents would then run more than once per request.
void TSMainFrm::SetWindows(TAddUserFrm* addUser, TTimeTableFrm* timeTable, TLogFrm* log,
                           TMoneyFrm* money) {
    FAddUser = addUser;
    FTimeTable = timeTable;
    FLog = log;
    FMoney = money;
    if (FAddUser) {
        connect(FAddUser, &TAddUserFrm::addRequested, this, &TSMainFrm::AddStudents);
    }
}

void TSMainFrm::BuildUpperPanel() {
    QWidget* panel = AddStripedPanel(*this);
    // AddStripedPanel returns the inner panel that takes the controls; its parent widget is what
    // belongs in the window's layout.
    static_cast<QBoxLayout*>(layout())->addWidget(panel->parentWidget());
    // The upper panel keeps its natural height, so extra window height goes to the lower panel,
    // which is added with stretch 1.
    panel->parentWidget()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    Label1 = new QLabel(QCoreApplication::translate("Console", "学生组根目录："), panel);
    RootPathEdit = new QLineEdit(panel);
    // Read-only because a path has to come from ChooseFolder, which hands it to the console before
    // showing it here.
    RootPathEdit->setReadOnly(true);
    Button1 = new QPushButton(QStringLiteral("..."), panel);
    Label2 = new QLabel(QCoreApplication::translate("Console", "课堂资源目录："), panel);
    PublicPathEdit = new QLineEdit(panel);
    PublicPathEdit->setReadOnly(true);
    Button2 = new QPushButton(QStringLiteral("..."), panel);
    for (QPushButton* dots : {Button1, Button2}) dots->setFixedWidth(48);

    CheckBox2 = new QCheckBox(QCoreApplication::translate("Console", "显示学生列表"), panel);
    CheckBox4 = new QCheckBox(QCoreApplication::translate("Console", "暂停课程表设置"), panel);
    CheckBox3 = new QCheckBox(QCoreApplication::translate("Console", "开机自启动"), panel);
    Button10 = new QPushButton(QCoreApplication::translate("Console", "文件夹打包"), panel);
    Button10->setMinimumWidth(100);

    Label7 = new LinkLabel(QCoreApplication::translate("Console", "设置课程表"), panel);
    Label8 = new LinkLabel(QCoreApplication::translate("Console", "查看记录"), panel);
    settingsLink_ = new LinkLabel(QCoreApplication::translate("Console", "服务器设置"), panel);
    LessonLink = new LinkLabel(QCoreApplication::translate("Console", "课堂"), panel);

    Label4 = new QLabel(QCoreApplication::translate("Console", kHint), panel);
    Label4->setFont(KaiFont());
    SetGreen(*Label4);
    // Long packing paths must not widen the window.
    Label4->setMinimumWidth(1);
    Label4->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    addressLabel_ = new QLabel(panel);
    addressLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Same reason as for Label4: a long address line is cut off and does not widen the window.
    addressLabel_->setMinimumWidth(1);
    addressLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    PackProgress = new QProgressBar(panel);
    PackProgress->setTextVisible(true);
    PackProgress->setMaximumWidth(300);
    PackProgress->hide();

    Button3 = new QPushButton(QCoreApplication::translate("Console", "保存"), panel);
    Button6 = new QPushButton(QCoreApplication::translate("Console", "退出"), panel);
    for (QPushButton* button : {Button3, Button6}) button->setMinimumWidth(90);

    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(14, 12, 16, 10);
    grid->setVerticalSpacing(8);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(RootPathEdit, 0, 1);
    grid->addWidget(Button1, 0, 2);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(PublicPathEdit, 1, 1);
    grid->addWidget(Button2, 1, 2);
    auto* boxes = new QHBoxLayout;
    boxes->setSpacing(18);
    boxes->addWidget(CheckBox2);
    boxes->addWidget(CheckBox4);
    boxes->addWidget(CheckBox3);
    boxes->addStretch();
    boxes->addWidget(Button10);
    grid->addLayout(boxes, 2, 0, 1, 3);
    auto* links = new QHBoxLayout;
    links->setSpacing(16);
    links->addWidget(Label7);
    links->addWidget(Label8);
    links->addWidget(settingsLink_);
    links->addWidget(LessonLink);
    links->addStretch();
    grid->addLayout(links, 3, 0, 1, 3);
    grid->addWidget(Label4, 4, 0, 1, 3);
    grid->addWidget(addressLabel_, 5, 0, 1, 3);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(PackProgress, 1);
    bottom->addStretch();
    bottom->addWidget(Button3);
    bottom->addWidget(Button6);
    grid->addLayout(bottom, 6, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    connect(Button1, &QPushButton::clicked, this, [this] { ChooseFolder(true); });
    connect(Button2, &QPushButton::clicked, this, [this] { ChooseFolder(false); });
    connect(Button10, &QPushButton::clicked, this, &TSMainFrm::Button10Click);
    connect(Button3, &QPushButton::clicked, this, [this] { Guarded([this] { FConsole.Save(); }); });
    connect(Button6, &QPushButton::clicked, this, &TSMainFrm::Button6Click);
    // The boxes listen to clicked, not toggled. Qt emits clicked for user actions but not for
    // setChecked, so LoadSettings, StoreChanged and Timer1Timer can set a box without writing the
    // value back to the console.
    connect(CheckBox2, &QCheckBox::clicked, this,
            [this](bool on) { Guarded([&] { FConsole.SetStudentList(on); }); });
    connect(CheckBox3, &QCheckBox::clicked, this, [this](bool on) {
        // The box shows what the autostart entry really is.
        if (!Guarded([&] { FConsole.SetAutoRun(on); })) CheckBox3->setChecked(!on);
    });
    connect(CheckBox4, &QCheckBox::clicked, this,
            [this](bool on) { Guarded([&] { FConsole.SetPaused(on); }); });
    connect(Label7, &LinkLabel::clicked, this, [this] {
        if (!FTimeTable) return;
        FTimeTable->show();
        FTimeTable->raise();
        FTimeTable->activateWindow();
    });
    connect(Label8, &LinkLabel::clicked, this, [this] {
        if (FLog) FLog->ShowSysLog();
    });
    connect(settingsLink_, &LinkLabel::clicked, this, &TSMainFrm::OpenSettings);
    connect(LessonLink, &LinkLabel::clicked, this, [this] {
        // With no class chosen the lesson window gets an empty name.
        if (FLesson) FLesson->ShowFor(ChosenGroup());
    });
}

void TSMainFrm::BuildLowerPanel() {
    QWidget* panel = AddStripedPanel(*this);
    static_cast<QBoxLayout*>(layout())->addWidget(panel->parentWidget(), 1);

    Label3 = new QLabel(QCoreApplication::translate("Console", "选择班级："), panel);
    ComboBox1 = new QComboBox(panel);
    ComboBox1->setMinimumWidth(200);
    // Keeps the combo's width independent of its items, so a long class name cannot push the
    // buttons aside.
    ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Button4 = new QPushButton(QStringLiteral("+"), panel);
    Button5 = new QPushButton(QStringLiteral("－"), panel);
    for (QPushButton* button : {Button4, Button5}) button->setFixedWidth(30);
    Label9 = new LinkLabel(QCoreApplication::translate("Console", "当前班级"), panel);

    ListView1 = new QTableView(panel);
    ListView1->setModel(FModel);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several students at once for a password reset.
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setShowGrid(true);
    ListView1->verticalHeader()->hide();
    // The same 22 is used below for the minimum height, 22 * 4 + 26 = 114 pixels, so change both
    // together.
    ListView1->verticalHeader()->setDefaultSectionSize(22);
    // Header clicks go to the model's ColumnClicked further down, not to the view's built-in
    // sorting, and so the view's sort arrow stays off.
    ListView1->horizontalHeader()->setSectionsClickable(true);
    ListView1->horizontalHeader()->setSortIndicatorShown(false);
    ListView1->setColumnWidth(StudentListModel::kId, 100);
    for (int c = StudentListModel::kGroup; c < StudentListModel::kColumnCount; ++c) {
        ListView1->setColumnWidth(c, 100);
    }
    ListView1->horizontalHeader()->setStretchLastSection(true);
    // Room for a few rows at least; the rest of the height is the list's.
    ListView1->setMinimumHeight(22 * 4 + 26);

    Label5 = new QLabel(QCoreApplication::translate("Console", "姓名："), panel);
    Edit1 = new QLineEdit(panel);
    Edit1->setMaximumWidth(160);
    Button9 = new QPushButton(QCoreApplication::translate("Console", "查找"), panel);
    Button7 = new QPushButton(QCoreApplication::translate("Console", "添加"), panel);
    Button8 = new QPushButton(QCoreApplication::translate("Console", "删除"), panel);
    ResetButton = new QPushButton(QCoreApplication::translate("Console", "重置密码"), panel);
    VersionsButton = new QPushButton(QCoreApplication::translate("Console", "历史版本"), panel);
    ReserveLabel =
        new QLabel(QCoreApplication::translate("Console", "上传被拒绝：服务器的磁盘快满了"), panel);
    ReserveLabel->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    ReserveLabel->hide();
    for (QPushButton* button : {Button9, Button7, Button8}) button->setMinimumWidth(64);

    Label6 = new LinkLabel(
        QCoreApplication::translate("Console", "zavuDisk 开发组制作，感谢使用。  打赏作者"), panel);
    QFont small = Label6->font();
    small.setPixelSize(11);
    Label6->setFont(small);
    SetGreen(*Label6);
    Label6->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 8, 16, 6);
    auto* classes = new QHBoxLayout;
    classes->addWidget(Label3);
    classes->addWidget(ComboBox1, 1);
    classes->addWidget(Button4);
    classes->addWidget(Button5);
    classes->addSpacing(10);
    classes->addWidget(Label9);
    classes->addStretch(1);
    column->addLayout(classes);
    column->addWidget(ListView1, 1);
    auto* students = new QHBoxLayout;
    students->addWidget(Label5);
    students->addWidget(Edit1);
    students->addWidget(Button9);
    students->addStretch();
    students->addWidget(Button7);
    students->addWidget(Button8);
    students->addSpacing(16);
    students->addWidget(ResetButton);
    students->addWidget(VersionsButton);
    column->addLayout(students);
    column->addWidget(ReserveLabel);
    column->addWidget(Label6);

    // activated fires for a choice by the user but not for setCurrentIndex, so code that changes
    // the class itself must call RefreshListView too.
    connect(ComboBox1, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) RefreshListView(ComboBox1->itemText(index));
    });
    connect(ListView1->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int section) { FModel->ColumnClicked(section); });
    connect(Button4, &QPushButton::clicked, this, &TSMainFrm::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TSMainFrm::Button5Click);
    connect(Button7, &QPushButton::clicked, this, &TSMainFrm::Button7Click);
    connect(Button8, &QPushButton::clicked, this, &TSMainFrm::Button8Click);
    connect(Button9, &QPushButton::clicked, this, &TSMainFrm::Button9Click);
    connect(ResetButton, &QPushButton::clicked, this, &TSMainFrm::ResetButtonClick);
    connect(VersionsButton, &QPushButton::clicked, this, &TSMainFrm::VersionsButtonClick);
    connect(Label9, &LinkLabel::clicked, this, &TSMainFrm::Label9Click);
    connect(Label6, &LinkLabel::clicked, this, [this] {
        if (!FMoney) return;
        // If the picture cannot be set, Guarded shows the error and returns, and the window still
        // opens.
        Guarded([this] { FMoney->Showerweima(Q(FConsole.TipPictureUrl())); });
        FMoney->show();
        FMoney->raise();
    });
}

// Runs the action and returns true, or shows the message of a std::exception and returns false.
// Callers test the result when later steps depend on success. It keeps such exceptions out of Qt's
// event loop, which is not made to carry them; a thrown object of another type still passes
// through. As a template it is defined here, and it can be used only in this source file.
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
    const ServerSettings& s = FConsole.Settings();
    RootPathEdit->setText(Q(s.RootPath));
    PublicPathEdit->setText(Q(s.PublicPath));
    CheckBox2->setChecked(s.GroupList == 1);
    CheckBox3->setChecked(s.AutoRun == 1);
    CheckBox4->setChecked(FConsole.Paused());
    // The groups are read before the first insert, so a failed read leaves the combo empty and not
    // half filled.
    Guarded([this] {
        for (const std::string& group : FConsole.Groups()) InsertGroupSorted(Q(group));
    });
    // QComboBox selects the first item inserted into an empty combo by itself. Without this line a
    // class would look chosen while the table is empty.
    ComboBox1->setCurrentIndex(-1);
}

// Walks past every item that sorts before or equal to the name and inserts there. With A, b, C in
// the combo, "B" passes A and b, stops at C and goes in at index 2, giving A, b, B, C. This works
// only while the combo is already in order.
void TSMainFrm::InsertGroupSorted(const QString& name) {
    // The combo stays sorted alphabetically, letter case aside.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    int at = 0;
    while (at < ComboBox1->count() && collator.compare(ComboBox1->itemText(at), name) <= 0) ++at;
    ComboBox1->insertItem(at, name);
}

// An empty string means that no class is chosen; callers test for that and not for an index.
QString TSMainFrm::ChosenGroup() const {
    return ComboBox1->currentIndex() >= 0 ? ComboBox1->currentText() : QString();
}

// Returns -1 when nothing is selected. The table allows several rows, but callers of this act on
// one; ResetButtonClick reads the whole selection itself.
int TSMainFrm::SelectedRow() const {
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Decides whether the window may go to the tray after start-up. It stays open when the server is
// not listening, when a folder is missing, when no root path is set yet, or when there is no tray.
void TSMainFrm::Timer1Timer() {
    // The method is public and may be called before the timer fires; stopping the timer keeps the
    // check from running a second time.
    Timer1->stop();
    Guarded([this] {
        if (FConsole.TimeTableEmpty()) {
            // With an empty time table every class may log in.
            CheckBox4->setChecked(true);
            FConsole.PauseEmptyTimeTable();
        }
    });
    RefreshAddress();
    RefreshReserve();
    // Not listening: the teacher has been told and needs the window.
    if (!FConsole.ListenError().empty()) return;
    // A folder on a disk that is not there: tell the teacher and stay.
    const std::vector<std::string> missing = FConsole.MissingFolders();
    if (!missing.empty()) {
        QStringList lines;
        for (const std::string& line : missing) lines << Q(line);
        FPrompter.Error(this, lines.join('\n'));
        return;
    }
    // Only into a tray the teacher can see: without one the window stays,
    // so opening the program from the menu always shows it.
    if (!RootPathEdit->text().isEmpty() && FTrayAvailable()) hide();
}

void TSMainFrm::RefreshAddress() { addressLabel_->setText(Q(FConsole.AddressText())); }

// Clears first, so a failed read shows an empty table and not the students of the class shown
// before. Students and usage are guarded separately: if usage cannot be read, the names still
// appear. SetRows comes first, as the usage belongs to rows already in the model.
void TSMainFrm::RefreshListView(const QString& group) {
    FModel->Clear();
    Guarded([&] { FModel->SetRows(FConsole.Users(S(group))); });
    Guarded([&] { FModel->SetUsage(ClassUsage(FConsole.Db(), S(group))); });
    RefreshReserve();
}

// Brings the window in line with a store changed from outside, keeping the chosen class if it
// still exists.
void TSMainFrm::StoreChanged() {
    CheckBox2->setChecked(FConsole.Settings().GroupList == 1);
    CheckBox4->setChecked(FConsole.Paused());
    const QString chosen = ChosenGroup();
    Guarded([&] {
        QStringList shown, stored;
        for (int i = 0; i < ComboBox1->count(); ++i) shown << ComboBox1->itemText(i);
        for (const std::string& group : FConsole.Groups()) stored << Q(group);
        // Both lists get the same plain sort, so only their contents are compared; the combo's own
        // order ignores case and could differ. If they match, the combo is left alone and an open
        // drop-down is not disturbed.
        shown.sort();
        stored.sort();
        if (shown == stored) return;
        // Reached only after Groups has succeeded, so a failed read keeps the old classes on
        // screen.
        ComboBox1->clear();
        for (const QString& group : stored) InsertGroupSorted(group);
        // findText gives -1 if the chosen class is gone, which leaves no class chosen and leads to
        // the empty table below. It also undoes the automatic choice of the first inserted item.
        ComboBox1->setCurrentIndex(ComboBox1->findText(chosen));
    });
    if (ChosenGroup().isEmpty()) {
        FModel->Clear();
        RefreshReserve();
    } else {
        RefreshListView(ChosenGroup());  // students, use and quotas
    }
    if (FTimeTable) FTimeTable->RefreshListView();
}

// If the check throws, below stays false and the warning is hidden.
void TSMainFrm::RefreshReserve() {
    bool below = false;
    Guarded([&] { below = BelowReserve(FConsole.Db()); });
    ReserveLabel->setVisible(below);
}

void TSMainFrm::VersionsButtonClick() {
    const int row = SelectedRow();
    if (row < 0) return;
    const UserRow& student = FModel->Row(row);
    auto* dialog = new VersionsDialog(FConsole.Db(), {student.GroupName, student.UserId},
                                      Q(student.UserName), this);
    // show returns at once, so the dialog outlives this method and has to free itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

// The tray is asked for each time because it can appear or vanish while the program runs. Hiding
// without one would leave the teacher no icon to bring the window back.
void TSMainFrm::HideToTray() {
    if (FTrayAvailable()) {
        hide();
    } else {
        showMinimized();
    }
}

void TSMainFrm::ShowFromTray() {
    // The machine's addresses may have changed while the window was hidden.
    RefreshAddress();
    showNormal();
    raise();
    activateWindow();
}

void TSMainFrm::ChooseFolder(bool root) {
    // The picker's title is the caption next to the field, so the two always agree.
    const QString title = (root ? Label1 : Label2)->text();
    const std::optional<QString> folder = FPrompter.ChooseFolder(this, title);
    if (!folder) return;
    // The field changes only after the console has taken the path. If the console throws, the old
    // path stays visible.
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

// Starts packing in the background; PackProgressed and PackFinished report from there. The
// controls change only after Start has succeeded, so a failed start leaves the button usable.
void TSMainFrm::Button10Click() {
    if (FPackJob->Running()) return;
    const std::optional<QString> folder =
        FPrompter.ChooseFolder(this, QCoreApplication::translate("Console", "选择要打包的文件夹"));
    if (!folder) return;
    if (!Guarded([&] { FPackJob->Start(*folder); })) return;
    Button10->setEnabled(false);
    PackProgress->setValue(0);
    PackProgress->show();
}

// The bar counts in thousandths: 512 of 2048 bytes gives 512 * 1000 / 2048 = 250. The
// multiplication is done in 64 bits and narrowed after the division, since byte counts of large
// folders do not fit an int. A total of 0 shows an empty bar and avoids dividing by zero.
void TSMainFrm::PackProgressed(const QString& member, qint64 done, qint64 total) {
    Label4->setText(QCoreApplication::translate("Console", "正在打包文件：") + member);
    PackProgress->setMaximum(1000);
    PackProgress->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
}

// Undoes what Button10Click did to the button and the bar, whether packing worked or not.
void TSMainFrm::PackFinished(bool ok, const QString& archive, const QString& error) {
    Button10->setEnabled(true);
    PackProgress->hide();
    if (ok) {
        Label4->setText(QCoreApplication::translate("Console", "打包完成：") + archive);
    } else {
        FPrompter.Error(this, error);
    }
}

void TSMainFrm::Button4Click() {
    const std::optional<QString> name =
        FPrompter.InputText(this, QCoreApplication::translate("Console", "添加班级"),
                            QCoreApplication::translate("Console", "班级名称："), {});
    // No value means the input was cancelled; an empty name is treated the same way.
    if (!name || name->isEmpty()) return;
    Guarded([&] {
        // Only a class that was really added gets a new item. Any other result relies on the
        // lookup below to find the item already there.
        if (FConsole.AddGroup(S(*name)) == ServerConsole::AddGroupResult::kAdded) {
            InsertGroupSorted(*name);
        }
        // The class just named (or the one it matches) is chosen at once, so
        // "添加" goes to it and not to the class chosen before.
        const int index = ComboBox1->findText(*name, Qt::MatchFixedString);
        // MatchFixedString ignores case, so typing "3a" when "3A" exists selects "3A". The table
        // is then loaded with the item's own spelling, not the typed one.
        ComboBox1->setCurrentIndex(index);
        if (index >= 0) RefreshListView(ComboBox1->itemText(index));
    });
}

void TSMainFrm::Button5Click() {
    const QString group = ChosenGroup();
    if (group.isEmpty()) return;
    QString question;
    // If the question cannot be built, nothing is deleted: the teacher must have seen what the
    // deletion means.
    if (!Guarded([&] { question = Q(FConsole.DeleteGroupQuestion(S(group))); })) return;
    if (!FPrompter.Confirm(this, question, QCoreApplication::translate("Console", "删除班级")))
        return;
    Guarded([&] {
        // The store goes first; if it throws, the class stays in the combo.
        FConsole.DeleteGroup(S(group));
        ComboBox1->removeItem(ComboBox1->currentIndex());
        // After removing the current item QComboBox picks a neighbour by itself. Clearing the
        // choice keeps the next click on a class button from hitting a class nobody chose.
        ComboBox1->setCurrentIndex(-1);
    });
}

// Empties the add-students window, opens it for the chosen class and reloads the table once it is
// closed. While it is open, its addRequested signal leads to AddStudents, and the answer comes
// back in StudentsAdded.
void TSMainFrm::Button7Click() {
    const QString group = ChosenGroup();
    if (group.isEmpty() || !FAddUser) return;
    // Remembered separately because StoreChanged can alter the combo while the dialog is open; the
    // students must still go to the class named in its title.
    addGroup_ = group;
    FAddUser->setWindowTitle(QCoreApplication::translate("Console", "添加学生到班级") + group);
    FAddUser->Memo1->clear();
    FAddUser->ShowRefused({});
    FAddUser->Memo1->setFocus();
    FPrompter.Exec(*FAddUser);
    RefreshListView(group);
}

void TSMainFrm::AddStudents() {
    // One background job at a time: a request made while the console is busy is dropped.
    if (FConsole.Busy() || addGroup_.isEmpty()) return;
    // The callback carries its own copy, since addGroup_ may name another class by the time the
    // result arrives.
    const QString group = addGroup_;
    FAddUser->SetBusy(true);
    FConsole.AddUsersAsync(
        this, S(FAddUser->Memo1->toPlainText()), S(group),
        [this, group](AddUsersOutcome outcome) { StudentsAdded(group, std::move(outcome)); });
}

// Ends the busy state, then handles three outcomes: an error keeps the typed text, a result with
// no refused lines closes the dialog, and refused lines stay for another try.
void TSMainFrm::StudentsAdded(const QString& group, const AddUsersOutcome& outcome) {
    FAddUser->SetBusy(false);
    // The teacher may have moved to another class meanwhile; its table must not be replaced by
    // this one.
    if (ChosenGroup() == group) RefreshListView(group);
    if (!outcome.error.empty()) {
        // Nothing was stored; the text stays for another try.
        FAddUser->ShowRefused({});
        FPrompter.Error(FAddUser, Q(outcome.error));
        return;
    }
    if (outcome.refused.empty()) {
        FAddUser->accept();
        return;
    }
    // The refused lines stay in the box for correction.
    QStringList lines;
    for (const RefusedLine& refused : outcome.refused) lines << Q(refused.line);
    // Replaces the whole text, so lines that were accepted are not sent again. Of five lines with
    // two refused, the box then holds those two.
    FAddUser->Memo1->setPlainText(lines.join('\n'));
    FAddUser->ShowRefused(Q(RefusedText(outcome)));
    FAddUser->Memo1->setFocus();
}

void TSMainFrm::Button8Click() {
    const int row = SelectedRow();
    if (row < 0) return;
    // A copy, not a reference: RefreshListView clears the model, and the class name is needed for
    // that very call.
    const UserRow student = FModel->Row(row);
    Guarded([&] { FConsole.DeleteUser(student.UserName, student.GroupName); });
    // Runs after a failed deletion as well, so the table shows what the store holds.
    RefreshListView(Q(student.GroupName));
}

void TSMainFrm::Button9Click() {
    const int row = FModel->FindName(Edit1->text());
    if (row < 0) {
        FPrompter.Message(this, QCoreApplication::translate("Console", "未找到"));
        return;
    }
    const QModelIndex index = FModel->index(row, 0);
    ListView1->setFocus();
    // Replaces the selection with the found row, so the delete and versions buttons act on this
    // student next.
    ListView1->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ListView1->scrollTo(index);
}

// Resets the passwords of all selected students in one background call, after a single question.
void TSMainFrm::ResetButtonClick() {
    if (FConsole.Busy()) return;
    // The rows are copied before the question is asked. A store change can reload the table while
    // the box is open, and the reset must apply to exactly the students named in it.
    std::vector<UserRow> students;
    for (const QModelIndex& index : ListView1->selectionModel()->selectedRows())
        students.push_back(FModel->Row(index.row()));
    if (students.empty()) return;
    QStringList shown;
    std::vector<std::string> names;
    for (const UserRow& student : students) {
        shown << Q(student.UserName);
        names.push_back(student.UserName);
    }
    // One student is named directly. For several, %1 is the count and %2 the names, so students A
    // and B give 2 and "A、B".
    const QString question =
        students.size() == 1
            ? QCoreApplication::translate("Console", "确定要把 %1 的密码重置为初始密码吗？")
                  .arg(shown.first())
            : QCoreApplication::translate("Console",
                                          "确定要把这 %1 名学生（%2）的密码重置为初始密码吗？")
                  .arg(students.size())
                  .arg(shown.join(QStringLiteral("、")));
    if (!FPrompter.Confirm(this, question, QCoreApplication::translate("Console", "重置密码")))
        return;
    // Stays disabled until the callback enables it again, on success and on error alike.
    ResetButton->setEnabled(false);
    // The table holds one class at a time, so the first student's class stands for all of them.
    const QString group = Q(students.front().GroupName);
    FConsole.ResetPasswordAsync(this, students.front().GroupName, std::move(names),
                                [this, group](const std::string& error) {
                                    ResetButton->setEnabled(true);
                                    if (!error.empty()) FPrompter.Error(this, Q(error));
                                    if (ChosenGroup() == group) RefreshListView(group);
                                });
}

// Selects the class the console calls current and loads its students, then shows the console's
// text about it. The text appears even when the class is not in the combo, in which case no class
// is chosen.
void TSMainFrm::Label9Click() {
    std::string current;
    if (!Guarded([&] { current = FConsole.CurrentGroupName(); })) return;
    const int index = ComboBox1->findText(Q(current), Qt::MatchFixedString);
    ComboBox1->setCurrentIndex(index);
    if (index >= 0) RefreshListView(ComboBox1->itemText(index));
    FPrompter.Message(this, Q(FConsole.CurrentClassText(current)));
}

void TSMainFrm::OpenSettings() {
    // Loaded at each opening, so values typed and then cancelled last time do not come back.
    settingsDialog_->Load(FConsole.Config());
    FPrompter.Exec(*settingsDialog_);
}

// Does not use Guarded because the error box must belong to the settings dialog, which is still
// open, and not to the main window behind it.
void TSMainFrm::SaveSettings() {
    std::string notice;
    try {
        notice = FConsole.SaveConfig(settingsDialog_->Values());
    } catch (const std::exception& e) {
        // The dialog stays open with what was typed.
        FPrompter.Error(settingsDialog_, QString::fromUtf8(e.what()));
        return;
    }
    // Closes the dialog first, so the notice appears over the main window.
    settingsDialog_->accept();
    if (!notice.empty()) FPrompter.Message(this, Q(notice));
}

void TSMainFrm::Button6Click() {
    // Ending the program ends every student's drives: asked first.
    std::size_t students = 0;
    // If the count fails, students stays 0: the error is shown and the program then ends without
    // the question.
    Guarded([&] { students = LoggedInCount(FConsole.Db()); });
    if (students > 0 &&
        !FPrompter.Confirm(
            this,
            QCoreApplication::translate(
                "Console", "还有 %1 个学生已登录，退出后他们的网盘会断开。确定退出吗？")
                .arg(students),
            QCoreApplication::translate("Console", "退出"))) {
        return;
    }
    // Must be set before close, because closeEvent reads it and would otherwise only hide the
    // window.
    FExit = true;
    close();
}

// Every way of closing the window passes through here, including its title-bar button. Without
// FExit the event is refused and the window hidden.
void TSMainFrm::closeEvent(QCloseEvent* event) {
    if (!FExit) {
        event->ignore();
        HideToTray();
        return;
    }
    // Packing is cancelled and the console stopped before exitRequested is emitted, so whoever
    // handles the signal finds both already told to end.
    FPackJob->Cancel();
    FConsole.Stop();
    TrayIcon->hide();
    event->accept();
    emit exitRequested();
}

}  // namespace zavu
