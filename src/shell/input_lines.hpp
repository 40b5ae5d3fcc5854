#pragma once
// Headless mode's input cut into lines as it arrives, in bounded memory. A line that comes whole
// within one piece of input is handed on where it lies; only a line split across pieces is put
// together, and only up to the limit: past it, no more of it is kept than its first bytes (where
// the request's id stands), until its end is found and it is handed on as too long, with its
// size. The room a long line took is given back once it has been handed on.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace quor::shell {

class InputLines {
 public:
  // What is kept of a line past the limit.
  static constexpr std::size_t kHeadBytes = 4096;
  // Room kept from one line to the next; a line that needed more gives it back.
  static constexpr std::size_t kRoomKept = 1024 * 1024;

  explicit InputLines(std::size_t limit) : limit_(limit) {}

  // Hands every line that `piece` ends to `line(text)`, or, when it is longer than the limit, to
  // `too_long(size, head)`; both views are valid during the call only. The rest of `piece` begins
  // the next line.
  template <class Line, class TooLong>
  void take(std::string_view piece, Line&& line, TooLong&& too_long) {
    std::size_t start = 0;
    for (std::size_t nl; (nl = piece.find('\n', start)) != std::string_view::npos; start = nl + 1) {
      const std::string_view text = piece.substr(start, nl - start);
      if (partial_.empty() && skipped_ == 0 && text.size() <= limit_) {
        line(text);
      } else {
        add(text);
        end_line(line, too_long);
      }
    }
    add(piece.substr(start));
  }

  // End of input: an unfinished last line is handed on as a line.
  template <class Line, class TooLong>
  void finish(Line&& line, TooLong&& too_long) {
    if (!partial_.empty() || skipped_ > 0) end_line(line, too_long);
  }

  // The unfinished line is dropped (reading stops).
  void drop() { reset(); }

  // The room held for an unfinished line (for tests of the bound).
  std::size_t room() const { return partial_.capacity(); }

 private:
  void add(std::string_view text) {
    if (text.empty()) return;
    if (skipped_ > 0) {
      skipped_ += text.size();
      return;
    }
    if (partial_.size() + text.size() <= limit_) {
      partial_.append(text);
      return;
    }
    // Past the limit: from here on only the size is counted, beside the line's first bytes.
    skipped_ = partial_.size() + text.size();
    const std::size_t kept = std::min(partial_.size(), kHeadBytes);
    std::string head(std::string_view(partial_).substr(0, kept));
    head.append(text.substr(0, std::min(text.size(), kHeadBytes - kept)));
    partial_.swap(head);
  }

  template <class Line, class TooLong>
  void end_line(Line& line, TooLong& too_long) {
    if (skipped_ > 0) {
      too_long(skipped_, std::string_view(partial_));
    } else {
      line(std::string_view(partial_));
    }
    reset();
  }

  void reset() {
    skipped_ = 0;
    partial_.clear();
    // Assigning an empty string would keep the room: a swap gives it back.
    if (partial_.capacity() > kRoomKept) std::string().swap(partial_);
  }

  const std::size_t limit_;
  std::string partial_;      // the unfinished line; past the limit, its first kHeadBytes
  std::size_t skipped_ = 0;  // the unfinished line's size so far, once it is past the limit
};

}  // namespace quor::shell
