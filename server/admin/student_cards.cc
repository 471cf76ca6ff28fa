#include "server/admin/student_cards.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "server/admin/admin_text.h"

namespace zavu {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string Replaced(std::string text, const std::string& value) {
    if (auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

std::string CannotWrite(const std::string& path) {
    return Replaced(AdminTr("AdminCli", "无法写入文件“%1”"), path);
}

// One line of a card; the name stands out.
struct CardLine {
    QString text;
    bool large = false;
};

void DrawCard(QPainter& painter, const QRectF& box, const StudentCard& card, const CardSheet& sheet,
              const QFont& font) {
    QFont nameFont = font;
    nameFont.setPointSizeF(font.pointSizeF() * 1.8);
    nameFont.setBold(true);
    // Each value is put in after the label is translated, so a "%1" or a
    // digit in a class or a name is printed as typed.
    auto labelled = [](const char* label, const std::string& value) {
        return QCoreApplication::translate("Cards", label) + Q(value);
    };
    std::vector<CardLine> lines{{labelled(QT_TRANSLATE_NOOP("Cards", "班级："), card.group)},
                                {Q(card.name), true}};
    if (card.userId != card.name)
        lines.push_back({labelled(QT_TRANSLATE_NOOP("Cards", "登录名："), card.userId)});
    lines.push_back(
        {labelled(QT_TRANSLATE_NOOP("Cards", "服务器地址（ServerHost）："), sheet.host)});
    lines.push_back(
        {labelled(QT_TRANSLATE_NOOP("Cards", "端口（ServerPort）："), std::to_string(sheet.port))});
    lines.push_back({card.password.empty()
                         ? QCoreApplication::translate("Cards", "密码：已修改")
                         : labelled(QT_TRANSLATE_NOOP("Cards", "密码："), card.password)});
    if (!card.password.empty())
        lines.push_back({QCoreApplication::translate("Cards", "第一次登录时请设置自己的新密码。")});

    qreal height = 0;
    for (const CardLine& line : lines)
        height += QFontMetricsF(line.large ? nameFont : font, painter.device()).lineSpacing();
    qreal y = box.top() + std::max<qreal>(0, (box.height() - height) / 2);
    painter.setPen(Qt::black);
    for (const CardLine& line : lines) {
        const QFont& use = line.large ? nameFont : font;
        painter.setFont(use);
        const QFontMetricsF metrics(use, painter.device());
        painter.drawText(QPointF(box.left(), y + metrics.ascent()),
                         metrics.elidedText(line.text, Qt::ElideRight, box.width()));
        y += metrics.lineSpacing();
    }
}

// The cut lines of one page: a grid over the rows in use, each line shared
// by the cards on both sides of it.
void DrawCutLines(QPainter& painter, const QRectF& page, int cards) {
    const int rows = (cards + 1) / 2;
    const qreal w = page.width() / 2, h = page.height() / 4;
    painter.setPen(QPen(Qt::gray, 2, Qt::DashLine));
    for (int r = 0; r <= rows; ++r)
        painter.drawLine(QPointF(page.left(), page.top() + r * h),
                         QPointF(page.right(), page.top() + r * h));
    for (int c = 0; c <= 2; ++c)
        painter.drawLine(QPointF(page.left() + c * w, page.top()),
                         QPointF(page.left() + c * w, page.top() + rows * h));
}

// Qt's PDF writer tells the text of each glyph by the lowest code point the
// font maps to it; Noto CJK maps a Kangxi radical (U+2F63) to the glyph of
// the ideograph it looks like (U+751F), so "学生" would copy out as "学⽣".
// The code point a radical stands for, or 0 to keep it.
char16_t IdeographOf(char16_t radical) {
    const bool radicals = radical >= 0x2E80 && radical <= 0x2FDF;
    const bool kanbun = radical >= 0x3190 && radical <= 0x319F;
    if (!radicals && !kanbun) return 0;
    const QString plain = QString(QChar(radical)).normalized(QString::NormalizationForm_KC);
    if (plain.size() != 1 || plain[0].unicode() < 0x3400 || plain[0].unicode() > 0x9FFF) return 0;
    return plain[0].unicode();
}

// Puts the ideographs in place of radicals in the ToUnicode maps of a PDF
// Qt wrote: entries "[<XXXX> ...]" and single "<c> <c> <XXXX>" ranges keep
// their length, so every offset in the file stays right.
void RepairTextLayer(QByteArray& pdf) {
    static const QByteArray kBegin = "beginbfrange", kEnd = "endbfrange";
    for (qsizetype at = pdf.indexOf(kBegin); at >= 0; at = pdf.indexOf(kBegin, at)) {
        const qsizetype end = pdf.indexOf(kEnd, at);
        if (end < 0) return;
        for (qsizetype line = at; line < end;) {
            qsizetype next = pdf.indexOf('\n', line);
            if (next < 0 || next > end) next = end;
            // The unicode values of a line: all of an array, or the third
            // value of a one-glyph range.
            const qsizetype open = pdf.indexOf('[', line);
            std::vector<qsizetype> values;
            for (qsizetype v = pdf.indexOf('<', line); v >= 0 && v < next;
                 v = pdf.indexOf('<', v + 1))
                values.push_back(v);
            if (open >= 0 && open < next) {
                std::erase_if(values, [&](qsizetype v) { return v < open; });
            } else if (values.size() == 3 && pdf.mid(values[0], 6) == pdf.mid(values[1], 6)) {
                values.erase(values.begin(), values.begin() + 2);
            } else {
                values.clear();
            }
            for (qsizetype v : values) {
                if (v + 5 >= pdf.size() || pdf[v + 5] != '>') continue;
                bool ok = false;
                const uint code = pdf.mid(v + 1, 4).toUInt(&ok, 16);
                if (!ok) continue;
                if (const char16_t ideograph = IdeographOf(static_cast<char16_t>(code)))
                    pdf.replace(v + 1, 4,
                                QByteArray::number(static_cast<uint>(ideograph), 16)
                                    .toUpper()
                                    .rightJustified(4, '0'));
            }
            line = next + 1;
        }
        at = end;
    }
}

// Draws the sheet into `path`, a new file only its owner may read.
std::string DrawCards(const CardSheet& sheet, const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);  // a leftover of a run that died
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return CannotWrite(path);
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return CannotWrite(path);
    }
    bool drawn = false;
    {
        QPdfWriter pdf(&file);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setResolution(300);
        pdf.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
        pdf.setTitle(QCoreApplication::translate("Cards", "登录卡片"));
        QPainter painter;
        if (painter.begin(&pdf)) {
            // Latin letters and digits from a Latin font: Noto CJK shapes
            // digits after a Latin letter into glyphs of its own that the
            // PDF's text layer cannot name ("A1" would copy out as "A").
            QFont font;
            font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
            font.setPointSizeF(11);
            const QRectF page = painter.viewport();
            const qreal w = page.width() / 2, h = page.height() / 4;
            const std::size_t count = sheet.cards.size();
            for (std::size_t i = 0; i < count; ++i) {
                const int at = static_cast<int>(i % kCardsPerPage);
                if (at == 0) {
                    if (i > 0) pdf.newPage();
                    DrawCutLines(painter, page,
                                 static_cast<int>(std::min<std::size_t>(count - i, kCardsPerPage)));
                }
                const QRectF cell(page.left() + (at % 2) * w, page.top() + (at / 2) * h, w, h);
                DrawCard(painter, cell.adjusted(w * 0.07, h * 0.06, -w * 0.05, -h * 0.06),
                         sheet.cards[i], sheet, font);
            }
            drawn = painter.end();
        }
    }
    if (drawn && file.flush()) {
        // Read back and written over in place: the length stays.
        const int handle = file.handle();
        QByteArray bytes;
        ssize_t n = 0;
        char chunk[65536];
        for (off_t at = 0; (n = ::pread(handle, chunk, sizeof chunk, at)) > 0; at += n)
            bytes.append(chunk, n);
        const qsizetype size = bytes.size();
        RepairTextLayer(bytes);
        drawn = n == 0 && bytes.size() == size &&
                ::pwrite(handle, bytes.constData(), static_cast<std::size_t>(size), 0) == size;
    }
    if (!drawn || ::fsync(file.handle()) != 0) {
        file.close();
        std::filesystem::remove(path, ec);
        return CannotWrite(path);
    }
    file.close();
    return {};
}

std::string Rename(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) return CannotWrite(to) + "：" + ec.message();
    return {};
}

}  // namespace

std::string WriteCardsPdf(const CardSheet& sheet, const std::string& path) {
    // Beside the target, renamed over it only when complete.
    const std::string temp = path + ".part";
    if (std::string problem = DrawCards(sheet, temp); !problem.empty()) return problem;
    if (std::string problem = Rename(temp, path); !problem.empty()) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        return problem;
    }
    return {};
}

std::string FirstLanAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string found;
    for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                    sizeof text);
        found = text;
    }
    ::freeifaddrs(list);
    return found;
}

CardResult MakeCards(TZavuDiskDb& db, const CardRequest& request) {
    CardResult result;
    std::vector<std::string> groups;
    db.GroupListAdmin(groups);
    if (std::find(groups.begin(), groups.end(), request.group) == groups.end()) {
        result.error = Replaced(AdminTr("AdminCli", "没有班级“%1”"), request.group);
        return result;
    }
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        result.error = AdminTr("AdminCli", "这个程序不能生成 PDF");
        return result;
    }
    // A target that cannot be replaced is refused before any password changes.
    std::error_code ec;
    if (request.pdf.empty() || std::filesystem::is_directory(request.pdf, ec)) {
        result.error = CannotWrite(request.pdf);
        return result;
    }
    const CardPlan plan = db.PlanCards(request.group, request.names, request.all);
    if (!plan.unknown.empty()) {
        std::string names;
        for (const std::string& name : plan.unknown) names += (names.empty() ? "" : "、") + name;
        result.error = Fill(AdminTr("AdminCli", "班级“%1”里没有学生：%2"), {request.group, names});
        return result;
    }
    if (plan.accounts.empty()) {
        result.error = Replaced(AdminTr("AdminCli", "班级“%1”里没有学生"), request.group);
        return result;
    }
    CardSheet sheet{request.host.empty() ? FirstLanAddress() : request.host,
                    request.port > 0 ? request.port : db.Port(),
                    {}};
    if (sheet.host.empty()) sheet.host = "127.0.0.1";
    for (const CardAccount& account : plan.accounts) {
        sheet.cards.push_back({request.group, account.userName, account.userId, account.password});
        if (!account.password.empty()) ++result.passwords;
    }
    result.cards = static_cast<int>(sheet.cards.size());

    // The passwords are stored only once the cards that show them exist.
    const std::string temp = request.pdf + ".part";
    if (std::string problem = DrawCards(sheet, temp); !problem.empty()) {
        result.error = CannotWrite(request.pdf);
        return result;
    }
    bool stored = false;
    try {
        stored = db.GiveCardPasswords(plan);
    } catch (const std::exception& e) {
        std::filesystem::remove(temp, ec);
        result.error = e.what();
        return result;
    }
    if (!stored) {
        std::filesystem::remove(temp, ec);
        result.error = AdminTr("AdminCli", "有学生刚刚修改了密码，没有生成卡片；请再试一次。");
        return result;
    }
    if (std::string problem = Rename(temp, request.pdf); !problem.empty()) {
        // The new passwords are stored: the cards stay where they were drawn.
        result.error = problem + "\n" + Replaced(AdminTr("AdminCli", "卡片保存在“%1”。"), temp);
        return result;
    }
    return result;
}

int RunCardsCommand(TZavuDiskDb& db, const std::vector<std::string>& a, std::ostream& out,
                    std::ostream& err) {
    CardRequest request;
    for (std::size_t i = 2; i < a.size(); ++i) {
        if ((a[i] == "--pdf" || a[i] == "--host") && i + 1 < a.size()) {
            (a[i] == "--pdf" ? request.pdf : request.host) = a[i + 1];
            ++i;
        } else if (a[i] == "--all") {
            request.all = true;
        } else if (a[i].rfind("--", 0) != 0) {
            (request.group.empty() ? request.group : request.names.emplace_back()) = a[i];
        } else {
            err << Replaced(AdminTr("AdminCli", "未知参数%1"), a[i]) << '\n';
            return 1;  // a usage error: nothing done
        }
    }
    if (request.group.empty() || request.pdf.empty()) {
        err << AdminTr("AdminCli",
                       "用法：student cards 班级 [姓名...] [--all] --pdf 文件 [--host 地址]")
            << '\n';
        return 1;
    }
    const CardResult result = MakeCards(db, request);
    if (!result.error.empty()) {
        err << result.error << '\n';
        return 1;
    }
    out << Fill(AdminTr("AdminCli", "已写入 %1 张卡片，其中 %2 个新密码。"),
                {std::to_string(result.cards), std::to_string(result.passwords)})
        << '\n';
    return 0;
}

}  // namespace zavu
