// TSysStringS: the program's in-memory log, a lock-guarded list of text
// lines that keeps only the newest kMaxLines.
//
// Thread-safe: every operation takes the list's own lock for its whole work.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace zavu {

class CodePage;

class TSysStringS {
  public:
    static constexpr std::size_t kMaxLines = 1000;

    TSysStringS() = default;
    TSysStringS(const TSysStringS&) = delete;
    TSysStringS& operator=(const TSysStringS&) = delete;

    // Appends a line; the oldest line goes when more than kMaxLines remain.
    void Add(std::string value);
    // Throws std::out_of_range for an index outside 0..Count()-1.
    void Delete(std::size_t index);
    // Appends every line as a line list (code page bytes, CR LF after each);
    // a character the code page lacks becomes "?".
    void Savetostream(std::string& stream, const CodePage& codePage) const;
    // All lines, each followed by CR LF (UTF-8).
    std::string Text() const;
    std::size_t Count() const;
    std::string Strings(std::size_t index) const;
    std::vector<std::string> Lines() const;
    void Clear();

  private:
    mutable std::mutex FLock;
    std::vector<std::string> FItems;  // guarded by FLock; oldest first
};

// The program's one log list.
TSysStringS& SysLog();

}  // namespace zavu
