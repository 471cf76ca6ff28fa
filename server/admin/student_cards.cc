#include "server/admin/student_cards.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <QFile>
#include <QFont>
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

void DrawCard(QPainter& painter, const QRectF& box, const StudentCard& card,
              const CardSheet& sheet) {
    painter.setPen(QPen(Qt::black, 2, Qt::DashLine));
    painter.drawRect(box);
    const qreal pad = box.width() * 0.06;
    const QRectF inner = box.adjusted(pad, pad, -pad, -pad);
    QStringList lines;
    lines << QCoreApplication::translate("Cards", "班级：%1").arg(Q(card.group))
          << QCoreApplication::translate("Cards", "姓名：%1").arg(Q(card.name));
    if (card.userId != card.name)
        lines << QCoreApplication::translate("Cards", "登录名：%1").arg(Q(card.userId));
    lines << QCoreApplication::translate("Cards", "服务器：%1  端口：%2")
                 .arg(Q(sheet.host))
                 .arg(sheet.port)
          << (card.password.empty()
                  ? QCoreApplication::translate("Cards", "密码：已修改")
                  : QCoreApplication::translate("Cards", "初始密码：%1").arg(Q(card.password)));
    painter.setPen(Qt::black);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                     lines.join(QLatin1Char('\n')));
}

}  // namespace

std::string WriteCardsPdf(const CardSheet& sheet, const std::string& path) {
    // Beside the target, renamed over it only when complete.
    const std::string temp = path + ".part";
    {
        QPdfWriter pdf(Q(temp));
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setResolution(300);
        pdf.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
        pdf.setTitle(QCoreApplication::translate("Cards", "登录卡片"));
        QPainter painter;
        if (!painter.begin(&pdf)) {
            std::remove(temp.c_str());
            return Replaced(AdminTr("AdminCli", "无法写入文件“%1”"), path);
        }
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPointSizeF(11);
        painter.setFont(font);
        const QRectF page = painter.viewport();
        const qreal w = page.width() / 2, h = page.height() / 4;
        for (std::size_t i = 0; i < sheet.cards.size(); ++i) {
            const int at = static_cast<int>(i % kCardsPerPage);
            if (i > 0 && at == 0) pdf.newPage();
            const QRectF box(page.left() + (at % 2) * w, page.top() + (at / 2) * h, w, h);
            DrawCard(painter, box.adjusted(w * 0.03, h * 0.05, -w * 0.03, -h * 0.05),
                     sheet.cards[i], sheet);
        }
        painter.end();
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::remove(temp.c_str());
        return Replaced(AdminTr("AdminCli", "无法写入文件“%1”"), path) + "：" + ec.message();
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

int RunCardsCommand(TZavuDiskDb& db, const std::vector<std::string>& a, std::ostream& out,
                    std::ostream& err) {
    std::string group, pdf, host;
    for (std::size_t i = 2; i < a.size(); ++i) {
        if ((a[i] == "--pdf" || a[i] == "--host") && i + 1 < a.size()) {
            (a[i] == "--pdf" ? pdf : host) = a[i + 1];
            ++i;
        } else if (group.empty() && a[i].rfind("--", 0) != 0) {
            group = a[i];
        } else {
            err << Replaced(AdminTr("AdminCli", "未知参数%1"), a[i]) << '\n';
            return 2;
        }
    }
    if (group.empty() || pdf.empty()) {
        err << AdminTr("AdminCli", "用法：student cards 班级 --pdf 文件 [--host 地址]") << '\n';
        return 2;
    }
    std::vector<std::string> groups;
    db.GroupListAdmin(groups);
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
        err << Replaced(AdminTr("AdminCli", "没有班级“%1”"), group) << '\n';
        return 1;
    }
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        err << AdminTr("AdminCli", "这个程序不能生成 PDF") << '\n';
        return 1;
    }
    CardSheet sheet{host.empty() ? FirstLanAddress() : host, db.Port(), {}};
    if (sheet.host.empty()) sheet.host = "127.0.0.1";
    const std::string initial = db.InitialPassword();
    for (const UserRow& row : db.Users(group))
        sheet.cards.push_back(
            {group, row.UserName, row.UserId, row.hasInitialPassword ? initial : std::string()});
    if (std::string problem = WriteCardsPdf(sheet, pdf); !problem.empty()) {
        err << problem << '\n';
        return 1;
    }
    out << Replaced(AdminTr("AdminCli", "已写入 %1 张卡片。"), std::to_string(sheet.cards.size()))
        << '\n';
    return 0;
}

}  // namespace zavu
