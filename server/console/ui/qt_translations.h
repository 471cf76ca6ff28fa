// Qt's own texts (the OK and Cancel of message boxes, the folder chooser,
// the input box) in the desktop's language, from the qtbase catalogue of
// Debian's qt6-translations-l10n.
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

}  // namespace zavu
