// The console's look: the window fonts with their Linux fall-backs, the
// purple underlined link labels, the teal panel strip and the program's icon.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QString>

class QWidget;

namespace zavu {

QString ProgramCaption();  // "Lumora校园版服务端V1.21"
// "新宋体" 12 px, then CJK fonts a Debian desktop has.
QFont ConsoleFont();
// "楷体", then a brush-style or serif CJK font.
QFont KaiFont();
QIcon ProgramIcon();

// A fixed, centred dialog-style top-level window of the given client size.
void MakeFixedWindow(QWidget& window, int width, int height);
void CentreOnScreen(QWidget& window);
// The narrow teal strip down a panel's left edge.
void AddTealStrip(QWidget& panel);
void SetGreen(QLabel& label);

// A label acting as a link: purple, underlined, hand cursor; clicked() on a
// left click.
class TLinkLabel : public QLabel {
    Q_OBJECT
  public:
    explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace zavu
