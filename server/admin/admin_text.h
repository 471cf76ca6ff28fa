// The admin tool's texts: Chinese source texts, translated through Qt's
// translation system when the program is built with Qt (the same catalogue
// as the windows), shown as they are otherwise. Calls look like
// QCoreApplication::translate, so lupdate finds them (alias "translate").
#pragma once

#include <string>
#include <vector>

#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace zavu {

// The text in the user's language.
std::string AdminTr(const char* context, const char* source);

// A name or path in the messages' quotation marks.
std::string Quote(const std::string& text);

// Replaces each "%1", "%2"... in a translated text.
std::string Fill(std::string text, const std::vector<std::string>& values);

}  // namespace zavu
