// The program's language: Chinese texts are the source texts; a desktop in
// another language (English, German, ...) gets the English catalogue, which
// is embedded in the program. The "C" locale keeps the source texts.
#pragma once

class QCoreApplication;

namespace zavu {

// Installs the English catalogue when the system locale asks for it. Needs
// the application object; returns whether a catalogue was installed.
bool InstallZavuTranslator(QCoreApplication& app);

}  // namespace zavu
