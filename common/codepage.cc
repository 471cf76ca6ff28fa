/*
 * Converts text between UTF-8 and a Windows code page through iconv. The constructor turns the
 * number into an iconv name once; FromUtf8 and ToUtf8 pass that name to Convert on either side of
 * "UTF-8". Each Convert opens its own descriptor, so no shift state carries over between calls.
 */
#include "common/codepage.h"

#include <iconv.h>

#include <cerrno>

namespace zavu {
namespace {

std::string IconvName(int number) {
    switch (number) {
        case 65001:
            return "UTF-8";
        case 936:
            return "CP936";
        case 54936:
            return "GB18030";
        case 950:
            return "CP950";
        case 932:
            return "CP932";
        case 949:
            return "CP949";
        case 1200:
            return "UTF-16LE";
        case 1201:
            return "UTF-16BE";
        default:
            // Other numbers follow the common pattern: 1252 becomes "CP1252". Whether iconv knows
            // the name shows only when a descriptor is opened.
            return "CP" + std::to_string(number);
    }
}

class Iconv {
  public:
    Iconv(const char* from, const char* to) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    // A copy would close the same descriptor twice.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

}  // namespace

CodePage::CodePage(int number) : number_(number), iconvName_(IconvName(number)) {}

bool CodePage::Valid() const {
    Iconv cd("UTF-8", iconvName_.c_str());
    return cd.ok();
}

std::optional<std::string> CodePage::FromUtf8(std::string_view utf8) const {
    return Convert(utf8, "UTF-8", iconvName_.c_str());
}

std::optional<std::string> CodePage::ToUtf8(std::string_view bytes) const {
    return Convert(bytes, iconvName_.c_str(), "UTF-8");
}

std::optional<std::string> CodePage::Convert(std::string_view input, const char* from,
                                             const char* to) {
    Iconv cd(from, to);
    if (!cd.ok()) return std::nullopt;
    std::string out;
    // Checked after the open, so an unknown encoding gives nullopt even for empty input.
    if (input.empty()) return out;
    // Output grows as needed; 4 bytes per input byte covers every target we use.
    out.resize(input.size() * 4 + 16);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
            if (errno != E2BIG) return std::nullopt;  // EILSEQ or EINVAL: not valid input
            // E2BIG means the buffer is full, not that the input is bad. Resizing may move the
            // buffer, so the write position is kept as an offset and rebuilt: 3 input bytes start
            // with 28 bytes of room, then 56.
            std::size_t used = static_cast<std::size_t>(outPtr - out.data());
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
        }
    }
    // Flush any shift state.
    if (iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
        return std::nullopt;
    out.resize(static_cast<std::size_t>(outPtr - out.data()));
    return out;
}

}  // namespace zavu
