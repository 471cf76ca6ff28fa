// The console's look: the window fonts with their Linux fall-backs, the
// purple underlined link labels, the teal panel strip and the program's icon.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace zavu {

QString ProgramCaption();  // "Lumora校园版服务端V1.21"
// "新宋体" 12 px, then CJK fonts a Debian desktop has.
QFont ConsoleFont();
// "楷体", then a brush-style or serif CJK font.
QFont KaiFont();
QIcon ProgramIcon();

// A resizable, centred top-level window: the font and icon of the console,
// a client size of width x height where the screen has room (call it once
// the window's layout is built, so its minimum size is known).
void MakeWindow(QWidget& window, int width, int height);
// The size a window gets on a screen whose free area is `available`: the
// wanted size, shrunk to leave room for the frame, never below the
// layout's minimum.
QSize FittedSize(QSize wanted, QSize minimum, QRect available);
void CentreOnScreen(QWidget& window);
// A panel with the narrow teal strip down its left edge; returns the
// widget to lay the panel's controls out on.
QWidget* AddStripedPanel(QWidget& parent);
void SetGreen(QLabel& label);

// A label acting as a link: purple, underlined, hand cursor; clicked() on a
// left click.
class LinkLabel : public QLabel {
    Q_OBJECT
  public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace zavu
