// Qt's own texts (the OK and Cancel of message boxes, the folder chooser,
// the input box) in the language of the program's texts, from the qtbase
// catalogue of Debian's qt6-translations-l10n.
//
// Thread-safety: the thread running the application, before windows open.
#pragma once

#include <QLocale>

class QCoreApplication;
class QTranslator;

namespace zavu {

// Installs the catalogue for `locale` on `app` and returns it (owned by
// `app`); nullptr when there is none (an English desktop, or the package
// missing), and Qt then speaks English.
QTranslator* InstallQtTranslations(QCoreApplication& app,
                                   const QLocale& locale = QLocale::system());

// The console's texts and Qt's in one language: English where the desktop
// asks for the English catalogue, otherwise Chinese for both, also under
// the C locale of a bare system (C.UTF-8), where Qt alone would speak
// English beside Chinese captions. Returns Qt's catalogue, nullptr when
// none was installed.
QTranslator* InstallConsoleTranslations(QCoreApplication& app);

}  // namespace zavu
