// The student window's look: caption, fonts with their Linux fall-backs,
// the program icon and the background picture, which is painted here
// rather than shipped.
//
// Thread-safety: main thread only.
#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QLabel;
class QLineEdit;

namespace zavu {

QString ClientCaption();  // "Lumora校园版客户端V1.21"
// "Tahoma" 8 pt (11 px), then CJK fonts a Debian desktop has.
QFont ClientFont();
QIcon ClientIcon();
// 635 x 401: a blue sky gradient with soft rings and a band for the form.
QPixmap BackgroundPicture();
void MakeGreen(QLabel& label);
// A masked field that shows "*" for each character.
void MaskWithStars(QLineEdit& edit);

}  // namespace zavu
