// The listing's slot number, as the text it prints.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace text {

// The slot number as text, counted up in place rather than formatted anew
// for every line, right-aligned in a field of at least three characters.
// While it fits in eight characters it lives in one 64-bit word, its bytes
// in text order, so that the usual step is one addition and the line gets
// it with one store: byte-wise updates followed by a wide read of the same
// bytes would stall on every line.
class SlotCounter {
 public:
  // Starts at `start`; next() moves to the following number.
  explicit SlotCounter(std::uint64_t start = 0) {
    std::memset(text_, ' ', sizeof text_);
    std::size_t i = kLast + 1;
    do {
      text_[--i] = static_cast<char>('0' + start % 10);
      start /= 10;
    } while (start != 0);
    first_ = i;
    load_word();
  }

  void next() {
    if (fits_ && static_cast<char>(word_ >> shift_) != '9') {
      word_ += std::uint64_t{1} << shift_;
      return;
    }
    next_slow();
  }

  // Whether word() holds the whole text, padded_size() bytes of it.
  bool fits() const { return fits_; }
  // The padded text as a word, its bytes past padded_size() left over.
  std::uint64_t word() const { return word_; }
  std::size_t padded_size() const { return size_; }

  // The digits alone, without padding (for the general line).
  std::string_view digits() const {
    sync_text();
    return {text_ + first_, kLast + 1 - first_};
  }

 private:
  static constexpr std::size_t kLast = 19;  // 20 digits hold any 64-bit count

  // Carries (one step in ten) go through the text, then back to the word.
  void next_slow() {
    sync_text();
    std::size_t i = kLast;
    while (text_[i] == '9') text_[i--] = '0';
    text_[i] = text_[i] == ' ' ? '1' : static_cast<char>(text_[i] + 1);
    if (i < first_) first_ = i;
    load_word();
  }

  void sync_text() const {
    if (fits_) std::memcpy(text_ + kLast + 1 - size_, &word_, size_);
  }

  void load_word() {
    const std::size_t count = kLast + 1 - first_;
    size_ = count < 3 ? 3 : count;
    fits_ = size_ <= sizeof word_;
    if (fits_) {
      std::memcpy(&word_, text_ + kLast + 1 - size_, sizeof word_);
      // Where the last digit sits in the word.
      const std::size_t last_byte = std::endian::native == std::endian::little
                                        ? size_ - 1
                                        : sizeof word_ - size_;
      shift_ = static_cast<unsigned>(8 * last_byte);
    }
  }

  // The slack lets a whole word be read at the end.
  mutable char text_[kLast + 1 + 8];
  std::size_t first_ = kLast;
  std::size_t size_ = 3;
  std::uint64_t word_ = 0;
  unsigned shift_ = 0;
  bool fits_ = true;
};

}  // namespace text
