// The "ANSI code page" of line lists, through iconv. Code page numbers
// follow Windows: 936 (GBK), 65001 (UTF-8), 1252, ... A code page object
// is immutable and safe to share between threads (each conversion opens
// its own iconv descriptor).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zavu {

class CodePage {
  public:
    static constexpr int kDefault = 936;

    explicit CodePage(int number = kDefault);

    int Number() const { return number_; }
    // False when iconv does not know the code page.
    bool Valid() const;

    // UTF-8 to code page bytes; nullopt when the text is not valid UTF-8 or
    // a character has no form in the code page.
    std::optional<std::string> FromUtf8(std::string_view utf8) const;
    // Code page bytes to UTF-8; nullopt for bytes not valid in the code page.
    std::optional<std::string> ToUtf8(std::string_view bytes) const;

    // Conversion between any two iconv encodings by name.
    static std::optional<std::string> Convert(std::string_view input, const char* from,
                                              const char* to);

  private:
    int number_;
    std::string iconvName_;
};

}  // namespace zavu
