/*
 * Gives the console's windows a common font, icon, size and position, and builds a few styled
 * widgets. MakeWindow handles a whole window: it sets flags, font and icon, reads the free area of
 * the primary screen, has FittedSize work out the size and then CentreOnScreen the place. The
 * remaining functions stand alone, and nothing here keeps state between calls.
 */
#include "server/console/ui/ui_style.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace zavu {

QString ProgramCaption() {
    return QCoreApplication::translate("Console", "Lumora校园版服务端V1.21");
}

QFont ConsoleFont() {
    QFont font;
    font.setFamilies({QStringLiteral("新宋体"), QStringLiteral("NSimSun"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Sans Serif")});
    // A size in pixels, unlike one in points, does not change with the screen's logical DPI.
    font.setPixelSize(12);
    return font;
}

QFont KaiFont() {
    // Starting from ConsoleFont keeps its pixel size; setFamilies then replaces the whole family
    // list.
    QFont font = ConsoleFont();
    font.setFamilies({QStringLiteral("楷体"), QStringLiteral("KaiTi"),
                      QStringLiteral("AR PL UKai CN"), QStringLiteral("Noto Serif CJK SC"),
                      QStringLiteral("Noto Sans CJK SC")});
    return font;
}

QIcon ProgramIcon() { return QIcon(QStringLiteral(":/zavuserver.png")); }

namespace {
// Room for the window frame and title bar the window manager adds.
constexpr QSize kFrameRoom(16, 48);
}  // namespace

QSize FittedSize(QSize wanted, QSize minimum, QRect available) {
    // The minimum is applied last, so it wins over the screen. On a free area of 800x600, a wanted
    // 800x600 is cut to 784x552; a minimum of 790x500 then makes it 790x552.
    QSize size = wanted.boundedTo(available.size() - kFrameRoom);
    return size.expandedTo(minimum);
}

void MakeWindow(QWidget& window, int width, int height) {
    // setWindowFlags replaces the old flags as a whole, so the dialog type has to be carried over.
    // It also hides a window that is showing, so show() must come afterwards.
    const Qt::WindowFlags type = window.windowType() == Qt::Dialog ? Qt::Dialog : Qt::Window;
    window.setWindowFlags(type | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    // The font is set before minimumSizeHint() is read below, because the hint depends on the
    // font's metrics.
    window.setFont(ConsoleFont());
    window.setWindowIcon(ProgramIcon());
    QRect available(0, 0, width, height);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        available = screen->availableGeometry();
    } else {
        // With no screen, the room FittedSize takes off is added first, so the wanted size comes
        // out unchanged.
        available.setSize(QSize(width, height) + kFrameRoom);
    }
    window.resize(FittedSize(QSize(width, height), window.minimumSizeHint(), available));
    CentreOnScreen(window);
}

void CentreOnScreen(QWidget& window) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Works from the window's current size, so any resize must come first.
        QRect frame(QPoint(0, 0), window.size());
        frame.moveCenter(screen->availableGeometry().center());
        // A window taller than the screen keeps its title bar on it.
        frame.moveTop(std::max(frame.top(), screen->availableGeometry().top()));
        window.move(frame.topLeft());
    }
}

QWidget* AddStripedPanel(QWidget& parent) {
    auto* panel = new QWidget(&parent);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* strip = new QWidget(panel);
    strip->setFixedWidth(6);
    // Without this a plain child widget does not paint its palette's window colour, and the strip
    // would not show.
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, QColor(0, 128, 128));
    strip->setPalette(palette);
    auto* content = new QWidget(panel);
    row->addWidget(strip);
    row->addWidget(content, 1);
    return content;
}

void SetGreen(QLabel& label) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, QColor(0, 128, 0));
    label.setPalette(palette);
}

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, QColor(128, 0, 128));
    setPalette(palette);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the label that got the press, even when the pointer has left it; the
    // rect test lets the user cancel by dragging off.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
    QLabel::mouseReleaseEvent(event);
}

}  // namespace zavu
